/*
 * Turns a notice into the title and sentence the user reads. Both functions work from the notice
 * alone and test for share notices first, so title and text agree on the category; what is left is
 * a finished backup or sync activity, worded by kind, priority and file count.
 */
#include "notificationtranslator.h"

#include "sizeutils.h"
#include "whitelabel.h"

QString NotificationTranslator::title(const notifications::notification &notice)
{
    if (notice.isShare())
        return tr("Shared folders");
    if (notice.kind() == notifications::notification::BackupCompleted)
        return tr("Backup completed");
    return WhiteLabel::instance()->productName();
}

QString NotificationTranslator::message(const notifications::notification &notice)
{
    using N = notifications::notification;
    if (notice.isShare()) {
        const QString who = notice.first();
        const QString folder = notice.second();
        switch (notice.kind()) {
        case N::MemberJoined:
            // The two-value form of arg fills both places in one pass, so a name that itself
            // contains %2 is shown as it is.
            return tr("%1 joined the shared folder %2").arg(who, folder);
        case N::MemberLeft:
            return tr("%1 left your shared folder %2").arg(who, folder);
        case N::ShareEnded:
            return tr("The folder %1 is no longer shared").arg(folder);
        case N::InvitationSent:
            return tr("An invitation to the shared folder %1 was sent").arg(folder);
        case N::SharedWithYou:
            return tr("%1 shared the folder %2 with you. It is being downloaded").arg(who, folder);
        case N::NoLongerShared:
            return tr(
                "The folder %1 is no longer shared with you. Its copy on this computer is being removed")
                .arg(folder);
        default:
            return tr("The shared folder %1 changed").arg(folder);
        }
    }
    // From here on %n takes the number of files and lets a loaded translation choose its plural
    // form. Only the backup text also uses the byte total.
    const Count count = notice.count();
    if (notice.kind() == N::BackupCompleted)
        return tr("%n file(s) backed up (%1)", nullptr, count.count).arg(formatBytes(count.bytes));
    if (notice.kind() == N::SyncUploaded)
        return tr("%n file(s) uploaded from the sync folder", nullptr, count.count);
    if (notice.priority() == 1)
        return tr("%n file(s) removed from the sync folder", nullptr, count.count);
    return tr("%n file(s) updated in the sync folder", nullptr, count.count);
}
