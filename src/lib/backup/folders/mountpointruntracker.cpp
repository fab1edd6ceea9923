/*
 * Keeps folder ids in m_starting, m_running and m_stopping and moves them as acknowledgements come
 * in. A start or stop enters a record with both acknowledgements false and publishes the command
 * through the owner; the acknowledge methods tick them off, and the one that completes the record
 * moves the folder on. A stopping folder stays in m_running until its stop is complete, so
 * isRunning and isStopping can both be true. The owner's own m_stopping flag decides whether an
 * emptied set means "all started" or "finish the stop".
 */
#include "mountpointruntracker.h"

#include "logger.h"
#include "message.h"
#include "mountpointmanager.h"
#include "mountpointmessage.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPM"));
    return logger;
}

} // namespace

bool MountpointRunTracker::Acks::complete() const
{
    for (bool ack : acks) {
        if (!ack)
            return false;
    }
    return true;
}

MountpointRunTracker::MountpointRunTracker(MountpointManager *owner)
    : m_owner(owner)
    , m_completion([] {})
{
}

void MountpointRunTracker::startAll(const QList<Mountpoint *> &folders)
{
    QList<Mountpoint> copies;
    for (Mountpoint *folder : folders) {
        // A folder already starting keeps the acknowledgements it has; a new record would set them
        // back to false and wait for them again.
        if (m_starting.contains(folder->id)) {
            log().warn(QStringLiteral("Unable to start. already starting [%1] %2")
                           .arg(folder->id)
                           .arg(folder->name));
        } else {
            Acks acks;
            acks.id = folder->id;
            acks.name = folder->name;
            m_starting.insert(folder->id, acks);
        }
        copies.append(*folder);
    }
    m_owner->publishMessage(new MountpointMessage(copies));
    for (Mountpoint *folder : folders)
        folder->setStatus(Mountpoint::QueuedForScan);
    if (m_starting.size() == 1)
        m_owner->armStartWatchdog();
}

bool MountpointRunTracker::startFolder(Mountpoint *folder)
{
    if (m_starting.contains(folder->id)) {
        log().warn(QStringLiteral("cannot send start for already starting mp: [%1]%2")
                       .arg(folder->id)
                       .arg(folder->name));
        return false;
    }
    // Presence as the worker's probe last found it: nothing here looks at the disk.
    if (!folder->present) {
        log().warn(QStringLiteral("Unable to start when root is unavailiable [%1]%2")
                       .arg(folder->id)
                       .arg(folder->name));
        return false;
    }
    if (m_running.contains(folder->id)) {
        log().warn(
            QStringLiteral("cannot send start for active mp: [%1]%2").arg(folder->id).arg(folder->name));
        return false;
    }
    Acks acks;
    acks.id = folder->id;
    acks.name = folder->name;
    // Entered before publishing, so that an acknowledgement arriving while publishMessage runs
    // finds its record; acknowledgeStart turns away an id that is not in m_starting.
    m_starting.insert(folder->id, acks);
    m_owner->publishMessage(new MountpointMessage(MountpointMessage::Start, *folder, false));
    folder->setStatus(Mountpoint::QueuedForScan);
    m_owner->armStartWatchdog();
    return true;
}

// Both stop methods pass through here, so a stop needs a running folder with no stop under way;
// what only names the request in the log.
bool MountpointRunTracker::mayStop(const Mountpoint *folder, const char *what) const
{
    if (m_stopping.contains(folder->id)) {
        log().warn(QStringLiteral("cannot send stop for already stopping mp: [%1]%2")
                       .arg(folder->id)
                       .arg(folder->name));
        return false;
    }
    if (!m_running.contains(folder->id)) {
        log().warn(QStringLiteral("cannot send %1 for non-active mp: [%2]%3")
                       .arg(QLatin1String(what))
                       .arg(folder->id)
                       .arg(folder->name));
        return false;
    }
    return true;
}

bool MountpointRunTracker::stopFolder(const Mountpoint *folder)
{
    if (!mayStop(folder, "stop"))
        return false;
    Acks acks;
    acks.id = folder->id;
    acks.name = folder->name;
    m_stopping.insert(folder->id, acks);
    m_owner->publishMessage(new MountpointMessage(MountpointMessage::Stop, *folder, m_shutdown));
    if (m_stopping.size() == 1)
        m_owner->armStopWatchdog();
    return true;
}

bool MountpointRunTracker::stopFolderThen(const Mountpoint *folder, std::function<void()> action)
{
    // Checked before the action is stored, so that a refused stop leaves no action behind to run
    // after some later stop. stopFolder repeats the check with the same result.
    if (!mayStop(folder, "stopfn"))
        return false;
    m_afterStop.insert(folder->id, std::move(action));
    return stopFolder(folder);
}

void MountpointRunTracker::whenStopped(int id, std::function<void()> action)
{
    if (m_stopping.contains(id))
        m_afterStop.insert(id, std::move(action));
    else
        action();
}

bool MountpointRunTracker::acknowledgeStart(int type, int id)
{
    auto it = m_starting.find(id);
    if (it == m_starting.end())
        return false;
    // A type that is not awaited changes nothing, yet the call still returns true because the
    // folder is starting. With ScanAck in and NetworkAck out the record stays incomplete.
    if (it->acks.contains(type))
        it->acks[type] = true;
    if (it->complete()) {
        // Moved to m_running before the owner is told, so that folderStarted already sees the
        // folder as running. The iterator is not valid after the erase.
        m_starting.erase(it);
        m_running.insert(id);
        m_owner->folderStarted(id);
    }
    // Reached with an empty set only when the last pending start has completed. The completion
    // runs before the engines are told to resume, and none of this happens while the owner is
    // stopping.
    if (m_starting.isEmpty() && !m_owner->m_stopping) {
        m_owner->m_stopped = false;
        emit m_owner->startedManagers();
        runCompletion();
        m_owner->publishMessage(new MountpointMessage(MountpointMessage::ResumeEngines, -1));
    }
    return true;
}

bool MountpointRunTracker::acknowledgeStop(int type, int id)
{
    auto it = m_stopping.find(id);
    if (it == m_stopping.end())
        return false;
    if (it->acks.contains(type))
        it->acks[type] = true;
    if (it->complete()) {
        m_stopping.erase(it);
        m_running.remove(id);
        // take gives an empty function when no action is stored. The folder is already out of both
        // sets, so the action may start it again, and it runs once.
        if (auto action = m_afterStop.take(id))
            action();
    }
    // The owner's stop ends only when no folder is running or starting; a folder still waiting for
    // a stop acknowledgement counts as running.
    if (m_running.isEmpty() && m_owner->m_stopping && m_starting.isEmpty())
        m_owner->finishStop();
    return true;
}

void MountpointRunTracker::runCompletion()
{
    // Moved out before the call, so the action runs once and may set a new completion without
    // having it overwritten. The member gets an empty lambda because a moved-from function has no
    // specified content.
    std::function<void()> action = std::move(m_completion);
    m_completion = [] {};
    if (action)
        action();
}

// Forgets the folders without running their after-stop actions; the completion and the shutdown
// flag stay as they are.
void MountpointRunTracker::reset()
{
    m_starting.clear();
    m_stopping.clear();
    m_running.clear();
    m_afterStop.clear();
}

QStringList MountpointRunTracker::missingStarts() const
{
    QStringList lines;
    for (const Acks &acks : m_starting) {
        for (auto it = acks.acks.cbegin(); it != acks.acks.cend(); ++it) {
            if (!it.value())
                lines << QStringLiteral("Not started owner: %1 -- %2")
                             .arg(managerMessageTypeName(Message::Type(it.key())))
                             .arg(acks.id);
        }
    }
    return lines;
}

QStringList MountpointRunTracker::missingStops() const
{
    QStringList lines;
    for (const Acks &acks : m_stopping) {
        for (auto it = acks.acks.cbegin(); it != acks.acks.cend(); ++it) {
            if (!it.value())
                lines << QStringLiteral("Not stopped[%1] owner: %2 -- %3")
                             .arg(acks.id)
                             .arg(managerMessageTypeName(Message::Type(it.key())))
                             .arg(it.value());
        }
    }
    return lines;
}
