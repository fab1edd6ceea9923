/*
 * Turns file system events into sync events. An event first passes the transform interceptor, then
 * a chain of checks that may drop it, hold it back, fold it into a running upload or replace it
 * with a confirmation; what is left becomes a queued event. The order of the checks matters, and
 * held events re-enter the chain from its top. Where single events cannot be trusted to tell the
 * whole change, the code asks for a local confirmation instead.
 */
#include "manager/hsyncmanager.h"

#include "blocks/blockindex.h"
#include "eventapi/sharedfolders.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"
#include "filesystem.h"
#include "logger.h"
#include "manager/eventratemeter.h"
#include "manager/localeventrules.h"
#include "manager/localsharerules.h"
#include "manager/transforminterceptor.h"
#include "pipeline/quiethold.h"
#include "session/hsynccontext.h"

#include <QDateTime>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));
} // namespace

// Events the interceptor releases go through the chain before the current one, which keeps their
// order. When a transform root needs attention the whole state is confirmed, so the remaining
// released events and the current one are dropped.
void HSyncManager::local_filesystem_event(std::shared_ptr<Event> e)
{
    if (!e)
        return;
    if (e->type == Event::FolderNeedsAttention) {
        log.trace(
            QStringLiteral("Transform 1 is probably resolved and we must confirm the state of the transform "
                           "root: %1")
                .arg(e->path));
        confirmTransformRoot(e->path);
        return;
    }
    if (!interceptor) {
        local_filesystem_event_wrapped(std::move(e));
        return;
    }
    const bool held = interceptor->process(*e);
    for (const std::shared_ptr<Event> &released : interceptor->takeReleased()) {
        if (released->type == Event::FolderNeedsAttention) {
            log.trace(QStringLiteral("Transform 2 is probably resolved and we must confirm the state of the "
                                     "transform root: %1")
                          .arg(e->path));
            confirmTransformRoot(e->path);
            return;
        }
        local_filesystem_event_wrapped(released);
    }
    if (held)
        log.trace(QStringLiteral("intercepted : %1").arg(e->toString()));
    else
        local_filesystem_event_wrapped(std::move(e));
}

// The path is not used: the queue as a whole goes back to a confirmation from the last confirmed
// uuid.
void HSyncManager::confirmTransformRoot(const QString &)
{
    if (queue)
        queue->resetToConfirm(lastConfirmed());
}

// Also entered again by released quiet events and by the delete made from a late move, so those
// meet every check afresh and count in the rate meter once more.
void HSyncManager::local_filesystem_event_wrapped(std::shared_ptr<Event> ptr)
{
    if (!ptr || !queue || !context || stopping)
        return;
    // A folder that is not the synced one says nothing of the synced files.
    if (BlockIndex::isSyncRootRefused())
        return;
    const Event &e = *ptr;

    // Above the limit, one scan is queued as a safety net and the event still goes on. During a
    // burst the queued scan keeps further ones from being added.
    const double rate = rate_meter->record(QDateTime::currentSecsSinceEpoch());
    if (rate > RateLimit && !queue->hasQueuedLocalConfirm()) {
        queueLocalConfirm(HUuid());
        log.info(QStringLiteral("Event speed @ %1 exceeded supported speed 150. Queueing full scan")
                     .arg(qint64(rate)));
    }
    log.trace(QStringLiteral("LOCAL %1").arg(e.toString()));

    // Shared folders first: their deletes are held back and their markers
    // tell a move from a copy.
    if (apply_share_rules(ptr))
        return;

    // The matcher gets the event's own path: the source of a move, else the
    // path. An empty path matches nothing.
    const QString blockPath = e.path;
    const auto factory = SyncEventFactory::installed();
    if (factory && BlockIndex::hasBlocks() && !blockPath.isEmpty()) {
        const int kind = block_kind_of(e);
        // Verdict 0 drops the event, 1 lets it go on only if matchModify agrees, and any other
        // value leaves it untouched.
        switch (factory->matchLocalBlock(kind, blockPath)) {
        case 0:
            log.trace(QStringLiteral("Event blocked %1").arg(e.toString()));
            return;
        case 1:
            if (!factory->matchModify(kind, e.path, e.new_path)) {
                log.trace(QStringLiteral("Discarding %1").arg(e.toString()));
                return;
            }
            log.trace(QStringLiteral("proceeding with event after modify %1").arg(e.toString()));
            break;
        default:
            break;
        }
    }

    // No event is queued without valid authentication. The flag makes tokenArrived queue one local
    // confirmation in place of what was dropped; events already consumed above do not set it.
    if (auth_failed) {
        local_events_missed = true;
        return;
    }

    // The watcher lost changes below this folder (queue overflow, a rename
    // split over two reads): only a comparison with the disk finds them.
    if (e.type == Event::FolderChanged || e.type == Event::MightHaveMoved) {
        log.info(QStringLiteral("Local changes lost below %1. Confirming local state").arg(e.path));
        // A running confirmation may already have read this folder, so another is asked for after
        // it. Otherwise one queued local confirmation covers any number of such losses.
        if (queue->isConfirming())
            extra_confirm = true;
        else if (!queue->hasQueuedLocalConfirm())
            queueLocalConfirm(HUuid());
        return;
    }

    // A file still being written goes up once it stands still; an event of
    // another kind lets its path's held one go first.
    if (!quiet_hold)
        quiet_hold = std::make_unique<QuietHold>(
            [this](const std::shared_ptr<Event> &held) { local_filesystem_event_wrapped(held); });
    if (e.type == Event::Deleted || e.type == Event::Moved)
        quiet_hold->releaseAt(e.path, e.is_dir);

    // The new place is already uploaded, so only the old path remains to be removed. The move is
    // replayed as a delete through the whole chain.
    if (localRules().movedAfterListing(e)) {
        log.info(QStringLiteral("%1 went up as new at %2; its old place goes").arg(e.path, e.new_path));
        local_filesystem_event_wrapped(make_event(Event::Deleted, e.path, true));
        return;
    }

    QString reason;
    if (should_ignore_local_event(e, reason)) {
        log.trace(QStringLiteral("Ignoring %2 > %1").arg(e.toString(), reason));
        return;
    }

    SyncEvent *running = queue->currentEvent();
    // A folder move is dropped when the running event covers both its source and the pair of
    // source and target.
    if (e.type == Event::Moved && e.is_dir && running && running->coversPathHook(e.path)
        && running->coversPathPair(e.path, e.new_path))
        return;
    // The running upload gives up the path only if it is still missing: a file deleted and created
    // again at once stays in the upload. The delete itself continues down the chain.
    if (e.type == Event::Deleted && running && running->type() == SyncEvent::Upload
        && running->holdsPath(e.path) && !pathExists(e.path))
        running->cancelPath(e.path);
    // Comes after the ignore rules, so an ignored event is never held. A held one returns through
    // the callback given to quiet_hold.
    if (quiet_hold->take(ptr)) {
        log.trace(QStringLiteral("Until it stands still: %1").arg(e.toString()));
        return;
    }
    // A new or changed file that fits into an upload needs no event of its own.
    if ((e.type == Event::Added || e.type == Event::Updated) && !e.is_dir && localRules().batchIntoUpload(e))
        return;

    SyncEvent *ev = make_local_event(e);
    if (!ev) {
        log.error(QStringLiteral("Unable to create a local event... %1").arg(e.toString()));
        return;
    }
    // The event has not been given to the queue yet, so it must be deleted here.
    if (!ev->isValid()) {
        log.trace(QStringLiteral("Invalid event %1 >> %2").arg(e.toString(), ev->describe()));
        delete ev;
        return;
    }
    queueEvent(ev);
}

// True means the share rules consumed the event. Without a share manager the answer is false, and
// shared folders are treated as ordinary ones.
bool HSyncManager::apply_share_rules(const std::shared_ptr<Event> &e)
{
    SharedFolders *shares = context ? context->shared_folders.get() : nullptr;
    if (!shares || !queue)
        return false;
    return LocalShareRules(*context, *queue, *shares).apply(e);
}

// Dereferences context and queue, so callers must have checked both, as the event chain does at
// its start. The same holds for the methods that go through it.
LocalEventRules HSyncManager::localRules() const
{
    return LocalEventRules(*context, *queue);
}

// Everything but Keep drops the event. One dropped because of a running confirmation also sets
// extra_confirm, so that succeededEvent queues a local check for it.
bool HSyncManager::should_ignore_local_event(const Event &e, QString &reason)
{
    const LocalEventRules::Verdict verdict = localRules().ignoreVerdict(e, reason);
    if (verdict == LocalEventRules::DropWhileConfirming)
        extra_confirm = true;
    return verdict != LocalEventRules::Keep;
}

SyncEvent *HSyncManager::make_local_event(const Event &e)
{
    return localRules().makeEvent(e);
}

int HSyncManager::block_kind_of(const Event &e)
{
    return LocalEventRules::blockKindOf(e);
}

} // namespace HSync
