#include "manager/hsyncmanager.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "filters/hpathblacklist.h"
#include "logger.h"
#include "manager/eventratemeter.h"
#include "manager/transforminterceptor.h"
#include "pipeline/quiethold.h"
#include "session/hsynccontext.h"

#include <QDateTime>
#include <QFileInfo>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));
} // namespace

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

void HSyncManager::confirmTransformRoot(const QString &)
{
    if (queue)
        queue->resetToConfirm(lastConfirmed());
}

void HSyncManager::local_filesystem_event_wrapped(std::shared_ptr<Event> ptr)
{
    if (!ptr || !queue || !context || stopping)
        return;
    // A folder that is not the synced one says nothing of the synced files.
    if (BlockIndex::isSyncRootRefused())
        return;
    const Event &e = *ptr;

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

    if (auth_failed) {
        local_events_missed = true;
        return;
    }

    // The watcher lost changes below this folder (queue overflow, a rename
    // split over two reads): only a comparison with the disk finds them.
    if (e.type == Event::FolderChanged || e.type == Event::MightHaveMoved) {
        log.info(QStringLiteral("Local changes lost below %1. Confirming local state").arg(e.path));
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

    if (movedAfterListing(e)) {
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
    if (e.type == Event::Moved && e.is_dir && running && running->coversPathHook(e.path)
        && running->coversPathPair(e.path, e.new_path))
        return;
    if (e.type == Event::Deleted && running && running->type() == SyncEvent::Upload
        && running->holdsPath(e.path) && !pathExists(e.path))
        running->cancelPath(e.path);
    if (quiet_hold->take(ptr)) {
        log.trace(QStringLiteral("Until it stands still: %1").arg(e.toString()));
        return;
    }
    if ((e.type == Event::Added || e.type == Event::Updated) && !e.is_dir && batchIntoUpload(e))
        return;

    SyncEvent *ev = make_local_event(e);
    if (!ev) {
        log.error(QStringLiteral("Unable to create a local event... %1").arg(e.toString()));
        return;
    }
    if (!ev->isValid()) {
        log.trace(QStringLiteral("Invalid event %1 >> %2").arg(e.toString(), ev->describe()));
        delete ev;
        return;
    }
    queueEvent(ev);
}

// A folder moved into one that had just appeared: the new folder was listed
// with everything in it before the move came through, so the moved folder
// went up as new at its new place, and the service still holds it at the old
// one. Only the old place's removal is left to send. A destination the cache
// knows only because a move of ours has yet to carry it off (a swap through
// a third name) is a move as any other.
bool HSyncManager::movedAfterListing(const Event &e) const
{
    const HSyncFolderCache *cache = context->folder_cache.get();
    return e.type == Event::Moved && e.is_dir && cache && !queue->isConfirming()
        && cache->contains(e.new_path) && cache->contains(e.path) && !pathExists(e.path)
        && QFileInfo(e.new_path).isDir() && !queue->hasMoveFrom(e.new_path);
}

// Bursts of new or changed files join one upload event.
bool HSyncManager::batchIntoUpload(const Event &e)
{
    SyncEvent *running = queue->currentEvent();
    if (running && running->type() == SyncEvent::Upload)
        return running->holdsPath(e.path) || running->addPath(e.path);
    if (SyncEvent *queued = queue->queuedUploadEvent()) {
        queued->addPath(e.path);
        return true;
    }
    return false;
}

bool HSyncManager::should_ignore_local_event(const Event &e, QString &reason)
{
    if (e.path != e.path.normalized(QString::NormalizationForm_C)) {
        reason = QStringLiteral("Ignoring event with invalid normalization of path");
        return true;
    }
    if (e.path == QLatin1String("/")) {
        reason = QStringLiteral("Bad path");
        return true;
    }
    if (queue->isConfirming()) {
        reason = QStringLiteral("Confirming");
        extra_confirm = true;
        return true;
    }
    HIgnoreList *ignore = context->ignore_list.get();
    const auto released = [&](BusyType type) {
        if (ignore && ignore->checkShouldIgnoreAndRelease(e.path, HUuid(), type)) {
            reason = QStringLiteral("checkShouldIgnoreAndRelease");
            return true;
        }
        return false;
    };
    // Whatever stands at a path now, a delete of it we made before owes no echo.
    if (ignore && (e.type == Event::Added || e.type == Event::Updated))
        ignore->pathIsBack(e.path);
    if (ignore && e.type == Event::Moved)
        ignore->pathIsBack(e.new_path);
    if (e.type == Event::Added || e.type == Event::Updated) {
        const auto factory = SyncEventFactory::installed();
        if (factory && BlockIndex::hasBlocks() && factory->matchLocalBlock(1, e.path) == 0)
            return true;
        if (ignore && ignore->isOwnWriteEcho(e.path)) {
            reason = QStringLiteral("own write");
            return true;
        }
        if (e.type == Event::Added && e.is_dir && ignore && ignore->isOwnFolderEcho(e.path)) {
            reason = QStringLiteral("own folder");
            return true;
        }
        if (e.type == Event::Updated && e.is_dir) {
            reason = QStringLiteral("added is dir");
            return true;
        }
        if (!pathExists(e.path)) {
            reason = QStringLiteral("don't exist");
            return true;
        }
        if (queue->currentEventCovers(e.path)) {
            reason = QStringLiteral("is uploading");
            return true;
        }
        if (queue->hasMoveCovering(e.path)) {
            reason = QStringLiteral("is moving");
            return true;
        }
        return false;
    }
    if (e.type == Event::Deleted) {
        if (queue->deleteCovers(e.path)) {
            reason = QStringLiteral("is deleting");
            return true;
        }
        // Our delete's echo only while the path is gone; one that is there
        // again is no delete at all.
        if (pathExists(e.path)) {
            if (ignore)
                ignore->pathIsBack(e.path);
            return false;
        }
        return released(BusyLocalDelete);
    }
    if (e.is_dir) {
        if (QFileInfo(e.path).isSymLink()) {
            reason = QStringLiteral("isSymLink");
            return true;
        }
        // Our own folder rename: the cache cannot tell it once its new name
        // has moved on again (a swap through a third name), the pair can.
        if (e.type == Event::Moved && ignore
            && ignore->checkShouldIgnoreAndReleaseRename(e.path, e.new_path, HUuid())) {
            reason = QStringLiteral("checkShouldIgnoreAndReleaseRename");
            return true;
        }
        const QString folder = e.type == Event::Moved ? e.new_path : e.path;
        if (context->folder_cache && context->folder_cache->contains(folder)) {
            reason = QStringLiteral("foldercache contains");
            return true;
        }
        return false;
    }
    if (e.type == Event::Moved) {
        if (e.path.endsWith(QLatin1String(".harvoboxdownload"))) {
            reason = QStringLiteral("rename is harvoboxdownload");
            return true;
        }
        if (ignore && ignore->checkShouldIgnoreAndReleaseRename(e.path, e.new_path, HUuid())) {
            reason = QStringLiteral("checkShouldIgnoreAndReleaseRename");
            return true;
        }
    }
    return false;
}

SyncEvent *HSyncManager::make_local_event(const Event &e)
{
    const auto factory = SyncEventFactory::installed();
    if (!factory)
        return nullptr;
    switch (e.type) {
    case Event::Added:
        return e.is_dir ? factory->localFolderAdded(e.path) : factory->upload(e.path, false);
    case Event::Updated:
        if (!e.is_dir)
            return factory->upload(e.path, false);
        if (e.path.compare(context->syncdata->local, Qt::CaseInsensitive) == 0)
            return factory->confirmLocalState(HUuid());
        return nullptr;
    case Event::Deleted:
        return factory->localDelete(e.path);
    case Event::Moved: {
        const HPathBlackList *blacklist = context->blacklist.get();
        const auto listed = [&](const QString &path) {
            if (!blacklist)
                return false;
            return e.is_dir ? blacklist->isExplicitlyBlacklisted(path) : blacklist->isBlacklisted(path);
        };
        const bool fromListed = listed(e.path);
        const bool toListed = listed(e.new_path);
        if (fromListed)
            return e.is_dir ? factory->localFolderAdded(e.new_path) : factory->upload(e.new_path, false);
        if (toListed)
            return factory->localDelete(e.path);
        return factory->localMove(e.path, e.new_path, e.is_dir);
    }
    default:
        log.error(QStringLiteral("Invalid local event %1").arg(e.toString()));
        return nullptr;
    }
}

int HSyncManager::block_kind_of(const Event &e)
{
    switch (e.type) {
    case Event::Added:
    case Event::Updated:
    case Event::FolderChanged:
        return e.is_dir ? 4 : 1;
    case Event::Deleted:
        return 0;
    case Event::Moved:
        return e.is_dir ? 2 : 3;
    default:
        return 4;
    }
}

} // namespace HSync
