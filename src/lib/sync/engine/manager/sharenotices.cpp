/*
 * Each notification is sent by its subtype to one handler, which changes the share registry first
 * and goes on to sync events and notices when that has succeeded; a refused change is logged and
 * ends the handling. Whether this user is the actor or the share's owner decides between editing
 * the member list, fetching the folder and removing the local copy. Handlers work on a copy of the
 * share's record, taken before the registry entry goes, because the notice and the log still need
 * its name and path.
 */
#include "manager/sharenotices.h"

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

// One notifier serves the whole process, not one per ShareNotices object. Being a local static it
// is made at first use, so setNotifier() can be called during static initialisation too.
ShareNotices::Notifier &notifierSlot()
{
    static ShareNotices::Notifier notifier;
    return notifier;
}

} // namespace

void ShareNotices::setNotifier(Notifier notifier)
{
    notifierSlot() = std::move(notifier);
}

void ShareNotices::notify(int kind, const QString &first, const QString &second)
{
    // With no notifier installed the notice is dropped; calling an empty std::function would
    // throw.
    if (const Notifier &notifier = notifierSlot())
        notifier(kind, first, second);
}

ShareNotices::ShareNotices(const hsynccontext &context, SyncEventQueue &queue, ShareRegistry &shares,
    const QString &me, bool verbose)
    : m_context(context)
    , m_queue(queue)
    , m_shares(shares)
    , m_me(me)
    , m_verbose(verbose)
{
}

void ShareNotices::apply(const HNote::HNotification &n)
{
    switch (n.subtype()) {
    case N::ShareUnshared:
        unshared(n);
        break;
    case N::ShareInitiated:
        initiated(n);
        break;
    case N::ShareUserLeft:
        userLeft(n);
        break;
    case N::ShareInviteAccepted:
        inviteAccepted(n);
        break;
    case N::ShareUserRemoved:
        memberRemoved(n);
        break;
    // Other subtypes are ignored without a log line.
    default:
        break;
    }
}

void ShareNotices::add(SyncEvent *ev)
{
    // A factory may return null for an event it does not make; nothing is queued then.
    if (ev)
        m_queue.addEvent(ev);
}

// Ends a share for everybody. The owner keeps the local folder and gets notice 4; for any other
// user the folder is queued for removal and notice 7 follows.
void ShareNotices::unshared(const HNote::HNotification &n)
{
    ShareRegistry &shares = m_shares;
    if (!shares.isSharedFolder(n.path())) {
        log.warn(
            QStringLiteral("Folder could not be unshared as it is not already unshared %1").arg(n.path()));
        return;
    }
    // Copied before clearShare(), since owner and name are still needed once the registry has
    // dropped the entry.
    const SharedFolder share = shares.shareInfo(n.path());
    const QString &me = m_me;
    if (!shares.clearShare(share)) {
        log.error(QStringLiteral("Unable to clear shared folder as owner %1").arg(share.toString()));
        return;
    }
    if (share.owner() == me) {
        if (m_verbose)
            log.trace(QStringLiteral("Folder was unshared! %2 - %1 - %3==%4")
                          .arg(share.toString(), n.toString(), me, share.owner()));
        notify(4, n.actorName(), share.name());
        return;
    }
    // Without an installed factory no event is queued, yet the registry change stands and the
    // notice below is still sent.
    if (const auto factory = SyncEventFactory::installed())
        add(factory->remoteDelete(n.uuid(), n.path()));
    notify(7, n.actorName(), share.name());
}

// Registers a share that was started on another device. The registry alone changes: no sync event
// is queued and no notice is sent.
void ShareNotices::initiated(const HNote::HNotification &n)
{
    ShareRegistry &shares = m_shares;
    // A repeated notification, or one for a share this session already registered, ends here, so
    // the existing entry with its members is not replaced by the memberless one built below.
    if (shares.isSharedFolder(n.path())) {
        if (m_verbose)
            log.trace(QStringLiteral("Folder share init %1 returned ok").arg(n.path()));
        return;
    }
    // The notification's user becomes the owner, and the member list starts empty;
    // inviteAccepted() fills it as people join.
    const SharedFolder share(n.meta().value(QStringLiteral("SHAREID")), m_context.localPathFor(n.path()),
        n.path(), n.user(), QStringList());
    if (!shares.addSharedFolder(share)) {
        log.error(QStringLiteral("Unable to add share after init from other device %1").arg(n.path()));
        return;
    }
    if (m_verbose)
        log.trace(QStringLiteral("Added shared folder after init from other device %1").arg(n.path()));
}

// This user's membership of the share ended: the registry forgets it and
// the local copy goes.
void ShareNotices::leftShare(const HNote::HNotification &n, const SharedFolder &share, const char *clearing)
{
    // Runs after the caller has taken the share out of the registry, which is why the share is
    // passed in rather than looked up by path.
    if (m_verbose && m_queue.hasDownloadCovering(share.localPath()))
        log.trace(QString::fromLatin1(clearing).arg(share.localPath()));
    if (const auto factory = SyncEventFactory::installed())
        add(factory->remoteDelete(n.uuid(), n.path()));
    notify(7, n.actorName(), share.name());
}

// Four cases follow from two questions: is the folder still registered as shared, and is the actor
// this user. The actor is the one who left.
void ShareNotices::userLeft(const HNote::HNotification &n)
{
    ShareRegistry &shares = m_shares;
    const QString &me = m_me;
    if (m_verbose)
        log.trace(QStringLiteral("Got user left %1").arg(n.toString()));
    const bool shared = shares.isSharedFolder(n.path());
    if (shared && n.actor() == me) {
        if (m_verbose)
            log.trace(QStringLiteral("You left the shared folder %1").arg(n.path()));
        // The copy outlives the registry entry, and leftShare() reads the local path and name from
        // it.
        const SharedFolder share = shares.shareInfo(n.path());
        if (!shares.removeRemoteShare(n.path())) {
            log.error(QStringLiteral("Unable to leave shared folder %1").arg(n.path()));
            return;
        }
        leftShare(n, share, "1Clearing downloads affected by left share %1");
    } else if (shared) {
        if (m_verbose)
            log.trace(QStringLiteral("User %2 left folder %1").arg(n.path(), n.actor()));
        SharedFolder share = shares.shareInfo(n.path());
        // This changes the local copy alone; the registry learns of it through
        // updateSharedFolder().
        share.removeMember(n.actor());
        if (!shares.updateSharedFolder(share)) {
            log.error(QStringLiteral("Unable to update shared folder after removing user"));
            return;
        }
        // Other members' registries are updated as well, but notice 3 goes to the owner alone.
        if (share.owner() == me)
            notify(3, n.actorName(), share.name());
    } else if (n.actor() == me) {
        // The registry no longer has the share, so there is nothing left to undo; the notification
        // just confirms the leaving.
        log.trace(QStringLiteral("Leaving shared folder %1 confirmed").arg(n.path()));
    } else {
        log.error(QStringLiteral("Unable to remove member from shared folder as the folder is not shared. "
                                 "Should probably refresh our local shares against the server...."));
    }
}

// Two different events arrive here: somebody joined a share already registered, or this user
// joined one that is new to the session.
void ShareNotices::inviteAccepted(const HNote::HNotification &n)
{
    ShareRegistry &shares = m_shares;
    const QString &me = m_me;
    log.trace(QStringLiteral("Invite accepted: %1").arg(n.toString()));
    if (shares.isSharedFolder(n.path())) {
        SharedFolder share = shares.shareInfo(n.path());
        // A duplicate notification stops here, so no member is added twice and notice 2 is not
        // repeated.
        if (share.isMember(n.actor())) {
            log.error(QStringLiteral("Unable to add member to shared folder %2. Already a member %1")
                          .arg(n.actor(), n.path()));
            if (m_verbose) {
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
        if (m_verbose)
            log.trace(QStringLiteral("User %2 was added to the shared folder %1").arg(n.path(), n.actor()));
        notify(2, n.actorName(), share.name());
        return;
    }
    if (n.actor() != me) {
        log.error(QStringLiteral("Unable to add member to shared folder as the folder is not shared. Should "
                                 "probably refresh our local shares against the server...."));
        return;
    }
    if (m_verbose)
        log.trace(QStringLiteral("New share for you %1").arg(n.path()));
    const QHash<QString, QString> meta = n.meta();
    // Owner and members come from the notification's metadata. Empty parts are skipped: "a,,b"
    // gives two members, and a missing value gives none rather than one empty name.
    const SharedFolder share(meta.value(QStringLiteral("SHAREID")), m_context.localPathFor(n.path()),
        n.path(), meta.value(QStringLiteral("owner")),
        meta.value(QStringLiteral("members")).split(QLatin1Char(','), Qt::SkipEmptyParts));
    if (!shares.addSharedFolder(share)) {
        log.error(QStringLiteral("Unable to add folder shared with you"));
        return;
    }
    if (m_verbose)
        log.trace(QStringLiteral("Queing download of folder %1 shared with you").arg(n.path()));
    // The folder's content is requested after the share is registered, so a failed registration
    // queues no download.
    if (const auto factory = SyncEventFactory::installed())
        add(factory->restore(n.uuid(), n.path()));
    notify(6, n.actorName(), share.name());
}

// Here the actor is the member who was removed, not the one who did the removing. This user's own
// removal ends as leaving does; another member's is taken from the list without a notice.
void ShareNotices::memberRemoved(const HNote::HNotification &n)
{
    ShareRegistry &shares = m_shares;
    // Read before any removal, because leftShare() needs the record after the entry is gone.
    SharedFolder share = shares.shareInfo(n.path());
    if (n.actor() == m_me) {
        if (m_verbose)
            log.trace(QStringLiteral("You left the shared folder %1").arg(n.path()));
        if (!shares.removeRemoteShare(n.path())) {
            log.error(QStringLiteral("Unable to leave shared folder %1").arg(n.path()));
            return;
        }
        leftShare(n, share, "Clearing downloads affected by left share %1");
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
