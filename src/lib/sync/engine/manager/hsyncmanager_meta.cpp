/*
 * Filters push notifications about shared folders before they are applied. Those for another user,
 * repeats, and share changes outside the sync folder are dropped; an invitation is only announced,
 * and the remaining share changes go to ShareNotices with the queue and the share registry.
 */
#include "manager/hsyncmanager.h"

#include "config/syncdata.h"
#include "eventapi/shareregistry.h"
#include "logger.h"
#include "manager/sharenotices.h"
#include "push/hnotification.h"
#include "session/hsynccontext.h"

// Push notifications about shared folders: which of them this session
// takes; ShareNotices applies them.
namespace HSync {

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));

using N = HNote::HNotification;

// "/docs/plans" gives "plans"; a path ending in a slash gives an empty string.
QString lastPart(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

void HSyncManager::setShareNotifier(ShareNotifier notifier)
{
    ShareNotices::setNotifier(std::move(notifier));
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
    // Stored before the authentication check, so a notification skipped for that reason counts as
    // seen. add_remote_event uses the same field for its own repeat check.
    last_note_uuid = u;
    if (auth_failed)
        return;
    log.trace(QStringLiteral("META %1").arg(n.toString()));

    const int subtype = n.subtype();
    if (subtype == N::InvitedToShare) {
        ShareNotices::notify(5, n.actorName(), lastPart(n.path()));
        return;
    }
    // Relies on the share subtypes lying together between these two values.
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
    ShareNotices(*context, *queue, *context->share_registry, signedInUser(), verbose_log).apply(n);
}

} // namespace HSync
