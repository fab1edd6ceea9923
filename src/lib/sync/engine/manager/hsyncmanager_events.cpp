/*
 * Moves the sync from one event to the next. A valid subscription queues the first confirmation;
 * finished events come back through eventCompleted, which advances lastConfirmed() and then
 * continues with the queue, retries or waits. Failed confirmations are tried again by a timer with
 * a back-off, and authentication failures wait for a token. Activities pile up across events and
 * are reported once the queue has drained and stayed idle for a while. The flags auth_failed,
 * extra_confirm and local_events_missed are shared with the handling of local events, which sets
 * them when a change has to be looked for later.
 */
#include "manager/hsyncmanager.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "logger.h"
#include "manager/activitydigest.h"
#include "manager/tokenwait.h"
#include "session/hsynccontext.h"

#include <QTimer>
#include <QTimerEvent>
#include <QVector>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));

// A function-local static, built on first use and shared by all managers in the process, so
// setting a notifier on one replaces it for the others too.
HSyncManager::ActivityNotifier &notifierSlot()
{
    static HSyncManager::ActivityNotifier notifier;
    return notifier;
}

// Strictly newer by the millisecond time in the uuid. Two uuids of the same millisecond are not
// newer than each other, so the second does not advance the mark.
bool newer(const HUuid &a, const HUuid &b)
{
    return uuidTimeMs(a) > uuidTimeMs(b);
}
} // namespace

void HSyncManager::setActivityNotifier(ActivityNotifier notifier)
{
    notifierSlot() = std::move(notifier);
}

// Takes ownership of the event. Null is accepted, so callers can pass on a factory's result
// unchecked, and without a queue the event is deleted here rather than leaked.
void HSyncManager::queueEvent(SyncEvent *ev)
{
    if (!ev)
        return;
    if (!queue) {
        delete ev;
        return;
    }
    queue->addEvent(ev);
}

// Without an installed factory nothing is queued, and the caller is not told.
void HSyncManager::queueFullConfirm(const HUuid &uuid)
{
    if (const auto factory = SyncEventFactory::installed())
        queueEvent(factory->confirmState(uuid));
}

void HSyncManager::queueLocalConfirm(const HUuid &uuid)
{
    if (const auto factory = SyncEventFactory::installed())
        queueEvent(factory->confirmLocalState(uuid));
}

void HSyncManager::subscribed_ok(std::shared_ptr<HNote::subscription> sub)
{
    const HUuid u = sub ? HUuid(sub->uuid) : HUuid();
    log.trace(QStringLiteral("subscription arrived @ %1").arg(u.toString()));
    if (u.isNull()) {
        log.warn(QStringLiteral("subscription is invalid. attempting retry"));
        return;
    }
    if (!context || stopping || !context->syncdata)
        return;
    // With the root gone, a confirmation would compare the remote state with a folder that is not
    // there. Returning here also leaves the block index without its resume() call.
    if (!pathExists(context->syncdata->local)) {
        log.warn(QStringLiteral("Ignoring start as root is missing : %1").arg(context->syncdata->local));
        return;
    }
    log.trace(QStringLiteral("Started sync @ %1").arg(u.toString()));
    // The last confirmed uuid picks the cheapest sufficient check: null means nothing was
    // confirmed yet and needs the full state, the same uuid needs only a look at the disk, and a
    // different one needs the full state again.
    const HUuid last = lastConfirmed();
    if (last.isNull()) {
        log.trace(QStringLiteral("Started in creating state... Loading new initial download"));
        queueFullConfirm(u);
    } else if (u == last) {
        log.debug(QStringLiteral("No remote changes. Checking local state"));
        queueLocalConfirm(u);
    } else {
        log.debug(QStringLiteral("Possible remote changes. Full state check"));
        queueFullConfirm(u);
    }
    BlockIndex::resume();
}

// Takes over the finished event and frees it with deleteLater on both ways out. While stopping,
// the result is neither recorded nor followed up.
void HSyncManager::eventCompleted(HSync::SyncEvent *ev)
{
    if (!ev)
        return;
    if (stopping) {
        log.trace(QStringLiteral("sync can finally stop"));
        stopping = false;
        // Freed after the queue's signal has returned.
        ev->deleteLater();
        // The exchange empties stop_callback before finishStop runs, so the same callback cannot
        // be used for a second stop.
        finishStop(std::exchange(stop_callback, {}));
        return;
    }
    // Only a successful event of remote origin moves the mark, and only forward: with the mark at
    // time 200, an event of time 150 leaves it alone. This comes before succeededEvent, which
    // compares against the new mark.
    if (ev->succeeded() && !ev->isLocalOrigin() && !ev->uuid().isNull() && newer(ev->uuid(), lastConfirmed()))
        setLastConfirmed(ev->uuid());

    if (ev->succeeded())
        succeededEvent(ev);
    else
        failedEvent(ev);
    ev->deleteLater();
}

void HSyncManager::failedEvent(SyncEvent *ev)
{
    log.trace(QStringLiteral("Failed %1").arg(ev->describe()));
    // An authentication failure says nothing about the event's own work, so the handling by type
    // is skipped. No further event is started here; tokenArrived sets the queue going again.
    if (ev->authFailed()) {
        log.error(QStringLiteral("\n\n AUTH ERR \n\n"));
        auth_failed = true;
        awaitToken();
        return;
    }
    switch (ev->type()) {
    case SyncEvent::Upload:
        activities.append(ev->activities());
        break;
    case SyncEvent::Download: {
        // A retry path means that this one file can be fetched by a restore. Otherwise the queue
        // goes back to a confirmation from the last confirmed uuid, and the collected activities
        // are dropped.
        const QString remote = ev->restoreRetryPath();
        if (!remote.isEmpty()) {
            log.trace(QStringLiteral("Requeued download as restore %1").arg(remote));
            if (const auto factory = SyncEventFactory::installed())
                queueEvent(factory->restore(ev->uuid(), remote));
        } else {
            log.trace(QStringLiteral("Unable to continue after failed download. Launching confirm"));
            activities.clear();
            queue->resetToConfirm(lastConfirmed());
        }
        break;
    }
    case SyncEvent::ConfirmState:
        activities.clear();
        if (BlockIndex::isSyncRootRefused()) {
            // Nothing may run on a root that is not there; looking again is cheap.
            log.warn(QStringLiteral("Sync root refused.. looking again in 10s"));
            // Resetting first keeps this wait at the start of the back-off however often the root
            // is refused. The return skips the push at the end, so no queued event is started from
            // here.
            restart_backoff.reset();
            armRestart();
            return;
        }
        // Being offline does not count as a failed confirmation, but both cases draw their wait
        // from the same back-off.
        if (ev->error().code() == Error::ConnectionError) {
            log.warn(QStringLiteral("Possibly offline.. scheduling pause for 10s"));
        } else {
            ++confirm_failures;
            log.trace(
                QStringLiteral("%1 failed confirms.. scheduling restart int 10s").arg(confirm_failures));
        }
        armRestart();
        break;
    // A failed local check falls back to the full one, for the same uuid.
    case SyncEvent::ConfirmLocalState:
        activities.clear();
        queueFullConfirm(ev->uuid());
        break;
    default:
        activities.clear();
        queue->resetToConfirm(lastConfirmed());
        break;
    }
    if (queue->hasQueuedEvents() && !queue->isBusy()) {
        // The failure itself was logged; going on with the queue is the normal way on.
        log.info(QStringLiteral("Redundant push event called. Investigate please"));
        queue->pushNextEvent();
    }
}

// Activities are collected after each success, but the steps after the queue check run only when
// nothing more is queued. Any success clears the failure count; the back-off is reset only by a
// full confirmation.
void HSyncManager::succeededEvent(SyncEvent *ev)
{
    confirm_failures = 0;
    if (ev->type() == SyncEvent::ConfirmState)
        restart_backoff.reset();
    activities.append(ev->activities());
    if (queue->hasQueuedEvents()) {
        queue->pushNextEvent();
        return;
    }
    if (context && context->ignore_list) {
        // Once the queue is empty, a uuid released by the ignore list may also advance the mark,
        // under the same rule that it never goes back.
        const HUuid released = context->ignore_list->newestReleasedUuid();
        if (!released.isNull() && newer(released, lastConfirmed()))
            setLastConfirmed(released);
    }
    // A local change arrived while a confirmation ran and may have been missed by it. The flag is
    // cleared before queueing so that it asks for one more check, not an endless row; the report
    // and the saving of folder states wait for that check's success.
    if (extra_confirm) {
        log.trace(QStringLiteral("Extra confirm :  %1").arg(ev->uuid().toString()));
        extra_confirm = false;
        queueLocalConfirm(ev->uuid());
        return;
    }
    // Events may start again before this fires, so handleBlocksOnTimeout checks for a busy queue
    // itself. If several of these timers are pending, the first to find the queue idle takes the
    // whole list.
    QTimer::singleShot(scaled(BlocksTimeoutMs), this, &HSyncManager::handleBlocksOnTimeout);
    if (ev->type() != SyncEvent::Empty)
        log.info(QStringLiteral("Ok & Waiting %1")
                     .arg((ev->uuid().isNull() ? lastConfirmed() : ev->uuid()).toString()));
    if (context && context->folder_cache)
        context->folder_cache->saveFolderStates();
    BlockIndex::refreshState();
}

// One restart timer at a time; the back-off says how long it waits.
void HSyncManager::armRestart()
{
    // The value -1 means no timer. Qt timers repeat, so an old one left running would keep firing
    // under an id that timerEvent no longer recognises.
    if (restart_timer != -1)
        killTimer(restart_timer);
    restart_timer = startTimer(scaled(restart_backoff.take()), Qt::CoarseTimer);
}

// The wait object is built on the first failure and used again for later ones.
void HSyncManager::awaitToken()
{
    if (!token_wait)
        token_wait = std::make_unique<TokenWait>([this] { tokenArrived(); });
    token_wait->start(scaled(TokenRetryMs));
}

// Local events that came during the authentication failure were dropped, not stored. One local
// confirmation stands in for all of them, unless one is already queued.
void HSyncManager::tokenArrived()
{
    if (!context || stopping)
        return;
    auth_failed = false;
    if (local_events_missed) {
        local_events_missed = false;
        if (!queue->hasQueuedLocalConfirm())
            queueLocalConfirm(HUuid());
    }
    if (queue->hasQueuedEvents() && !queue->isBusy())
        queue->pushNextEvent();
}

void HSyncManager::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == restart_timer) {
        // Killing the repeating timer makes it fire once. The id goes back to -1 so that
        // armRestart does not later kill an id that Qt may have given to another timer.
        killTimer(restart_timer);
        restart_timer = -1;
        log.trace(QStringLiteral("Restarting?"));
        queueFullConfirm(lastConfirmed());
    }
}

void HSyncManager::setWorking(bool b)
{
    log.trace(QStringLiteral("setWorking %1").arg(b ? QStringLiteral("true") : QStringLiteral("false")));
    emit sync_working(b);
}

void HSyncManager::reupload_please(std::vector<QPair<QString, QString>> files)
{
    const auto factory = SyncEventFactory::installed();
    for (const auto &pair : files) {
        log.trace(QStringLiteral("Resetting : %1 %2").arg(pair.first, pair.second));
        if (factory)
            queueEvent(factory->upload(pair.second, true));
    }
}

void HSyncManager::retry_blocks_requested()
{
    const bool has = BlockIndex::hasBlocks();
    log.trace(
        QStringLiteral("retry_block_requested %1").arg(has ? QStringLiteral("Y") : QStringLiteral("N")));
    if (has)
        BlockIndex::retryUploadsNow();
}

void HSyncManager::TryBlockedUpload(QStringList paths)
{
    const auto factory = SyncEventFactory::installed();
    if (factory && !paths.isEmpty())
        tryBlocked(factory->blockedUpload(paths), "Delaying block upload. pipe is not ready");
}

void HSyncManager::TryBlockedDownload(QVector<SyncManagerMessage::SyncFile> files)
{
    const auto factory = SyncEventFactory::installed();
    if (factory && !files.isEmpty())
        tryBlocked(factory->blockedDownload(files), "Delaying block download. pipe is not ready");
}

// A retry offered while an event runs is dropped; the index offers it again.
void HSyncManager::tryBlocked(SyncEvent *ev, const char *delayed)
{
    if (!ev)
        return;
    // Blocked transfers run only on an idle queue with an accepted root. In the other cases the
    // event never reaches the queue, so it is freed here.
    if (!queue || queue->isBusy() || BlockIndex::isSyncRootRefused()) {
        log.trace(QString::fromLatin1(delayed));
        BlockIndex::resetOngoing();
        ev->deleteLater();
        return;
    }
    if (ev->type() == SyncEvent::Upload)
        log.trace(QStringLiteral("Attempting blocked uploads"));
    queueEvent(ev);
}

void HSyncManager::filesystemDisappeared(QString path)
{
    log.warn(QStringLiteral("File system disappeared for path %1").arg(path));
}

void HSyncManager::filesystemReappeared(QString path)
{
    if (BlockIndex::hasMissingRootBlocks()) {
        BlockIndex::refreshState();
        log.warn(QStringLiteral("File system is back for path %1. Will fix %2 blocks")
                     .arg(path)
                     .arg(BlockIndex::missingRootBlockCount()));
    } else {
        log.trace(QStringLiteral("File system is back"));
    }
}

void HSyncManager::handleBlocksOnTimeout()
{
    if (!queue || queue->isBusy())
        return;
    const ActivityNotifier &notify = notifierSlot();
    // The list is digested and cleared before the notifier is called, so a notifier that leads
    // back here cannot report the same activities twice. It is cleared without a notifier too,
    // which keeps it from growing.
    const QVector<SyncActivity> told = activityDigest(activities);
    activities.clear();
    if (notify) {
        for (const SyncActivity &activity : qAsConst(told))
            notify(activity);
    }
}

// The subscription serves only the log line and may be null; the confirmation starts from the last
// confirmed uuid.
void HSyncManager::shouldConfirm(std::shared_ptr<HNote::subscription> sub)
{
    log.trace(QStringLiteral("Starting confirm event as requested due to new last %1 != %2")
                  .arg(sub ? sub->uuid.toString() : QString(), lastConfirmed().toString()));
    queueFullConfirm(lastConfirmed());
}

} // namespace HSync
