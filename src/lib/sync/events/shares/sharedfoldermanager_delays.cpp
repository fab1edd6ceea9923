/*
 * Holds deletes of shared folders, of their parents and of their children for holdMs, so that a
 * move can be told from a real delete. Each kind has its own table and timer: the first entry
 * starts the timer, and the tick that empties the table stops it. When a delete falls due, its
 * shares are removed and the event is handed on through DelayedEvent. clearPendingDelete()
 * withdraws a parent delete early.
 */
#include "shares/sharedfoldermanager.h"

#include "logger.h"
#include "textutils.h"

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("SFM"));
} // namespace

void SharedFolderManager::startIdle(QTimer &timer)
{
    // Starting a running QTimer begins its interval again, so a steady stream of deletes would
    // keep pushing the tick back.
    if (!timer.isActive())
        timer.start();
}

void SharedFolderManager::sharedFolderDeleted(std::shared_ptr<Event> event)
{
    if (!event)
        return;
    log.trace(QStringLiteral("Shared folder %1 was deleted. Start ticker!").arg(event->path));
    // The event is moved away here, so its path has to be logged before.
    m_deleteQueue.push_back({ std::move(event), m_monotonic.elapsed() });
    startIdle(m_deleteTimer);
}

void SharedFolderManager::sharedParentDeleted(std::shared_ptr<Event> event, const QStringList &sharePaths)
{
    if (!event)
        return;
    log.trace(QStringLiteral("Parent %1 of %2 shared folders was deleted. Startt ticker!")
                  .arg(event->path)
                  .arg(sharePaths.size()));
    // A wider delete replaces the narrower ones: with /sync/a/b held, a delete of /sync/a leaves
    // one entry, and one event will be sent.
    for (auto it = m_parentDeletes.begin(); it != m_parentDeletes.end();) {
        if (isSubPath(event->path, it.key())) {
            log.trace(QStringLiteral("Clearing delete of %1 based on %2").arg(it.key(), event->path));
            it = m_parentDeletes.erase(it);
        } else {
            ++it;
        }
    }
    ParentDelete entry;
    entry.started.start();
    entry.path = event->path;
    entry.event = event;
    entry.sharePaths = sharePaths;
    m_parentDeletes.insert(event->path, entry);
    startIdle(m_parentDeleteTimer);
}

void SharedFolderManager::sharedChildDeleted(const QString &path)
{
    log.trace(
        QStringLiteral("Child of shared folder was deleted. Starting wait timer for path : %1").arg(path));
    SubShareDelete entry;
    entry.path = path;
    entry.started.start();
    m_subShareDeletes.insert(path, entry);
    startIdle(m_subShareDeleteTimer);
}

bool SharedFolderManager::parentMarkedForDeletion(const QString &path, QString *parent) const
{
    for (auto it = m_parentDeletes.constBegin(); it != m_parentDeletes.constEnd(); ++it) {
        if (isSubPath(it.key(), path)) {
            if (parent)
                *parent = it.key();
            log.trace(QStringLiteral("Parent of %1 is already marked for deletion - %2").arg(it.key(), path));
            return true;
        }
    }
    return false;
}

// Matches the exact path only: clearing /sync/a/b leaves a held /sync/a in place.
void SharedFolderManager::clearPendingDelete(const QString &path)
{
    m_parentDeletes.remove(path);
    if (m_parentDeletes.isEmpty())
        m_parentDeleteTimer.stop();
}

void SharedFolderManager::timeout_delayed_deletes()
{
    const qint64 now = m_monotonic.elapsed();
    std::vector<DelayedDelete> due;
    std::vector<DelayedDelete> waiting;
    // The comparison is strict: with a hold of 2000 ms, an entry queued at 5000 still waits at
    // 7000 and is due at the first tick after that.
    for (DelayedDelete &entry : m_deleteQueue)
        (entry.queuedAt + m_delays.holdMs < now ? due : waiting).push_back(std::move(entry));
    // The queue is settled before any signal goes out, so a receiver may hold a new delete
    // meanwhile, and the check at the end then keeps the timer running.
    m_deleteQueue = std::move(waiting);
    for (const DelayedDelete &entry : due) {
        // No share left under the path: the folder moved and took it along.
        if (removeShare(entry.event->path)) {
            log.trace(QStringLiteral("Emitting delayed event : %1").arg(entry.event->toString()));
            emit DelayedEvent(entry.event);
        }
    }
    if (m_deleteQueue.empty())
        m_deleteTimer.stop();
}

void SharedFolderManager::timeout_delayed_parent_deletes()
{
    QList<ParentDelete> due;
    for (auto it = m_parentDeletes.begin(); it != m_parentDeletes.end();) {
        if (it->started.elapsed() > m_delays.holdMs) {
            due.append(*it);
            it = m_parentDeletes.erase(it);
        } else {
            ++it;
        }
    }
    // Unlike a single held delete, the parent's event is sent whether or not its shares were still
    // registered, because the parent folder itself is gone.
    for (const ParentDelete &entry : due) {
        log.trace(QStringLiteral("Timeout mParentDeleteTimer %1").arg(entry.path));
        for (const QString &share : entry.sharePaths)
            removeShare(share);
        emit DelayedEvent(entry.event);
    }
    if (m_parentDeletes.isEmpty())
        m_parentDeleteTimer.stop();
}

// These entries simply run out; no share is removed and no event is sent.
void SharedFolderManager::timeout_delayed_subshare_deletes()
{
    for (auto it = m_subShareDeletes.begin(); it != m_subShareDeletes.end();) {
        if (it->started.elapsed() > m_delays.holdMs) {
            log.trace(QStringLiteral("Timeout mPendingSubShareDeleteTimer %1").arg(it.key()));
            it = m_subShareDeletes.erase(it);
        } else {
            ++it;
        }
    }
    if (m_subShareDeletes.isEmpty())
        m_subShareDeleteTimer.stop();
}

} // namespace HSync
