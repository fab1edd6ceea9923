/*
 * Ties mountpoints to file system watches and turns what the watches report into scan tasks. Watch
 * events queue scans of single folders, while lost events and changed exclude patterns queue scans
 * of whole mountpoints. A mountpoint that cannot be watched, or only in part, is scanned from a
 * timer instead. Taking one out of service has two steps: unloadMountpoint drops it from m_loaded
 * and queues a StopWatch task, and unwatchMountpoint then releases its uploads, watches and
 * states. m_loaded, m_unloading and m_tasks are used under requestMutex; m_watches and m_unwatched
 * are used without it.
 */
#include "scanmanagerworker.h"

#include "scanworkerlog.h"

#include <QTimer>

namespace {

std::unique_ptr<ScanTask> fullScanTask(const ScanMountpoint &mountpoint)
{
    return ScanTask::treeScan(mountpoint.id, mountpoint.path, ScanManagerWorker::FullScan, true);
}

using scanworker::log;

// Cuts the last path component: "/home/a/b.txt" gives "/home/a", and "/a" gives an empty string.
// The result is in form C, the form in which rows hold paths.
QString parentOf(const QString &path)
{
    return path.normalized(QString::NormalizationForm_C).section(QLatin1Char('/'), 0, -2);
}

} // namespace

// Takes requestMutex itself, so code that already holds the lock looks into m_loaded directly. The
// caller gets a copy because the entry may be removed once the lock is released; on false the copy
// is left untouched.
bool ScanManagerWorker::loadedMountpoint(int id, ScanMountpoint *copy)
{
    QMutexLocker lock(&requestMutex());
    const auto it = m_loaded.constFind(id);
    if (it == m_loaded.cend())
        return false;
    if (copy)
        *copy = it.value();
    return true;
}

void ScanManagerWorker::watchMountpoint(int id, const QString &path)
{
    // The mountpoint may have been unloaded before this runs; a watch added then would belong to
    // nothing.
    if (!loadedMountpoint(id))
        return;
    m_counts.reset(id);
    m_db->resetFailedFolders(id);
    // Having no watcher is treated like a failed add, so both end in timed scans.
    const platform::FolderWatcher::AddResult watch
        = m_watcher ? m_watcher->add(path) : platform::FolderWatcher::AddResult { -1, ENOSYS };
    if (watch.watch < 0) {
        log().warn(QStringLiteral("Unable to watch %1 : errno %2, scanning it every %3 s")
                       .arg(path)
                       .arg(watch.error)
                       .arg(m_options.unwatchedScanMs / 1000));
        m_unwatched.insert(id);
    } else {
        // The entry must exist before watchIncomplete runs, which finds the mountpoint through it.
        // A watch can be valid and still carry an error, when only part of the tree is covered.
        m_watches.insert(watch.watch, id);
        if (watch.error != 0)
            watchIncomplete(watch.watch, watch.error);
    }
    if (!m_unwatched.isEmpty() && m_unwatchedTimer && !m_unwatchedTimer->isActive())
        m_unwatchedTimer->start();
    // Done only the first time an id is watched. unwatchMountpoint leaves the id in
    // m_watchedFolders, so loading the mountpoint again does not discard its pending states here.
    if (!m_watchedFolders.contains(id)) {
        m_watchedFolders.insert(id);
        m_db->resetUnpersistedFiles(id);
        dropPendingWork(id);
    }
    // What the service held before this start.
    noteConfirmedChange(id);
}

void ScanManagerWorker::rewatchMountpoint(int id)
{
    ScanMountpoint served;
    if (!m_watcher || !loadedMountpoint(id, &served))
        return;
    m_watcher->remove(served.path);
    // The new watch may get another number, so the old entries go first; otherwise events could be
    // matched through stale ones.
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (it.value() == id)
            it = m_watches.erase(it);
        else
            ++it;
    }
    const platform::FolderWatcher::AddResult watch = m_watcher->add(served.path);
    if (watch.watch < 0) {
        log().warn(QStringLiteral("Unable to watch %1 again : errno %2").arg(served.path).arg(watch.error));
        // No watch entry is left at this point, so the timed scan is what still finds changes.
        m_unwatched.insert(id);
        if (m_unwatchedTimer && !m_unwatchedTimer->isActive())
            m_unwatchedTimer->start();
        return;
    }
    m_watches.insert(watch.watch, id);
    if (watch.error != 0)
        watchIncomplete(watch.watch, watch.error);
}

void ScanManagerWorker::watchIncomplete(int watch, int error)
{
    const int id = m_watches.value(watch, -1);
    // An id already in m_unwatched is skipped, so repeated reports neither log again nor touch the
    // timer.
    if (id == -1 || m_unwatched.contains(id))
        return;
    // Never silence: what cannot be watched is scanned on a timer.
    log().warn(QStringLiteral("Folder [%1] cannot be watched completely (errno %2), scanning it every %3 s")
                   .arg(id)
                   .arg(error)
                   .arg(m_options.unwatchedScanMs / 1000));
    m_unwatched.insert(id);
    if (m_unwatchedTimer && !m_unwatchedTimer->isActive())
        m_unwatchedTimer->start();
}

void ScanManagerWorker::scanUnwatched()
{
    QMutexLocker lock(&requestMutex());
    for (int id : qAsConst(m_unwatched)) {
        const auto it = m_loaded.constFind(id);
        if (it == m_loaded.cend())
            continue;
        m_tasks.add(ScanTask::treeScan(id, it->path, FullScan));
    }
}

void ScanManagerWorker::changed(const platform::WatchEvent &event)
{
    const auto watch = m_watches.constFind(event.watch);
    if (watch == m_watches.cend()) {
        log().warn(QStringLiteral("Invalid id for watch-event %1").arg(event.watch));
        return;
    }
    const int id = watch.value();
    // An overflow does not tell which paths were lost, so the whole mountpoint is scanned.
    if (event.type == platform::WatchEvent::Overflow) {
        QMutexLocker lock(&requestMutex());
        const auto it = m_loaded.constFind(id);
        if (it != m_loaded.cend()) {
            log().warn(QStringLiteral("Changes in %1 were lost, scanning it in full").arg(it->path));
            m_tasks.add(ScanTask::treeScan(id, it->path, FullScan));
        }
        return;
    }
    // Moves skip this test: the old name may be excluded while the new one is not.
    if (event.type != platform::WatchEvent::Moved
        && isExcluded(id, event.path.normalized(QString::NormalizationForm_C)))
        return;
    // The parent is scanned, since its listing shows the change. A move from /r/a/x to /r/b/x
    // queues /r/a and /r/b; a rename inside /r/a queues /r/a once.
    queueFolderScan(id, parentOf(event.path), false);
    // The folder a move went to has changed as well.
    if (event.type == platform::WatchEvent::Moved && !event.newPath.isEmpty()
        && parentOf(event.newPath) != parentOf(event.path))
        queueFolderScan(id, parentOf(event.newPath), false);
}

void ScanManagerWorker::unloadMountpoint(const ScanMountpoint &mountpoint, bool keepStates)
{
    const int id = mountpoint.id;
    QMutexLocker lock(&requestMutex());
    if (m_unloading.contains(id)) {
        log().trace(QStringLiteral("Mountpoint %1 is already unavailable").arg(id));
        // Unlocked before the signal, because a directly connected slot may call back into code
        // that takes the same mutex.
        lock.unlock();
        emit unavailable(id);
        return;
    }
    const auto loaded = m_loaded.constFind(id);
    if (loaded == m_loaded.cend()) {
        lock.unlock();
        log().trace(QStringLiteral("Mountpoint %1 is ready to be made unavailable").arg(id));
        emit unavailable(id);
        return;
    }
    // Copied because the iterator is no longer valid after the removal below, and the stop task
    // still needs the path.
    const ScanMountpoint served = loaded.value();
    // The uploads belong to the worker's thread; it aborts them when the stop task runs.
    m_unloading.insert(id, served);
    // The flag is set only for a running scan of this mountpoint. abortRequested consumes it once,
    // so setting it at another time would abort an unrelated scan.
    if (id == m_currentFolder) {
        log().trace(QStringLiteral("Mountpoint %1 is being scanned, aborting the scan").arg(id));
        m_abortScan = true;
    }
    m_rootFolders.remove(id);
    m_loaded.remove(id);
    log().debug(QStringLiteral("[%1] unload [%2]").arg(id).arg(served.path));
    auto task = ScanTask::make(ScanTask::StopWatch, id, served.path);
    task->keepStates = keepStates;
    m_tasks.add(std::move(task));
}

void ScanManagerWorker::unwatchMountpoint(int id, const QString &path, bool keepStates)
{
    if (m_uploader)
        m_uploader->abortTag(id);
    if (m_watcher && !m_watcher->remove(path))
        log().warn(QStringLiteral("Error removing watch %1").arg(path));
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (it.value() == id)
            it = m_watches.erase(it);
        else
            ++it;
    }
    m_unwatched.remove(id);
    if (m_unwatched.isEmpty() && m_unwatchedTimer)
        m_unwatchedTimer->stop();
    int left = 0;
    {
        QMutexLocker lock(&requestMutex());
        left = m_loaded.size();
    }
    // m_state is shared by the mountpoints, so it is cleared only when none is loaded any more.
    if (left > 0)
        log().trace(QStringLiteral("Still %1 mountpoints left. Waiting to clear").arg(left));
    else
        m_state.clear();
    emit unavailable(id);
    if (!keepStates)
        m_db->resetUnpersistedFiles(id);
    log().info(QStringLiteral("Stopped [%1]").arg(id));
}

void ScanManagerWorker::dropPendingWork(int id)
{
    // One transaction, so the rows are not left half reset. Unfinished additions lose their rows
    // and unfinished removals count as Persisted again, which leaves both for a later scan to find
    // anew.
    Scan::Database::Transaction batch(*m_db);
    m_db->removeFilesInState(ScanManagerMessage::Added, id);
    m_db->replaceFileState(ScanManagerMessage::Removed, ScanManagerMessage::Persisted, id);
    // No file has size -1, so the row cannot agree with its file on size.
    m_db->replaceFileStateAndSize(ScanManagerMessage::Updated, ScanManagerMessage::Persisted, -1, id);
    m_db->replaceFolderState(ScanManagerMessage::Removed, ScanManagerMessage::Persisted, id);
    m_db->replaceFolderStateAndChecksum(
        ScanManagerMessage::Updated, ScanManagerMessage::Persisted, QByteArray(""), id);
    batch.commit();
}

void ScanManagerWorker::removeMountpointData(int id, const QString &path)
{
    log().trace(QStringLiteral("Deleted : [%1] %2").arg(id).arg(path));
    // File and folder rows go together; the counters in memory follow after the commit.
    Scan::Database::Transaction batch(*m_db);
    m_db->removeMountpointFiles(id);
    m_db->removeMountpointFolders(id);
    batch.commit();
    m_counts.remove(id);
    m_undecodable.remove(id);
    emit mountpointDeleted(id);
}

void ScanManagerWorker::addExcludes(int id, const QStringList &patterns, bool scanAffected)
{
    QSet<int> affected;
    QList<ScanMountpoint> loaded;
    if (scanAffected) {
        QMutexLocker lock(&requestMutex());
        loaded = m_loaded.values();
    }
    for (const QString &pattern : patterns) {
        excluder(id).add(pattern);
        if (!scanAffected)
            continue;
        for (const ScanMountpoint &mp : qAsConst(loaded)) {
            // An id of -1 applies to every loaded mountpoint. The pattern must contain the
            // mountpoint's path: "/home/u/tmp" affects "/home/u", while "*.o" queues no scan. The
            // set keeps it to one scan per mountpoint, however many patterns match.
            if ((id == -1 || id == mp.id) && pattern.indexOf(mp.path) != -1) {
                log().trace(QStringLiteral("Queued scan of %1 due to exclude %2").arg(mp.path, pattern));
                affected.insert(mp.id);
            }
        }
    }
    emit excludeAdded(id, patterns);
    scanLoaded(affected);
}

void ScanManagerWorker::unExcludePaths(int id, const QStringList &patterns)
{
    log().trace(QStringLiteral("unExcludePaths called for id:%3 paths:%1 known:%2")
                    .arg(patterns.size())
                    .arg(m_excluders.count(id) ? 1 : 0)
                    .arg(id));
    QSet<int> affected;
    QList<ScanMountpoint> loaded;
    {
        QMutexLocker lock(&requestMutex());
        loaded = m_loaded.values();
    }
    for (const QString &pattern : patterns) {
        log().trace(QStringLiteral("Clearing exclude %1").arg(pattern));
        excluder(id).remove(pattern);
        for (const ScanMountpoint &mp : qAsConst(loaded)) {
            if ((id == -1 || id == mp.id) && pattern.indexOf(mp.path) != -1) {
                log().trace(QStringLiteral("Queued scan of %1 due to unexclude %2").arg(mp.path, pattern));
                affected.insert(mp.id);
            } else {
                log().trace(QStringLiteral("MISS %1 %2").arg(mp.path, pattern));
            }
        }
    }
    emit excludeRemoved(id, patterns);
    scanLoaded(affected);
}

void ScanManagerWorker::scanLoaded(const QSet<int> &mountpoints)
{
    QMutexLocker lock(&requestMutex());
    for (int mountpoint : mountpoints) {
        // Looked up again, since the mountpoint may have been unloaded after the caller copied the
        // list.
        const auto it = m_loaded.constFind(mountpoint);
        if (it != m_loaded.cend())
            m_tasks.add(fullScanTask(it.value()));
    }
}
