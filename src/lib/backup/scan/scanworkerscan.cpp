#include "scanmanagerworker.h"

#include "listedfolder.h"
#include "scanworkerlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QStringBuilder>
#include <QTimer>

#include <cerrno>
#include <optional>

namespace {

using scanworker::log;
using scanworker::nfc;

// Rows hold paths in form C; the disk may hold the name in form D.
QString diskPath(const QString &path)
{
    if (QFileInfo::exists(path))
        return path;
    const QString decomposed = path.normalized(QString::NormalizationForm_D);
    return QFileInfo::exists(decomposed) ? decomposed : path;
}

} // namespace

bool ScanManagerWorker::abortRequested()
{
    if (stopRequested())
        return true;
    QMutexLocker lock(&requestMutex());
    if (!m_abortScan)
        return false;
    m_abortScan = false;
    return true;
}

bool ScanManagerWorker::uploaderFull() const
{
    return m_options.uploadsAhead > 0 && m_uploadsById.size() >= m_options.uploadsAhead;
}

bool ScanManagerWorker::waitForUploader()
{
    const int ahead = m_options.uploadsAhead;
    // Reports that arrived but wait for their commit still count as held:
    // record them first, so the scan neither waits for uploads that ended
    // nor goes on short of the bound.
    recordFinishedUploads();
    if (!uploaderFull())
        return true;
    log().debug(QStringLiteral("Waiting for the uploader, holding %1 files").arg(m_uploadsById.size()));
    // What was read ahead would be old by the time the scan goes on.
    m_prefetch.clear();
    // An abort or stop request posts nothing: look at them now and then.
    QTimer wake;
    wake.start(100);
    while (m_uploadsById.size() > ahead / 2) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        recordFinishedUploads();
        if (abortRequested())
            return false;
        serveWaitingWork(false);
    }
    return true;
}

void ScanManagerWorker::serveWaitingWork(bool force)
{
    bool waiting = force;
    if (!waiting) {
        QMutexLocker lock(&requestMutex());
        waiting = !m_results.isEmpty() || !m_pathQueries.isEmpty();
    }
    if (!waiting && !m_state.hasReadyFileActions() && !m_state.hasReadyFolderActions())
        return;
    processResults();
    answerPathQueries();
}

int ScanManagerWorker::ensureRootFolder(int id, const QString &root)
{
    int row = m_db->ensureRootFolder(root, id);
    if (row == -1) {
        const auto conflict = m_db->folderByPath(root);
        if (conflict->id != -1 && conflict->mountpoint != id && !loadedMountpoint(conflict->mountpoint)) {
            // A backup folder that was at this place before and is gone.
            log().warn(
                QStringLiteral("Found old mountpoint version : [%1] %2").arg(conflict->mountpoint).arg(root));
            removeMountpointData(conflict->mountpoint, root);
            log().debug(QStringLiteral("Retrying: [%1] %2").arg(id).arg(root));
            row = m_db->ensureRootFolder(root, id);
        }
    }
    if (row != -1)
        m_rootFolders.insert(id, row);
    return row;
}

bool ScanManagerWorker::rootLooksDetached(int id, const QString &root)
{
    // A root that shows nothing while its rows say otherwise may be a drive
    // still being attached: look again later instead of deleting its backup.
    // The wait is a timer, never a sleep on this thread.
    const FolderListing listing = FolderListing::read(root, m_listHidden);
    bool detached = listing.error != 0 || listing.entries.empty();
    if (detached) {
        const auto row = m_db->folderByPath(root);
        detached = row->id != -1
            && (!m_db->files(row->id, false).isEmpty() || !m_db->folders(row->id, false).isEmpty());
    }
    if (!detached || m_rootWaits.value(id) >= m_options.rootWaitAttempts) {
        m_rootWaits.remove(id);
        return false;
    }
    m_rootWaits[id] += 1;
    log().info(QStringLiteral("Root %1 of [%2] shows nothing, scanning again in %3 ms")
                   .arg(root)
                   .arg(id)
                   .arg(m_options.rootWaitMs));
    QTimer::singleShot(m_options.rootWaitMs, this, [this, id] {
        QMutexLocker lock(&requestMutex());
        const auto it = m_loaded.constFind(id);
        if (it == m_loaded.cend())
            return;
        m_tasks.add(ScanTask::treeScan(id, it->path, FullScan));
    });
    return true;
}

int ScanManagerWorker::scanTree(int id, int type, const QString &path, bool force)
{
    if (isExcluded(id, path)) {
        log().debug(QStringLiteral("Excluding %1").arg(path));
        return Finished;
    }
    m_currentFolder = id;
    m_detached.newScan();
    QElapsedTimer timer;
    timer.start();
    const QString start = diskPath(path);
    if (type == FullScan) {
        if (rootLooksDetached(id, start)) {
            m_currentFolder = -1;
            emit done(id, Aborted, type);
            return Aborted;
        }
        m_counts.reset(id);
        log().info(QStringLiteral("[%3]Scanning: [%1]%2").arg(id).arg(path, force ? "F" : "P"));
        if (ensureRootFolder(id, nfc(path)) == -1) {
            log().error(
                QStringLiteral("No root folder record for [%1] %2, aborting scan!").arg(id).arg(path));
            m_currentFolder = -1;
            emit done(id, Aborted, type);
            return Aborted;
        }
    } else {
        type = NewFolderScan;
        log().info(QStringLiteral("[%3]Scanning: [%1] %2").arg(id).arg(path, force ? "F" : "P"));
    }
    emit scanning(id, type);

    int result = Finished;
    int folders = 0;
    QStringList queue { start };
    // Folders are recorded in batches, each folder a savepoint of its own.
    // Events run only between batches: the uploads a folder starts reach the
    // uploader when they do, after the rows they name are committed.
    std::optional<Scan::Database::Transaction> batch;
    QElapsedTimer batchAge;
    const auto endBatch = [this, &batch, &path] {
        if (batch && batch->isActive() && !batch->commit())
            log().error(QStringLiteral("Unable to record the scan of folders in %1").arg(path));
        batch.reset();
    };
    while (!queue.isEmpty()) {
        if (batch
            && (m_comparer.rowsWritten() >= m_options.recordBatchRows
                || batchAge.elapsed() >= m_options.recordBatchMs || uploaderFull()))
            endBatch();
        if (!batch) {
            QCoreApplication::processEvents();
            if (abortRequested()) {
                result = Aborted;
                break;
            }
            serveWaitingWork(false);
            if (!waitForUploader()) {
                result = Aborted;
                break;
            }
            batch.emplace(*m_db);
            batchAge.start();
            m_comparer.resetRowsWritten();
        } else if (abortRequested()) {
            result = Aborted;
            break;
        }
        const QString folder = queue.takeFirst();
        if (isExcluded(id, nfc(folder))) {
            log().debug(QStringLiteral("Excluding %1").arg(folder));
            continue;
        }
        // The next folders are read while this one is recorded.
        for (int i = 0; i < queue.size() && i < m_options.listAhead; ++i)
            m_prefetch.want(queue.at(i), m_listHidden);
        QStringList subfolders;
        const int listed = scanOne(id, folder, force, type == FullScan, true, &subfolders);
        if (listed == Aborted) {
            result = Aborted;
            break;
        }
        if (listed == Detached && folder == start) {
            // Nothing below a root that is not on its file system is looked at.
            result = Aborted;
            break;
        }
        ++folders;
        queue += subfolders;
    }
    // What was recorded before an abort stays: it is whole folders.
    endBatch();
    m_prefetch.clear();
    log().info(QStringLiteral("[%1]Scan done in %2ms folders:[%3] [%4]")
                   .arg(force ? "F" : "P")
                   .arg(timer.elapsed())
                   .arg(folders)
                   .arg(path));
    m_currentFolder = -1;
    emit done(id, result, type);
    return result;
}

int ScanManagerWorker::scanFolder(int id, const QString &path, bool force)
{
    const QString folder = diskPath(path);
    if (!QFileInfo::exists(folder))
        return Finished;
    if (isExcluded(id, nfc(folder))) {
        log().debug(QStringLiteral("Excluding %1").arg(path));
        return Finished;
    }
    m_currentFolder = id;
    m_detached.newScan();
    emit scanning(id, FolderScan);
    log().trace(QStringLiteral("FolderScan %1 %2").arg(path, QString::fromLatin1(path.toUtf8().toHex())));
    ScanMountpoint loaded;
    if (loadedMountpoint(id, &loaded))
        ensureRootFolder(id, loaded.path);
    int result = scanOne(id, folder, force, false, false, nullptr);
    if (result == Detached)
        result = Finished;
    m_currentFolder = -1;
    emit done(id, result == Aborted ? Aborted : Finished, FolderScan);
    return result;
}

void ScanManagerWorker::noteUndecodable(int id, const QString &folder, int count)
{
    if (const std::optional<qint64> total = m_undecodable.note(id, folder, count))
        emit mountpointStatus(id, ScanCounts::Counts { *total, 0 }, ScanManagerMessage::NotBackedUp);
}

int ScanManagerWorker::scanOne(
    int id, const QString &folder, bool force, bool fullCount, bool treeScan, QStringList *subfolders)
{
    const QString folderPath = nfc(folder);
    const FolderListing listing
        = treeScan ? m_prefetch.take(folder, m_listHidden) : FolderListing::read(folder, m_listHidden);
    if (listing.error == ENOENT || listing.error == ENOTDIR) {
        noteUndecodable(id, folderPath, 0);
        return Finished; // gone since it was queued: its parent's scan records that
    }
    if (listing.error != 0) {
        // Never an empty folder: what it held stays recorded and on the service.
        log().warn(QStringLiteral("Unable to list %1 (errno %2), keeping what it held")
                       .arg(folderPath)
                       .arg(listing.error));
        return Finished;
    }
    // An excluded name is not missed; the patterns match the escaped form.
    int undecodable = 0;
    for (const QString &name : listing.undecodable) {
        if (!isExcluded(id, folderPath + QLatin1Char('/') + name, folderPath.size() + 1))
            ++undecodable;
    }
    noteUndecodable(id, folderPath, undecodable);
    const auto record = m_db->folderByPath(folderPath);
    if (record->id == -1) {
        log().error(QStringLiteral("Folder record was not found for [%1], aborting scan!").arg(folderPath));
        return Aborted;
    }
    ScanMountpoint served;
    const bool isRoot = loadedMountpoint(id, &served) && served.path == folderPath;
    const DetachedFolders::Check device = m_detached.check(
        *record, folder, qint64(listing.device), qint64(listing.parentDevice), isRoot, listing);
    if (device.verdict == DetachedFolders::Check::Detached) {
        m_detached.detach(id, *record, folder, isRoot, device.reason);
        if (m_detachedTimer && !m_detachedTimer->isActive())
            m_detachedTimer->start();
        return Detached;
    }
    if (device.verdict == DetachedFolders::Check::Record)
        m_db->setFolderDevice(record->id, device.device, device.mount, device.birth);
    m_detached.reattach(record->id);
    const auto excluded
        = [this, id](const QString &path, int nameStart) { return isExcluded(id, path, nameStart); };
    const auto poll = [this, treeScan](int counted) {
        if ((counted % 256) == 0 && abortRequested())
            return false;
        if (treeScan && (counted % 1000) == 0)
            serveWaitingWork(false);
        return true;
    };
    m_diskPaths.clear();
    std::optional<ListedFolder> listed = ListedFolder::read(folder, listing, excluded, poll);
    if (!listed)
        return Aborted;
    m_diskPaths = std::move(listed->diskPaths);
    if (subfolders)
        *subfolders += listed->subfolders;
    FolderEntries &entries = listed->entries;

    // One commit for the folder: what its comparison recorded, what became
    // of its findings and its own state.
    Scan::Database::Transaction batch(*m_db);
    if (listed->anyExcluded) {
        const ScanMessageFindingList removed = handleExcluded(*record, entries);
        if (!removed->isEmpty())
            pushFound(id, removed);
    }
    const FolderComparison comparison = compareFolder(*record, listed->digest, entries, force, fullCount);
    publishFolderFindings(id, comparison.findings, treeScan);
    m_diskPaths.clear();
    // A folder left with nothing in flight is complete now: its new digest and
    // its state go in one write.
    const bool complete = comparison.valid && comparison.state != ScanManagerMessage::Persisted
        && !m_state.isFolderActive(record->id);
    const bool failed = complete && !m_state.hasNoFailedFiles(record->id);
    const int done = failed ? ScanManagerMessage::PersistedError : ScanManagerMessage::Persisted;
    if (comparison.state == ScanManagerMessage::Updated)
        m_db->updateChecksum(comparison.digest, record->id, complete ? done : ScanManagerMessage::Updated);
    else if (complete)
        m_db->setFolderPersisted(record->id, failed);
    if (!batch.commit())
        log().error(QStringLiteral("Unable to record the scan of %1").arg(folderPath));
    return Finished;
}

void ScanManagerWorker::checkDetached()
{
    const auto loaded = [this](int mountpoint, QString *root) {
        ScanMountpoint served;
        if (!loadedMountpoint(mountpoint, &served))
            return false;
        *root = served.path;
        return true;
    };
    QSet<int> rescan;
    for (const DetachedFolders::Returned &back : m_detached.takeReturned(m_listHidden, loaded)) {
        rescan.insert(back.mountpoint);
        QMutexLocker lock(&requestMutex());
        m_tasks.add(
            ScanTask::treeScan(back.mountpoint, back.path, back.root ? FullScan : NewFolderScan, true));
    }
    // Its watches went with the file system.
    for (int mountpoint : qAsConst(rescan))
        rewatchMountpoint(mountpoint);
    if (m_detached.isEmpty() && m_detachedTimer)
        m_detachedTimer->stop();
}

ScanManagerWorker::FolderComparison ScanManagerWorker::compareFolder(
    const Scan::Database::FoldersTableRecord &folder, const QByteArray &digest, FolderEntries &found,
    bool force, bool fullCount)
{
    ScanMountpoint loaded;
    const bool isRoot = loadedMountpoint(folder.mountpoint, &loaded) && loaded.path == folder.path;
    return m_comparer.compare(folder, isRoot, digest, found, force, fullCount);
}

ScanMessageFindingList ScanManagerWorker::handleExcluded(
    const Scan::Database::FoldersTableRecord &folder, FolderEntries &entries)
{
    return m_comparer.handleExcluded(folder, entries);
}
