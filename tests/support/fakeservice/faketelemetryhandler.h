#pragma once

#include "fakehandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QStringList>

// The service's two telemetry endpoints as the client must call them:
// "POST /stats/batch/desktop" takes a JSON array of upload reports with the
// metrics key in a header (never in the URL), "POST /hooks/intercom/user"
// one record of user attributes. Both want the user's Bearer token. A
// request that breaks a rule is answered 400 and noted.
class FakeTelemetryHandler : public FakeHandler
{
public:
    FakeTelemetryHandler(const QString &token, const QByteArray &metricsKey);

    bool handle(const FakeRequest &request, FakeReply *reply) override;

    QList<QJsonArray> batches() const;
    QList<QJsonObject> attributes() const;
    QStringList refusals() const;

private:
    QString checkCommon(const FakeRequest &request) const;
    QString checkBatch(const FakeRequest &request, QJsonArray *batch) const;
    QString checkAttributes(const FakeRequest &request, QJsonObject *record) const;

    mutable QMutex m_mutex;
    QString m_token;
    QByteArray m_metricsKey;
    QList<QJsonArray> m_batches;
    QList<QJsonObject> m_attributes;
    QStringList m_refusals;
};
