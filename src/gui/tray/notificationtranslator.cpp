#include "notificationtranslator.h"

#include "sizeutils.h"
#include "whitelabel.h"

QString NotificationTranslator::title(const notifications::notification &notice)
{
    if (notice.kind() == notifications::notification::BackupCompleted)
        return tr("Backup completed");
    return WhiteLabel::instance()->productName();
}

QString NotificationTranslator::message(const notifications::notification &notice)
{
    const Count count = notice.count();
    if (notice.kind() == notifications::notification::BackupCompleted)
        return tr("%n file(s) backed up (%1)", nullptr, count.count).arg(formatBytes(count.bytes));
    return tr("%n file(s)", nullptr, count.count);
}
