#include "manager/hsyncmanager.h"

#include "config/syncdata.h"
#include "eventapi/shareregistry.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"
#include "logger.h"
#include "push/hnotification.h"
#include "session/hsynccontext.h"

// Push notifications about shared folders: the session's share registry is
// brought in line and the local copy follows by sync events.
namespace HSync {

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));

using N = HNote::HNotification;

HSyncManager::ShareNotifier &shareNotifierSlot()
{
    static HSyncManager::ShareNotifier notifier;
    return notifier;
}

void notify(int kind, const QString &first, const QString &second)
{
    if (const HSyncManager::ShareNotifier &notifier = shareNotifierSlot())
        notifier(kind, first, second);
}

QString lastPart(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

void HSyncManager::setShareNotifier(ShareNotifier notifier)
{
    shareNotifierSlot() = std::move(notifier);
}

void HSyncManager::add_meta_event(HNote::HNotification &n)
{
    if (!context || !queue || stopping)
        return;
    const HUuid u = n.uuid();
    if (u.isNull())
        return;
    if (isForAnotherUser(n)) {
        log.warn(QStringLiteral("Ignoring notification for another user: %1").arg(n.toString()));
        return;
    }
    if (u == last_note_uuid)
        return;
    last_note_uuid = u;
    if (auth_failed)
        return;
    log.trace(QStringLiteral("META %1").arg(n.toString()));

    const int subtype = n.subtype();
    if (subtype == N::InvitedToShare) {
        notify(5, n.actorName(), lastPart(n.path()));
        return;
    }
    if (subtype < N::ShareInitiated || subtype > N::ShareUnshared) {
        log.trace(QStringLiteral("Unhandled meta event %1").arg(n.toString()));
        return;
    }
    // Every share change names a folder of this account's sync folder; the
    // local path and the events derive from it.
    if (!context->syncdata->pathMap().containsRemote(n.path())) {
        log.warn(QStringLiteral("Refused share notification outside the sync folder: %1").arg(n.toString()));
        return;
    }
    if (!context->share_registry) {
        log.warn(QStringLiteral("No shared-folder registry for %1").arg(n.toString()));
        return;
    }
    switch (subtype) {
    case N::ShareUnshared:
        metaUnshared(n);
        break;
    case N::ShareInitiated:
        metaShareInitiated(n);
        break;
    case N::ShareUserLeft:
        metaUserLeft(n);
        break;
    case N::ShareInviteAccepted:
        metaInviteAccepted(n);
        break;
    case N::ShareUserRemoved:
        metaMemberRemoved(n);
        break;
    default:
        break;
    }
}

void HSyncManager::metaUnshared(const HNote::HNotification &n)
{
    ShareRegistry &shares = *context->share_registry;
    if (!shares.isSharedFolder(n.path())) {
        log.warn(
            QStringLiteral("Folder could not be unshared as it is not already unshared %1").arg(n.path()));
        return;
    }
    const SharedFolder share = shares.shareInfo(n.path());
    const QString me = signedInUser();
    if (!shares.clearShare(share)) {
        log.error(QStringLiteral("Unable to clear shared folder as owner %1").arg(share.toString()));
        return;
    }
    if (share.owner() == me) {
        if (verbose_log)
            log.trace(QStringLiteral("Folder was unshared! %2 - %1 - %3==%4")
                          .arg(share.toString(), n.toString(), me, share.owner()));
        notify(4, n.actorName(), share.name());
        return;
    }
    if (const auto factory = SyncEventFactory::installed())
        queueEvent(factory->remoteDelete(n.uuid(), n.path()));
    notify(7, n.actorName(), share.name());
}

void HSyncManager::metaShareInitiated(const HNote::HNotification &n)
{
    ShareRegistry &shares = *context->share_registry;
    if (shares.isSharedFolder(n.path())) {
        if (verbose_log)
            log.trace(QStringLiteral("Folder share init %1 returned ok").arg(n.path()));
        return;
    }
    const SharedFolder share(n.meta().value(QStringLiteral("SHAREID")), context->localPathFor(n.path()),
        n.path(), n.user(), QStringList());
    if (!shares.addSharedFolder(share)) {
        log.error(QStringLiteral("Unable to add share after init from other device %1").arg(n.path()));
        return;
    }
    if (verbose_log)
        log.trace(QStringLiteral("Added shared folder after init from other device %1").arg(n.path()));
}

// This user's membership of the share ended: the registry forgets it and
// the local copy goes.
void HSyncManager::metaLeftShare(
    const HNote::HNotification &n, const SharedFolder &share, const char *clearing)
{
    if (verbose_log && queue->hasDownloadCovering(share.localPath()))
        log.trace(QString::fromLatin1(clearing).arg(share.localPath()));
    if (const auto factory = SyncEventFactory::installed())
        queueEvent(factory->remoteDelete(n.uuid(), n.path()));
    notify(7, n.actorName(), share.name());
}

void HSyncManager::metaUserLeft(const HNote::HNotification &n)
{
    ShareRegistry &shares = *context->share_registry;
    const QString me = signedInUser();
    if (verbose_log)
        log.trace(QStringLiteral("Got user left %1").arg(n.toString()));
    const bool shared = shares.isSharedFolder(n.path());
    if (shared && n.actor() == me) {
        if (verbose_log)
            log.trace(QStringLiteral("You left the shared folder %1").arg(n.path()));
        const SharedFolder share = shares.shareInfo(n.path());
        if (!shares.removeRemoteShare(n.path())) {
            log.error(QStringLiteral("Unable to leave shared folder %1").arg(n.path()));
            return;
        }
        metaLeftShare(n, share, "1Clearing downloads affected by left share %1");
    } else if (shared) {
        if (verbose_log)
            log.trace(QStringLiteral("User %2 left folder %1").arg(n.path(), n.actor()));
        SharedFolder share = shares.shareInfo(n.path());
        share.removeMember(n.actor());
        if (!shares.updateSharedFolder(share)) {
            log.error(QStringLiteral("Unable to update shared folder after removing user"));
            return;
        }
        if (share.owner() == me)
            notify(3, n.actorName(), share.name());
    } else if (n.actor() == me) {
        log.trace(QStringLiteral("Leaving shared folder %1 confirmed").arg(n.path()));
    } else {
        log.error(QStringLiteral("Unable to remove member from shared folder as the folder is not shared. "
                                 "Should probably refresh our local shares against the server...."));
    }
}

void HSyncManager::metaInviteAccepted(const HNote::HNotification &n)
{
    ShareRegistry &shares = *context->share_registry;
    const QString me = signedInUser();
    log.trace(QStringLiteral("Invite accepted: %1").arg(n.toString()));
    if (shares.isSharedFolder(n.path())) {
        SharedFolder share = shares.shareInfo(n.path());
        if (share.isMember(n.actor())) {
            log.error(QStringLiteral("Unable to add member to shared folder %2. Already a member %1")
                          .arg(n.actor(), n.path()));
            if (verbose_log) {
                for (const QString &member : share.members())
                    log.trace(QStringLiteral("Listing members %1").arg(member));
            }
            return;
        }
        share.addMember(n.actor());
        if (!shares.updateSharedFolder(share)) {
            log.error(QStringLiteral("Unable to update shared folder %2 after adding member %1")
                          .arg(n.actor(), n.path()));
            return;
        }
        if (verbose_log)
            log.trace(QStringLiteral("User %2 was added to the shared folder %1").arg(n.path(), n.actor()));
        notify(2, n.actorName(), share.name());
        return;
    }
    if (n.actor() != me) {
        log.error(QStringLiteral("Unable to add member to shared folder as the folder is not shared. Should "
                                 "probably refresh our local shares against the server...."));
        return;
    }
    if (verbose_log)
        log.trace(QStringLiteral("New share for you %1").arg(n.path()));
    const QHash<QString, QString> meta = n.meta();
    const SharedFolder share(meta.value(QStringLiteral("SHAREID")), context->localPathFor(n.path()), n.path(),
        meta.value(QStringLiteral("owner")),
        meta.value(QStringLiteral("members")).split(QLatin1Char(','), Qt::SkipEmptyParts));
    if (!shares.addSharedFolder(share)) {
        log.error(QStringLiteral("Unable to add folder shared with you"));
        return;
    }
    if (verbose_log)
        log.trace(QStringLiteral("Queing download of folder %1 shared with you").arg(n.path()));
    if (const auto factory = SyncEventFactory::installed())
        queueEvent(factory->restore(n.uuid(), n.path()));
    notify(6, n.actorName(), share.name());
}

void HSyncManager::metaMemberRemoved(const HNote::HNotification &n)
{
    ShareRegistry &shares = *context->share_registry;
    SharedFolder share = shares.shareInfo(n.path());
    if (n.actor() == signedInUser()) {
        if (verbose_log)
            log.trace(QStringLiteral("You left the shared folder %1").arg(n.path()));
        if (!shares.removeRemoteShare(n.path())) {
            log.error(QStringLiteral("Unable to leave shared folder %1").arg(n.path()));
            return;
        }
        metaLeftShare(n, share, "Clearing downloads affected by left share %1");
    } else if (share.isMember(n.actor())) {
        share.removeMember(n.actor());
        log.trace(QStringLiteral("Removed member %1 from %2").arg(n.actor(), share.localPath()));
        if (!shares.updateSharedFolder(share))
            log.error(QStringLiteral("Unable to remove member %1 from %2").arg(n.actor(), share.localPath()));
    } else {
        log.error(QStringLiteral("You should not have received this event. ...... %1 - %2")
                      .arg(n.toString(), share.toString()));
    }
}

} // namespace HSync
