/*
 * Reads the service's JSON error body into an uploaderror; a body that is not a JSON object still
 * gives an object, with empty texts and code 0, so callers need no null check.
 */
#include "errors/uploaderror.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace hupl {

std::shared_ptr<uploaderror> uploaderror::from_json(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    auto result = std::make_shared<uploaderror>();
    result->message = object.value(QStringLiteral("message")).toString();
    result->x_id = object.value(QStringLiteral("x-id")).toString();
    result->cause = object.value(QStringLiteral("cause")).toString();
    result->code = object.value(QStringLiteral("code")).toInt();
    return result;
}

} // namespace hupl
