/*
 * Reads the service's JSON answer into a shared record without reporting errors: a body that does
 * not parse gives an empty object, and with it empty strings and zeros.
 */
#include "records/allocation.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace hupl {

std::shared_ptr<allocation> allocation::from_json(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    auto result = std::make_shared<allocation>();
    result->name = object.value(QStringLiteral("name")).toString();
    result->path = object.value(QStringLiteral("path")).toString();
    result->state = object.value(QStringLiteral("state")).toString();
    result->upload_url = object.value(QStringLiteral("upload_url")).toString();
    // A missing number gives 0, not the -1 the field starts with.
    result->bytes = qint64(object.value(QStringLiteral("bytes")).toDouble());
    result->resume_pos = qint64(object.value(QStringLiteral("resume_pos")).toDouble());
    return result;
}

} // namespace hupl
