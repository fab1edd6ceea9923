/*
 * Answers two POST endpoints, validates each request and records the outcome for a test to read
 * back. handle() picks the endpoint by path, runs checkCommon() and then the check of that
 * endpoint, and stores either the parsed body or the reason for refusal. The checks return an
 * empty string for success and otherwise the first rule broken. m_mutex guards the three recorded
 * lists, so the getters can run while requests come in, and they hand out copies.
 */
#include "faketelemetryhandler.h"

#include <QJsonDocument>
#include <QMutexLocker>

namespace {

const QString BatchPath = QStringLiteral("/stats/batch/desktop");
const QString AttributesPath = QStringLiteral("/hooks/intercom/user");

} // namespace

FakeTelemetryHandler::FakeTelemetryHandler(const QString &token, const QByteArray &metricsKey)
    : m_token(token)
    , m_metricsKey(metricsKey)
{
}

QString FakeTelemetryHandler::checkCommon(const FakeRequest &request) const
{
    if (request.method != "POST")
        return QStringLiteral("not a POST");
    if (!request.query.isEmpty())
        return QStringLiteral("a query in the URL");
    if (request.header("Authorization") != "Bearer " + m_token.toUtf8())
        return QStringLiteral("no valid Bearer token");
    if (!request.header("Content-Type").startsWith("application/json"))
        return QStringLiteral("not JSON");
    return {};
}

QString FakeTelemetryHandler::checkBatch(const FakeRequest &request, QJsonArray *batch) const
{
    if (request.header("x-harvo-metrics-apikey") != m_metricsKey)
        return QStringLiteral("wrong metrics key");
    // Compared as text: a body of 42 bytes needs exactly "42".
    if (request.header("Content-Length") != QByteArray::number(request.body.size()))
        return QStringLiteral("Content-Length differs from the body");
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isArray() || document.array().isEmpty())
        return QStringLiteral("not a JSON array of reports");
    for (const QJsonValue &value : document.array()) {
        // An entry that is no object becomes an empty one here, so it fails the next test for want
        // of tags.
        const QJsonObject report = value.toObject();
        if (!report.value(QStringLiteral("tags")).isArray()
            || !report.value(QStringLiteral("metrics")).isObject())
            return QStringLiteral("a report without tags or metrics");
    }
    *batch = document.array();
    return {};
}

QString FakeTelemetryHandler::checkAttributes(const FakeRequest &request, QJsonObject *record) const
{
    if (!request.header("Accept").contains("application/json"))
        return QStringLiteral("does not accept JSON");
    // A body that does not parse gives an empty object, which is refused below as having no
    // user_id.
    const QJsonObject object = QJsonDocument::fromJson(request.body).object();
    const QJsonObject custom = object.value(QStringLiteral("custom_attributes")).toObject();
    if (object.value(QStringLiteral("user_id")).toString().isEmpty())
        return QStringLiteral("no user_id");
    // The number test comes first because two absent values would compare equal and pass.
    if (!object.value(QStringLiteral("last_request_at")).isDouble()
        || custom.value(QStringLiteral("desktop_last_seen_at"))
            != object.value(QStringLiteral("last_request_at")))
        return QStringLiteral("no last_request_at, or another desktop_last_seen_at");
    for (const char *key : { "desktop_version", "desktop_os", "desktop_update_channel" }) {
        if (!custom.value(QLatin1String(key)).isString())
            return QStringLiteral("no %1").arg(QLatin1String(key));
    }
    *record = object;
    return {};
}

bool FakeTelemetryHandler::handle(const FakeRequest &request, FakeReply *reply)
{
    const bool batch = request.path == BatchPath;
    if (!batch && request.path != AttributesPath)
        return false;
    QJsonArray reports;
    QJsonObject record;
    // The checks run before the lock is taken: they read only the request and the token and key,
    // which no method changes after construction.
    QString problem = checkCommon(request);
    if (problem.isEmpty())
        problem = batch ? checkBatch(request, &reports) : checkAttributes(request, &record);
    QMutexLocker lock(&m_mutex);
    // The text goes into the JSON unescaped, so a message of the checks must hold no quote or
    // backslash.
    if (!problem.isEmpty()) {
        m_refusals.append(QStringLiteral("%1: %2").arg(request.path, problem));
        *reply = FakeReply::json("{\"error\":\"" + problem.toUtf8() + "\"}", 400);
        return true;
    }
    // One entry per accepted request: a batch of three reports adds one array, not three.
    if (batch)
        m_batches.append(reports);
    else
        m_attributes.append(record);
    *reply = FakeReply::json("{}");
    return true;
}

QList<QJsonArray> FakeTelemetryHandler::batches() const
{
    QMutexLocker lock(&m_mutex);
    return m_batches;
}

QList<QJsonObject> FakeTelemetryHandler::attributes() const
{
    QMutexLocker lock(&m_mutex);
    return m_attributes;
}

QStringList FakeTelemetryHandler::refusals() const
{
    QMutexLocker lock(&m_mutex);
    return m_refusals;
}
