#include "manager/hsyncmanager.h"

#include "blocks/blockindex.h"
#include "config/syncdata.h"
#include "eventapi/synceventqueue.h"
#include "logger.h"
#include "manager/remoteeventrouter.h"
#include "push/hnotification.h"
#include "session/hsynccontext.h"

#include <QFileInfo>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));
} // namespace

RemoteEventRouter HSyncManager::remoteRouter() const
{
    return RemoteEventRouter(*context, *queue, *name_filter, verbose_log);
}

QString HSyncManager::signedInUser() const
{
    return context && context->syncdata ? context->syncdata->username : QString();
}

bool HSyncManager::isNonSyncEvent(const HNote::HNotification &n) const
{
    return RemoteEventRouter::isNonSyncEvent(n);
}

// The service pushes one account's changes to that account's clients; a
// notification that names another user is not ours to act on.
bool HSyncManager::isForAnotherUser(const HNote::HNotification &n) const
{
    return n.user() != signedInUser();
}

void HSyncManager::add_remote_event(HNote::HNotification &n)
{
    log.info(QStringLiteral("Got %1").arg(n.toString()));
    if (!context || !queue || stopping)
        return;
    // Not applied to a folder that is not the synced one; the full
    // confirmation after its return catches up.
    if (BlockIndex::isSyncRootRefused()) {
        log.debug(QStringLiteral("Sync root refused, not applying %1").arg(n.toString()));
        return;
    }
    // Gone while sync runs (renamed away, its drive unmounted): nothing is
    // applied, and the confirmation looks for it again until it is back.
    if (context->syncdata && !QFileInfo(context->syncdata->local).isDir()) {
        const QString root = context->syncdata->local;
        BlockIndex::syncRootRefused(root, QStringLiteral("The sync folder %1 is missing").arg(root));
        log.debug(QStringLiteral("Sync root missing, not applying %1").arg(n.toString()));
        if (!queue->isConfirming())
            queueFullConfirm(lastConfirmed());
        return;
    }
    if (isNonSyncEvent(n)) {
        log.trace(QStringLiteral("Ignoring non sync event : %1").arg(n.toString()));
        return;
    }
    if (isForAnotherUser(n)) {
        log.warn(QStringLiteral("Ignoring notification for another user: %1").arg(n.toString()));
        return;
    }
    const HUuid u = n.uuid();
    if (u.isNull() || u == last_note_uuid)
        return;
    last_note_uuid = u;
    RemoteEventRouter router = remoteRouter();
    // After the repeat check: a redelivered notification asks the service
    // for no second rename.
    if (router.requestNameFix(n, auth_failed))
        return;
    if (router.refusedLanding(n))
        return;

    router.attachShare(n);
    if (router.blockedByRemoteBlocks(n)) {
        log.trace(QStringLiteral("Discarding %1").arg(n.toString()));
        if (!auth_failed)
            router.queueEmpty(u, true);
        return;
    }
    if (auth_failed)
        return;
    HUuid filtered;
    if (router.filterRemoteEvent(n, filtered)) {
        log.debug(QStringLiteral("ignoring : %1").arg(n.toString()));
        router.queueEmpty(filtered, true);
        return;
    }
    const QString root = context->syncdata->remote;
    if (n.path().size() < root.size()) {
        router.queueEmpty(u, false);
        return;
    }
    if (!n.isMove() && !n.isCopy() && !context->syncdata->pathMap().containsRemote(n.path())) {
        log.trace(QStringLiteral("Outside the sync folder: %1").arg(n.toString()));
        router.queueEmpty(u, false);
        return;
    }
    router.queueRemoteEvent(n);
}

bool HSyncManager::filterRemoteEvent(const HNote::HNotification &n, HUuid &uuid)
{
    return remoteRouter().filterRemoteEvent(n, uuid);
}

bool HSyncManager::matchUnrepresentableName(const HNote::HNotification &n)
{
    return remoteRouter().matchUnrepresentableName(n);
}

void HSyncManager::attachShare(HNote::HNotification &n) const
{
    if (context && queue)
        remoteRouter().attachShare(n);
}

} // namespace HSync
