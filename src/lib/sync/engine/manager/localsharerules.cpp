/*
 * Settles the local file-system events that touch shared folders. Control enters at apply: a
 * delete is matched against the registry's shares, while any other folder event goes by where the
 * marker file sits, in the folder itself or in one above it. Both marker paths trade the marker
 * for the registry's record and compare the recorded place with the one on disk, which tells a
 * move from a copy. The outcome is a change to the registry, events on the queue, or both; a false
 * result leaves the event to the caller.
 */
#include "manager/localsharerules.h"

#include "config/syncdata.h"
#include "eventapi/sharedfolders.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"
#include "filesystem.h"
#include "logger.h"
#include "session/hsynccontext.h"
#include "textutils.h"

#include <QFileInfo>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));

// Compares file locations, not strings, so two spellings of one existing folder match.
bool samePlace(const QString &a, const QString &b)
{
    return QFileInfo(a) == QFileInfo(b);
}

// Tells only that a marker file exists; whether it names a known share is settled in
// registeredShareOf.
bool hasMarker(const QString &folder)
{
    return QFileInfo(SharedFolder::markerPath(folder)).exists();
}

// The share a folder's marker names, when the registry holds it; the
// registry's record, never the marker's, is what the rules act on. A marker
// that is crafted, broken or names a share this account does not hold is
// foreign: it goes, and the folder syncs as an ordinary one.
SharedFolder registeredShareOf(SharedFolders &shares, const QString &folder)
{
    const SharedFolder marker = SharedFolder::fromMarkerFile(folder);
    const SharedFolder share = marker.isValid() ? shares.shareById(marker.shareId()) : SharedFolder();
    if (!share.isValid()) {
        log.trace(QStringLiteral("Foreign dotfile in %1. Clearing it").arg(folder));
        shares.clearSharedFolderMarkers(folder);
    }
    // An invalid share means the markers have already been cleared, so callers just let the event
    // go on.
    return share;
}
} // namespace

LocalShareRules::LocalShareRules(const hsynccontext &context, SyncEventQueue &queue, SharedFolders &shares)
    : m_context(context)
    , m_queue(queue)
    , m_shares(shares)
{
}

bool LocalShareRules::apply(const std::shared_ptr<Event> &e)
{
    if (!e)
        return false;
    m_shares.restartClock();
    if (e->type == Event::Deleted) {
        QStringList below;
        // The widest case comes first: a deleted folder with shares below it is handled as their
        // parent, even if it is a share itself.
        if (m_shares.sharedFoldersBelow(e->path, &below)) {
            m_shares.sharedParentDeleted(e, below);
            return true;
        }
        if (m_shares.isSharedFolder(e->path)) {
            m_shares.sharedFolderDeleted(e);
            return true;
        }
        if (m_shares.childOfDeletedShare(e->path)) {
            log.trace(QStringLiteral("Matches deleted shared folder...  %1 - ").arg(e->path));
            m_shares.sharedChildDeleted(e->path);
            return true;
        }
        return false;
    }
    // From here on only folders count; a file inside a share is left to the caller.
    if (!e->is_dir)
        return false;
    if (hasMarker(e->path))
        return applyMarkerRules(e);
    return applyAncestorMarkerRules(e);
}

bool LocalShareRules::applyMarkerRules(const std::shared_ptr<Event> &e)
{
    SharedFolders &shares = m_shares;
    const QString path = e->path;
    const SharedFolder share = registeredShareOf(shares, path);
    if (!share.isValid())
        return false;
    const QString recorded = share.localPath();
    // The share stands where the registry has it, so there is nothing to queue.
    if (samePlace(recorded, path))
        return true;

    QString parent;
    if (shares.parentMarkedForDeletion(recorded, &parent)) {
        // With recorded "/s/A/B/Share" and parent "/s/A", below is "/B/Share"; a path
        // "/s/C/B/Share" then gives the new parent "/s/C", and one move of A to C carries the
        // share along. The leading slash keeps "/s/A" from matching a recorded "/s/AB/Share".
        const QString below = recorded.mid(parent.size());
        if (below.startsWith(QLatin1Char('/')) && path.endsWith(below)) {
            const QString newParent = path.left(path.size() - below.size());
            log.trace(QStringLiteral("Starting local move based of parent of shared folder shizzle %1 >> %2")
                          .arg(parent, newParent));
            // The parent was moved, not deleted, so its pending delete is dropped before the move
            // is queued.
            shares.clearPendingDelete(parent);
            if (const auto factory = SyncEventFactory::installed())
                add(factory->localMove(parent, newParent, true));
            return true;
        }
    }

    // A move would have left the recorded place empty. With both present this one is a copy: it
    // loses its marker and goes on as an ordinary folder.
    if (pathExists(recorded) && pathExists(path)) {
        log.trace(QStringLiteral("Copy detected. dotfile etc : %1 %2")
                      .arg(QFileInfo(recorded).absoluteFilePath(), QFileInfo(path).absoluteFilePath()));
        shares.clearSharedFolderMarkers(path);
        return false;
    }

    if (m_queue.hasMoveCovering(path)) {
        log.trace(QStringLiteral("Returning since a parent is already moving... %1").arg(path));
        return true;
    }
    const auto factory = SyncEventFactory::installed();
    QString around;
    // The share now lies inside another one: its old record is cleared, then the clearing and a
    // plain folder add are queued in that order.
    if (shares.findShareAroundPath(path, &around)) {
        log.trace(QStringLiteral("There is a conflict HERE!! %1 %2 --- CLEAR IT").arg(path, around));
        if (!shares.clearShare(share))
            log.error(QStringLiteral("Unable to clear old share %1").arg(share.toString()));
        shares.clearPendingDelete(share.localPath());
        const QString user = m_context.syncdata ? m_context.syncdata->username : QString();
        if (factory) {
            add(factory->clearShare(share, share.isOwner(user)));
            add(factory->localFolderAdded(path));
        }
        shares.clearSharedFolderMarkers(path);
        log.trace(QStringLiteral("Shared folder add detected %1").arg(path));
        return true;
    }
    if (shares.isSharedFolder(path)) {
        log.trace(QStringLiteral("Shared folder add detected %1").arg(path));
        return true;
    }
    QString oldPlace;
    // On failure the event still counts as handled, so the folder is not passed on as a new one.
    if (!shares.beginMove(path, &oldPlace)) {
        log.error(QStringLiteral("Unable to move shared foldr off ADD %1").arg(e->toString()));
        return true;
    }
    log.trace(QStringLiteral("Starting local move %1").arg(path));
    if (factory)
        add(factory->localMove(oldPlace, path, true));
    log.trace(QStringLiteral("Shared folder add detected %1").arg(path));
    return true;
}

// Climbs from the event's parent to just below the sync root and stops at the nearest marker. For
// root "/s" and path "/s/A/B/C" it tests "/s/A/B", then "/s/A".
bool LocalShareRules::applyAncestorMarkerRules(const std::shared_ptr<Event> &e)
{
    SharedFolders &shares = m_shares;
    const QString root = m_context.syncdata ? m_context.syncdata->local : QString();
    QString ancestor = e->path;
    bool found = false;
    while (true) {
        const int slash = ancestor.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        ancestor.truncate(slash);
        if (ancestor.compare(root, Qt::CaseInsensitive) == 0 || ancestor.size() < root.size())
            break;
        if (hasMarker(ancestor)) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    // Asked before the registry lookup, which may clear markers, so a folder already covered by a
    // queued move keeps its own.
    if (m_queue.hasMoveCovering(e->path))
        return true;
    const SharedFolder share = registeredShareOf(shares, ancestor);
    if (!share.isValid())
        return false;
    const QString recorded = share.localPath();
    if (samePlace(recorded, e->path))
        return true;
    if (pathExists(recorded) && pathExists(e->path) && !isSubPath(recorded, e->path)) {
        // A stale copy: its folders sync as ordinary ones, without the marker.
        log.trace(QStringLiteral("Different Copy detected. clear dotfile etc : %1 %2")
                      .arg(QFileInfo(recorded).absoluteFilePath(), QFileInfo(e->path).absoluteFilePath()));
        shares.clearSharedFolderMarkers(ancestor);
    }
    // Even when a stale marker was cleared, the folder itself has yet to be synced by the caller.
    return false;
}

// Takes the factory's result as it comes; a null one queues nothing.
void LocalShareRules::add(SyncEvent *ev)
{
    if (ev)
        m_queue.addEvent(ev);
}

} // namespace HSync
