/*
 * Builds the JSON body that worker::push() posts and worker::notify() logs: the user's id on top,
 * the desktop attributes in a nested object.
 */
#include "attributedata.h"

#include "timeutils.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace intercom {

QByteArray data::toJson(qint64 now) const
{
    // One instant serves both time fields, so they cannot differ; a negative now, not only -1,
    // means the clock.
    const qint64 seen = now < 0 ? currentTimeSecs() : now;
    const QJsonObject custom {
        { QStringLiteral("desktop_last_seen_at"), seen },
        { QStringLiteral("desktop_version"), desktop_version },
        { QStringLiteral("desktop_os"), desktop_os },
        { QStringLiteral("desktop_update_channel"), desktop_update_channel },
    };
    const QJsonObject object {
        { QStringLiteral("user_id"), user_id },
        { QStringLiteral("last_request_at"), seen },
        { QStringLiteral("custom_attributes"), custom },
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace intercom
