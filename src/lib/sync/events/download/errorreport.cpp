/*
 * Writes an error report as indented JSON; additional text shows only as a key with value 0,
 * without its wording.
 */
#include "download/errorreport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace HSync {

QByteArray ErrorReport::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("message"), message);
    if (!additional.isEmpty())
        object.insert(QStringLiteral("additional"), 0);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace HSync
