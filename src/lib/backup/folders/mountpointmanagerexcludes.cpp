// Exclude patterns and the weekly schedule of the backup folders.
#include "mountpointmanager.h"

#include "logger.h"
#include "mountpointdatabase.h"
#include "mountpointmessage.h"

#include <QDateTime>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPM"));
    return logger;
}

// Shared by applySchedules and listSchedules, so both report a closed database in the same words.
Error notOpen()
{
    return Error(
        Error::DatabaseError, QStringLiteral("mpm db is not active. cannot persist schedule change"));
}

} // namespace

// Writes stored(), while listeners of excludes() are sent patterns(). The error is returned rather
// than emitted because callers react differently: addExcludes logs it and carries on,
// removeExcludes rolls its change back.
Error MountpointManager::saveExcludes()
{
    if (!m_db)
        return Error(Error::DatabaseError, QStringLiteral("mpm db is not active. cannot persist excludes"));
    return m_db->saveExcludes(m_excludes.stored());
}

// New patterns take effect in memory even if the save fails; the failure is logged and the bus
// message still goes out. removeExcludes is stricter and undoes its change in that case.
void MountpointManager::addExcludes(int mountpointId, QStringList paths, bool immediate)
{
    log().trace(QStringLiteral("adding %1 excludes to mountpoint %2 (immediate: %3)")
                    .arg(paths.size())
                    .arg(mountpointId)
                    .arg(immediate));
    m_excludes.makeExcluder();
    for (const QString &path : qAsConst(paths)) {
        m_excludes.add(mountpointId, path);
        log().trace(
            QStringLiteral("adding path [%1] to exclude list on mountpoint %2").arg(path).arg(mountpointId));
    }
    const Error err = saveExcludes();
    if (err.code() != Error::NoError)
        log().error(QStringLiteral("Error savign excludes to db %1").arg(err.message()));
    publishMessage(new MountpointMessage(MountpointMessage::ExcludesAdded, mountpointId, paths, immediate));
    // All folders are tested, not just mountpointId, because a new pattern may match the root of
    // another folder. A folder already covered is skipped, so it is not stopped a second time.
    for (const auto &folder : m_index.all()) {
        if (!m_excludes.isExcluded(folder->path) || m_excludes.isCovered(folder->id))
            continue;
        folder->setStatus(Mountpoint::ExcludedAboveRoot);
        markUpdated(folder->id);
        m_tracker.stopFolder(folder.get());
        // The cover mark is what scheduleStart, scheduleNext and applySchedules look at before
        // starting a folder. Without it the next period would start an excluded folder again.
        m_excludes.cover(folder->id);
    }
}

// Returns without any signal when there is no database or no excluder yet. Otherwise the patterns
// are removed in memory, saved, and put back if the save fails; folders are released only after a
// successful save.
void MountpointManager::removeExcludes(int mountpointId, QStringList paths)
{
    if (!m_db || !m_excludes.hasExcluder())
        return;
    // Must be taken before the first removal, since restore() needs the list as it was.
    const HExcluder::HExcludes before = m_excludes.patterns();
    for (const QString &path : qAsConst(paths)) {
        m_excludes.remove(mountpointId, path);
        log().trace(QStringLiteral("removeExcludes %1 %2").arg(mountpointId).arg(path));
    }
    log().trace(QStringLiteral("Saving %1 excludes").arg(m_excludes.patterns().size()));
    const Error err = saveExcludes();
    if (err.code() != Error::NoError) {
        // Memory goes back to what the database still holds.
        log().error(QStringLiteral("Unable to update excludes %1").arg(err.message()));
        m_excludes.restore(before, mountpointId, paths);
        emit excludes(m_excludes.patterns(), err);
        return;
    }
    // Published after the save has succeeded, so a removal that was rolled back is not announced
    // on the bus.
    publishMessage(new MountpointMessage(MountpointMessage::ExcludesRemoved, mountpointId, paths, false));
    // A covered folder is released only when none of the remaining patterns matches its root. If
    // two patterns match it and one is removed, it stays covered.
    for (int id : m_excludes.covered()) {
        Mountpoint *mp = known(id);
        if (!mp || m_excludes.isExcluded(mp->path))
            continue;
        // Uncovered before the callback is queued, so that isCovered() inside the callback means a
        // new exclude arrived in the meantime and the start must be dropped.
        m_excludes.uncover(id);
        // A stop caused by the exclude may still be under way: start after it.
        m_tracker.whenStopped(id, [this, id] {
            // Looked up again by id, because the folder may have been released while its stop was
            // under way.
            Mountpoint *folder = known(id);
            if (!folder || m_excludes.isCovered(id))
                return;
            folder->setStatus(Mountpoint::Ready);
            if (!m_tracker.startFolder(folder))
                log().trace(QStringLiteral("Unable to send start due to removeExclude %1").arg(folder->name));
        });
    }
}

void MountpointManager::listExcludes(int)
{
    emit excludes(m_excludes.patterns(), Error());
}

void MountpointManager::setSchedules(QList<HScheduler::HSchedulerPeriod> schdule)
{
    applySchedules(schdule, true);
}

// An empty list means no schedule at all: folders become unscheduled and may start here, if
// startFolders allows it. With periods the folders are just marked, and starting them is left to
// scheduleStart and scheduleNext.
void MountpointManager::applySchedules(const QList<HScheduler::HSchedulerPeriod> &periods, bool startFolders)
{
    if (!m_db) {
        emit schedules(periods, notOpen());
        return;
    }
    // Every period is filed under the key -1, not under a folder's id. listSchedules drops the key
    // again with values().
    QMultiMap<int, HScheduler::HSchedulerPeriod> filed;
    for (const HScheduler::HSchedulerPeriod &period : periods)
        filed.insert(-1, period);
    const Error err = m_db->saveSchedules(filed);
    if (err.code() != Error::NoError)
        log().error(QStringLiteral("Unable to save schedule : %1").arg(err.message()));
    else
        folderWorker()->set_schedules(periods);
    // Sent on failure too: the list is the one asked for, and err tells whether it was stored. The
    // worker got it only if it was.
    emit schedules(periods, err);
    if (err.code() != Error::NoError)
        return;
    m_hasSchedules = !periods.isEmpty();
    for (const auto &folder : m_index.all()) {
        Mountpoint *mp = folder.get();
        if (m_hasSchedules) {
            mp->unscheduled = false;
            markUpdated(mp->id);
            continue;
        }
        mp->unscheduled = true;
        // A folder that is already running is not restarted; its counters decide between Uploading
        // and AllGood.
        if (m_tracker.isRunning(mp->id)) {
            mp->setStatus(isUploading(mp) ? Mountpoint::Uploading : Mountpoint::AllGood);
        } else if (startFolders && mp->type != Mountpoint::SyncFolder && !mp->suspended && mp->present
            && !m_excludes.isCovered(mp->id)) {
            mp->setStatus(Mountpoint::QueuedForScan);
            if (m_tracker.startFolder(mp))
                log().trace(QStringLiteral("Sent start %1").arg(mp->name));
            else
                log().trace(QStringLiteral("Unable to start mp %1 due to scheduleStart").arg(mp->name));
        }
        markUpdated(mp->id);
    }
}

void MountpointManager::listSchedules(int)
{
    if (!m_db) {
        emit schedules({}, notOpen());
        return;
    }
    emit schedules(m_db->schedules().values(), Error());
}

void MountpointManager::scheduleStart()
{
    // Set before any folder is touched, because flushUpdates turns idle scheduled folders back to
    // ScheduleWaiting while this is false.
    m_windowOpen = true;
    for (const auto &folder : m_index.all()) {
        Mountpoint *mp = folder.get();
        if (mp->type == Mountpoint::SyncFolder || mp->suspended || !mp->present || m_tracker.isRunning(mp->id)
            || m_excludes.isCovered(mp->id))
            continue;
        if (m_tracker.startFolder(mp)) {
            mp->setStatus(Mountpoint::QueuedForScan);
            markUpdated(mp->id);
        } else {
            log().warn(QStringLiteral("Unable to start scheduled backup of : %1").arg(mp->path));
        }
    }
}

void MountpointManager::scheduleStop()
{
    m_windowOpen = false;
    for (const auto &folder : m_index.all()) {
        Mountpoint *mp = folder.get();
        if (mp->type == Mountpoint::SyncFolder || mp->suspended || !mp->present
            || !m_tracker.isRunning(mp->id))
            continue;
        // Set before the stop is asked for, so listeners see the folder waiting even if the
        // tracker refuses the stop.
        mp->setStatus(Mountpoint::ScheduleWaiting);
        markUpdated(mp->id);
        if (!m_tracker.stopFolder(mp))
            log().warn(QStringLiteral("Unable to stop scheduled backup of : %1").arg(mp->path));
    }
}

void MountpointManager::scheduleNext(QPair<qint64, qint64> next, bool active)
{
    // The worker tells whether a period is in force at every recomputation;
    // its start and stop signals only mark the moments it saw one begin or
    // end, which a restart of the managers or a recomputation can miss.
    m_windowOpen = active;
    for (const auto &folder : m_index.all()) {
        Mountpoint *mp = folder.get();
        if (mp->type == Mountpoint::SyncFolder || mp->suspended)
            continue;
        // A time of 0 stands for no such moment and becomes an invalid QDateTime instead of 1
        // January 1970.
        mp->nextWindowStart = next.first ? QDateTime::fromMSecsSinceEpoch(next.first) : QDateTime();
        mp->nextWindowEnd = next.second ? QDateTime::fromMSecsSinceEpoch(next.second) : QDateTime();
        mp->windowActive = active;
        // This happens outside a period too. With schedules set and active false, flushUpdates
        // then changes an idle backup folder from QueuedForScan to ScheduleWaiting before it emits
        // updated().
        if (!m_tracker.isRunning(mp->id) && !m_excludes.isCovered(mp->id))
            mp->setStatus(Mountpoint::QueuedForScan);
        if (active && !m_tracker.isRunning(mp->id) && !m_excludes.isCovered(mp->id)) {
            log().trace(QStringLiteral("Sending start for : %1 due to next").arg(mp->path));
            if (!m_tracker.startFolder(mp))
                log().warn(QStringLiteral("Unable to start due to next update : %1").arg(mp->path));
        }
        markUpdated(mp->id);
    }
}
