/*
 * Fills an activity record with its kind, count and origin, and renders it as JSON for logs.
 */
#include "db/syncactivity.h"

#include <QJsonDocument>
#include <QJsonObject>

SyncActivity::SyncActivity(int kind_, qint64 count_, const OriginRecord &origin_)
    : count(count_)
    , kind(kind_)
    , origin(origin_)
{
}

QString SyncActivity::toJson() const
{
    // Both counters share one text field, so an activity with untouched counters shows "0/0".
    const QJsonObject object { { QStringLiteral("kind"), kind }, { QStringLiteral("count"), count },
        { QStringLiteral("counters"), QStringLiteral("%1/%2").arg(firstCounter).arg(secondCounter) },
        { QStringLiteral("origin"), origin.toString() } };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}
