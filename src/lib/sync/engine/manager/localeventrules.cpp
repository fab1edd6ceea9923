#include "manager/localeventrules.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "filters/hpathblacklist.h"
#include "logger.h"
#include "session/hsynccontext.h"

#include <QFileInfo>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));

LocalEventRules::Verdict dropFor(QString &reason, const QString &why)
{
    reason = why;
    return LocalEventRules::Drop;
}
} // namespace

LocalEventRules::LocalEventRules(const hsynccontext &context, SyncEventQueue &queue)
    : m_context(context)
    , m_queue(queue)
{
}

LocalEventRules::Verdict LocalEventRules::ignoreVerdict(const Event &e, QString &reason) const
{
    if (e.path != e.path.normalized(QString::NormalizationForm_C))
        return dropFor(reason, QStringLiteral("Ignoring event with invalid normalization of path"));
    if (e.path == QLatin1String("/"))
        return dropFor(reason, QStringLiteral("Bad path"));
    if (m_queue.isConfirming()) {
        reason = QStringLiteral("Confirming");
        return DropWhileConfirming;
    }
    // Whatever stands at a path now, a delete of it we made before owes no echo.
    if (HIgnoreList *ignore = m_context.ignore_list.get()) {
        if (e.type == Event::Added || e.type == Event::Updated)
            ignore->pathIsBack(e.path);
        if (e.type == Event::Moved)
            ignore->pathIsBack(e.new_path);
    }
    if (e.type == Event::Added || e.type == Event::Updated)
        return changeVerdict(e, reason);
    if (e.type == Event::Deleted)
        return deleteVerdict(e, reason);
    if (e.is_dir)
        return folderVerdict(e, reason);
    if (e.type == Event::Moved) {
        if (e.path.endsWith(QLatin1String(".harvoboxdownload")))
            return dropFor(reason, QStringLiteral("rename is harvoboxdownload"));
        HIgnoreList *ignore = m_context.ignore_list.get();
        if (ignore && ignore->checkShouldIgnoreAndReleaseRename(e.path, e.new_path, HUuid()))
            return dropFor(reason, QStringLiteral("checkShouldIgnoreAndReleaseRename"));
    }
    return Keep;
}

LocalEventRules::Verdict LocalEventRules::changeVerdict(const Event &e, QString &reason) const
{
    HIgnoreList *ignore = m_context.ignore_list.get();
    const auto factory = SyncEventFactory::installed();
    if (factory && BlockIndex::hasBlocks() && factory->matchLocalBlock(1, e.path) == 0)
        return Drop;
    if (ignore && ignore->isOwnWriteEcho(e.path))
        return dropFor(reason, QStringLiteral("own write"));
    if (e.type == Event::Added && e.is_dir && ignore && ignore->isOwnFolderEcho(e.path))
        return dropFor(reason, QStringLiteral("own folder"));
    if (e.type == Event::Updated && e.is_dir)
        return dropFor(reason, QStringLiteral("added is dir"));
    if (!pathExists(e.path))
        return dropFor(reason, QStringLiteral("don't exist"));
    if (m_queue.currentEventCovers(e.path))
        return dropFor(reason, QStringLiteral("is uploading"));
    if (m_queue.hasMoveCovering(e.path))
        return dropFor(reason, QStringLiteral("is moving"));
    return Keep;
}

LocalEventRules::Verdict LocalEventRules::deleteVerdict(const Event &e, QString &reason) const
{
    if (m_queue.deleteCovers(e.path))
        return dropFor(reason, QStringLiteral("is deleting"));
    HIgnoreList *ignore = m_context.ignore_list.get();
    // Our delete's echo only while the path is gone; one that is there
    // again is no delete at all.
    if (pathExists(e.path)) {
        if (ignore)
            ignore->pathIsBack(e.path);
        return Keep;
    }
    if (ignore && ignore->checkShouldIgnoreAndRelease(e.path, HUuid(), BusyLocalDelete))
        return dropFor(reason, QStringLiteral("checkShouldIgnoreAndRelease"));
    return Keep;
}

LocalEventRules::Verdict LocalEventRules::folderVerdict(const Event &e, QString &reason) const
{
    if (QFileInfo(e.path).isSymLink())
        return dropFor(reason, QStringLiteral("isSymLink"));
    // Our own folder rename: the cache cannot tell it once its new name
    // has moved on again (a swap through a third name), the pair can.
    HIgnoreList *ignore = m_context.ignore_list.get();
    if (e.type == Event::Moved && ignore
        && ignore->checkShouldIgnoreAndReleaseRename(e.path, e.new_path, HUuid()))
        return dropFor(reason, QStringLiteral("checkShouldIgnoreAndReleaseRename"));
    const QString folder = e.type == Event::Moved ? e.new_path : e.path;
    if (m_context.folder_cache && m_context.folder_cache->contains(folder))
        return dropFor(reason, QStringLiteral("foldercache contains"));
    return Keep;
}

SyncEvent *LocalEventRules::makeEvent(const Event &e) const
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
        if (e.path.compare(m_context.syncdata->local, Qt::CaseInsensitive) == 0)
            return factory->confirmLocalState(HUuid());
        return nullptr;
    case Event::Deleted:
        return factory->localDelete(e.path);
    case Event::Moved: {
        const HPathBlackList *blacklist = m_context.blacklist.get();
        const auto listed = [&](const QString &path) {
            if (!blacklist)
                return false;
            return e.is_dir ? blacklist->isExplicitlyBlacklisted(path) : blacklist->isBlacklisted(path);
        };
        if (listed(e.path))
            return e.is_dir ? factory->localFolderAdded(e.new_path) : factory->upload(e.new_path, false);
        if (listed(e.new_path))
            return factory->localDelete(e.path);
        return factory->localMove(e.path, e.new_path, e.is_dir);
    }
    default:
        log.error(QStringLiteral("Invalid local event %1").arg(e.toString()));
        return nullptr;
    }
}

int LocalEventRules::blockKindOf(const Event &e)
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

// A folder moved into one that had just appeared: the new folder was listed
// with everything in it before the move came through, so the moved folder
// went up as new at its new place, and the service still holds it at the old
// one. Only the old place's removal is left to send. A destination the cache
// knows only because a move of ours has yet to carry it off (a swap through
// a third name) is a move as any other.
bool LocalEventRules::movedAfterListing(const Event &e) const
{
    const HSyncFolderCache *cache = m_context.folder_cache.get();
    return e.type == Event::Moved && e.is_dir && cache && !m_queue.isConfirming()
        && cache->contains(e.new_path) && cache->contains(e.path) && !pathExists(e.path)
        && QFileInfo(e.new_path).isDir() && !m_queue.hasMoveFrom(e.new_path);
}

// Bursts of new or changed files join one upload event.
bool LocalEventRules::batchIntoUpload(const Event &e) const
{
    SyncEvent *running = m_queue.currentEvent();
    if (running && running->type() == SyncEvent::Upload)
        return running->holdsPath(e.path) || running->addPath(e.path);
    if (SyncEvent *queued = m_queue.queuedUploadEvent()) {
        queued->addPath(e.path);
        return true;
    }
    return false;
}

} // namespace HSync
