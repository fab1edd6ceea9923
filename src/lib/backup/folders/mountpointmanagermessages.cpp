// Bus messages of the other managers, the tick and the folders' status.
#include "mountpointmanager.h"

#include "applicationstate.h"
#include "exceptionmanagermessage.h"
#include "filesystem.h"
#include "logger.h"
#include "message.h"
#include "mountpointdatabase.h"
#include "mountpointmessage.h"
#include "scan/scanmanagermessage.h"
#include "serverops/networkmanagermessage.h"
#include "shellcommandcontent.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPM"));
    return logger;
}

} // namespace

// Drains the queue until takeMessage() returns null. The content is cast to the type that belongs
// to the sender, and a message whose content does not match is passed over.
void MountpointManager::handleMessages()
{
    while (Message *message = takeMessage()) {
        if (!message->content)
            continue;
        switch (message->type) {
        case Message::ScanManager:
            if (const auto *content = dynamic_cast<const ScanManagerMessage *>(message->content))
                handleScanMessage(*content);
            break;
        case Message::NetworkManager:
            if (const auto *content = dynamic_cast<const NetworkManagerMessage *>(message->content))
                handleNetworkMessage(*content);
            break;
        case Message::ExceptionManager:
            if (const auto *content = dynamic_cast<const CommandMessageContent *>(message->content)) {
                if (content->command == 1) {
                    log().trace(QStringLiteral("Received exception->stop, stopping everything"));
                    stopManagers(false);
                } else if (content->command == 2) {
                    log().trace(QStringLiteral("Received exception->resume"));
                }
            }
            break;
        case Message::ShellManager:
            if (const auto *content = dynamic_cast<const ShellCommandContent *>(message->content)) {
                if (content->kind == ShellCommandContent::Command)
                    handleShellCommand(content->command, content->path);
            }
            break;
        default:
            break;
        }
    }
}

// Remove needs the exact root of a folder, as it looks the path up in the index. Exclude and
// unexclude let mountpointIdForPath find the folder for the path.
void MountpointManager::handleShellCommand(int command, const QString &path)
{
    switch (command) {
    case ShellCommandContent::Remove: {
        log().trace(QStringLiteral("remove to backup %1").arg(path));
        const Mountpoint *folder = m_index.byPath(path);
        if (folder)
            del(*folder);
        else
            log().trace(QStringLiteral("Cannot remove mountpoint. dont have %1").arg(path));
        break;
    }
    case ShellCommandContent::Add:
        log().trace(QStringLiteral("add to backup %1").arg(path));
        // The shell sends no name, so the empty one goes through FolderNameRules::normalised
        // together with the path.
        add(path, QString());
        break;
    case ShellCommandContent::Exclude: {
        log().trace(QStringLiteral("exclude to backup %1").arg(path));
        const int id = mountpointIdForPath(m_index.ids(), path);
        // Ids of real folders start at 1, so a smaller value means that no folder was found for
        // the path.
        if (id < 1) {
            log().warn(QStringLiteral("No such mountpoint for exclude %1").arg(path));
            break;
        }
        addExcludes(id, { path }, true);
        // The signal carries -1 where addExcludes was given the folder's id; unexclude does the
        // same.
        emit addedExcludes(-1, { path }, true);
        break;
    }
    case ShellCommandContent::Unexclude: {
        log().trace(QStringLiteral("unexclude from backup %1").arg(path));
        const int id = mountpointIdForPath(m_index.ids(), path);
        if (id < 1) {
            log().warn(QStringLiteral("No such mountpoint for unexclude %1").arg(path));
            break;
        }
        removeExcludes(id, { path });
        emit removedExcludes(-1, { path }, true);
        break;
    }
    default:
        break;
    }
}

// Messages about folders that have been released meanwhile are dropped at the first test, so the
// cases can use mp freely.
void MountpointManager::handleScanMessage(const ScanManagerMessage &message)
{
    const int id = message.mountpoint;
    Mountpoint *mp = known(id);
    if (!mp)
        return;
    switch (message.kind) {
    case ScanManagerMessage::Scanning:
        // Recorded even for a folder being deleted, so that the later Done has its matching start.
        // The status is what must not change then.
        m_scans.begun(id);
        if (m_deleting.contains(id))
            break;
        // An upload takes precedence over a scan in the status shown. markScanning still records
        // the scan, so uploadProgress can fall back to Scanning when no uploads are left.
        if (!isUploading(mp))
            mp->setStatus(Mountpoint::Scanning);
        m_scans.markScanning(id);
        break;
    case ScanManagerMessage::Done:
        m_scans.ended(id);
        // Starting an active QTimer would restart its interval. Leaving it alone keeps a stream of
        // finished scans from putting stopScanningTick off again and again.
        if (m_stopScanningTimer && !m_stopScanningTimer->isActive())
            m_stopScanningTimer->start();
        break;
    case ScanManagerMessage::Available:
        // The tracker is told of the scan side's answers here and of the network side's in
        // handleNetworkMessage. False means that no such start was awaited, which is logged and
        // otherwise ignored.
        if (!m_tracker.acknowledgeStart(MountpointRunTracker::ScanAck, id))
            log().warn(QStringLiteral("ScanManagerMessage::start for mountpoint not starting %1").arg(id));
        break;
    case ScanManagerMessage::Unavailable:
        if (!m_tracker.acknowledgeStop(MountpointRunTracker::ScanAck, id))
            log().warn(QStringLiteral("ScanManagerMessage::stop for mountpoint not stopping %1").arg(id));
        break;
    case ScanManagerMessage::MountpointStatus:
        // These files go to the tally, not to a counter: checkBackupFinished uses them to decide
        // whether the backup can be called complete.
        if (message.reason == ScanManagerMessage::NotBackedUp) {
            m_tally.setNotBackedUp(id, message.counts.files);
            break;
        }
        // The file count is 64 bits wide and is clamped to what an int holds: 3,000,000,000
        // becomes 2,147,483,647 and a negative count becomes 0. The bytes are passed on unclamped.
        mp->setCounter(message.reason == ScanManagerMessage::Confirmed ? Mountpoint::Confirmed : 5,
            Count(int(qBound<qint64>(0, message.counts.files, INT_MAX)), message.counts.bytes));
        markUpdated(id);
        break;
    default:
        break;
    }
}

void MountpointManager::handleNetworkMessage(const NetworkManagerMessage &message)
{
    const int id = message.mountpointId;
    Mountpoint *mp = known(id);
    if (!mp)
        return;
    switch (message.kind()) {
    case NetworkManagerMessage::Created:
        // mp must not be used after this call, as a failed creation releases the folder.
        finish_creating_mountpoint(*mp, message.error);
        break;
    case NetworkManagerMessage::MountpointRemoved:
        finishDelete(*mp, message.error);
        break;
    case NetworkManagerMessage::Failure:
        log().warn(QStringLiteral("Unhandled network error %1").arg(message.error.message()));
        break;
    case NetworkManagerMessage::Available:
        if (!m_tracker.acknowledgeStart(MountpointRunTracker::NetworkAck, id))
            log().warn(QStringLiteral("NetworkManagerMessage::start for mountpoint not starting %1").arg(id));
        break;
    case NetworkManagerMessage::Unavailable:
        if (!m_tracker.acknowledgeStop(MountpointRunTracker::NetworkAck, id))
            log().warn(QStringLiteral("NetworkManagerMessage::Stop for mountpoint not stopping %1").arg(id));
        break;
    default:
        break;
    }
}

// Compares numbers of files, not bytes: 3 completed of 10 is uploading, 10 of 10 is not.
bool MountpointManager::isUploading(const Mountpoint *folder) const
{
    const MountpointCounters counters = folder->counters();
    return counters.counts.value(Mountpoint::UploadCompleted).count
        < counters.counts.value(Mountpoint::UploadTotal).count;
}

// Runs on the timer started by a Done message and gives folders whose scans have settled their
// next status. The row is stored even when the managers are not running; the status is then left
// as it was.
void MountpointManager::stopScanningTick()
{
    // The filter asks for known folders only, and the loop relies on that when it uses the pointer
    // without a test.
    for (int id : m_scans.takeSettled([this](int id) { return known(id) != nullptr; })) {
        Mountpoint *mp = known(id);
        if (m_deleting.contains(id))
            continue;
        storeRow(*mp, QStringLiteral("its scan"));
        if (!runningFlag())
            continue;
        // Unfinished uploads decide first. After them a continuous folder is AllGood, and the
        // others depend on whether a schedule is set.
        if (isUploading(mp))
            mp->setStatus(Mountpoint::Uploading);
        else if (isContinuous(mp))
            mp->setStatus(Mountpoint::AllGood);
        else if (m_hasSchedules)
            mp->setStatus(Mountpoint::ScheduleRunning);
        else
            mp->setStatus(Mountpoint::ScheduleWaiting);
    }
    // Stopped until the next Done message starts it again.
    m_stopScanningTimer->stop();
}

// Moves backup folders one step on: Added to AddingRemotely, Ready to QueuedForScan, DeleteQueue
// to Deleting. Every step leaves the state that triggered it, so the next tick does not repeat it.
void MountpointManager::onTick()
{
    // Walked by index with the size read at every turn, so that no iterator is held if a step
    // changes the list.
    for (size_t i = 0; i < m_index.all().size(); ++i) {
        Mountpoint *mp = m_index.all().at(i).get();
        if (mp->type != Mountpoint::BackupFolder)
            continue;
        switch (mp->status) {
        case Mountpoint::Added:
            mp->ip = FileSystem::GetIpForPath(mp->path);
            mp->setStatus(Mountpoint::AddingRemotely);
            // A row still reading Added only has the folder created again.
            storeRow(*mp, QStringLiteral("its creation was asked for"));
            publishMessage(new MountpointMessage(MountpointMessage::CreateRemote, *mp, false));
            break;
        case Mountpoint::Ready:
            mp->setStatus(Mountpoint::QueuedForScan);
            // The status is read back as Ready anyway.
            storeRow(*mp, QStringLiteral("it was queued for a scan"));
            break;
        case Mountpoint::DeleteQueue:
            deletionStep(mp);
            // The folder may have been the last one in Uploading, which held back the report. Now
            // that it is Deleting, the others' totals can be reported.
            checkBackupFinished();
            break;
        default:
            break;
        }
    }
    updateTick();
}

// Flushes at once instead of waiting for the next tick, so listeners see the cleared counters when
// the managers stop.
void MountpointManager::onStop()
{
    for (size_t i = 0; i < m_index.all().size(); ++i) {
        Mountpoint *mp = m_index.all().at(i).get();
        mp->setCounter(9, Count());
        markUpdated(mp->id);
    }
    flushUpdates();
}

// Collects ids and emits nothing, so several changes to one folder before a flush lead to a single
// updated() signal.
void MountpointManager::markUpdated(int id)
{
    if (!known(id))
        return;
    m_updates.mark(id);
}

void MountpointManager::updateTick()
{
    if (m_updates.tickDue()) {
        flushUpdates();
        m_updates.tickFlushed();
    }
}

void MountpointManager::flushUpdates()
{
    const QSet<int> pending = m_updates.take();
    for (int id : pending) {
        Mountpoint *mp = known(id);
        if (!mp)
            continue;
        // Puts right what other methods set: with schedules and no open period, an idle backup
        // folder is shown as waiting, even if scheduleNext has just made it QueuedForScan.
        if (!m_windowOpen && m_hasSchedules && mp->status != Mountpoint::ScheduleWaiting
            && mp->type == Mountpoint::BackupFolder && !m_tracker.isRunning(id))
            mp->setStatus(Mountpoint::ScheduleWaiting);
        emit updated(*mp);
    }
    // Status changes made above are emitted already.
    m_updates.flushed();
    checkSettled();
}

// Publishes Settled once; m_settled blocks later calls. Sync folders and folders whose root is
// absent do not hold it up, and with no folders at all it is published straight away.
void MountpointManager::checkSettled()
{
    // Presence is not known before the probe answered for every root.
    if (m_settled || m_startPending)
        return;
    for (const auto &folder : m_index.all()) {
        if (folder->type == Mountpoint::SyncFolder || !folder->present)
            continue;
        if (!folder->isSettled())
            return;
    }
    m_settled = true;
    publishMessage(new MountpointMessage(MountpointMessage::Settled, -1));
}

// Called after a completed upload and after a deletion step. One folder still Uploading withholds
// the report, so that a single one covers all folders.
void MountpointManager::checkBackupFinished()
{
    for (const auto &folder : m_index.all()) {
        if (folder->status == Mountpoint::Uploading)
            return;
    }
    // The filter leaves out folders that have been released since their files were counted.
    const BackupFinishTally::Totals totals = m_tally.take([this](int id) { return known(id) != nullptr; });
    const Count &sum = totals.completed;
    const qint64 left = totals.notBackedUp;
    // Nothing finished, nothing to report.
    if (sum.count == 0 && sum.bytes == 0)
        return;
    if (left == 0) {
        emit backup_finished(QStringLiteral("all"), sum);
        return;
    }
    // Never "Backup completed" while files the scans found are not on the service.
    log().warn(
        QStringLiteral("Backup finished without %1 files whose names are not valid UTF-8; the log names them")
            .arg(left));
    Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(tr("Some files were not backed up"),
        tr("%1 backed up. %2 file(s) could not be backed up: their names are not valid UTF-8. The log names "
           "them.")
            .arg(sum.toLogString())
            .arg(left),
        {}, Harvo::TrayMessage::Notice));
}

void MountpointManager::uploadProgress(int tag, Count completed, Count total)
{
    Mountpoint *mp = known(tag);
    // A late progress report must not overwrite Deleting or Stopping with Uploading.
    if (!mp || mp->status == Mountpoint::Deleting || mp->status == Mountpoint::Stopping)
        return;
    mp->setCounter(Mountpoint::UploadTotal, total);
    mp->setCounter(Mountpoint::UploadCompleted, completed);
    // A total of 1 or more shows Uploading, even when completed has reached it. With a total of 0
    // the status falls back to Scanning if a scan is recorded, and otherwise to a resting state
    // while the managers run.
    if (total.count >= 1) {
        mp->setStatus(Mountpoint::Uploading);
    } else if (m_scans.isScanning(tag)) {
        mp->setStatus(Mountpoint::Scanning);
    } else if (runningFlag()) {
        if (mp->unscheduled)
            mp->setStatus(Mountpoint::AllGood);
        else if (mp->status != Mountpoint::ScheduleWaiting)
            mp->setStatus(Mountpoint::ScheduleRunning);
    }
}

// The amount is added before the check, so that the upload which ends the backup is part of its
// own report.
void MountpointManager::uploadCompleted(int tag, Count completed)
{
    if (!known(tag))
        return;
    m_tally.addCompleted(tag, completed);
    checkBackupFinished();
}
