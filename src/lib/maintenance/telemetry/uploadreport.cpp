/*
 * Measures the longest gap in an upload's progress and turns reports into the JSON body of a
 * metrics batch. add_tick() keeps its state in last_tick_time and last_progress; toJson() only
 * reads the fields, and batchToJson() joins the resulting objects.
 */
#include "uploadreport.h"

#include "timeutils.h"

#include <QJsonArray>

namespace uplr {

// A call without more progress does not even move last_tick_time, so a stall counts in full:
// progress 10 at 1000 ms, 10 at 1400 and 20 at 1900 give a longest_pause of 900. The first rise
// has no earlier tick to measure from.
void report::add_tick(qint64 progress, qint64 total, qint64 nowMs)
{
    Q_UNUSED(total)
    if (progress <= last_progress)
        return;
    const qint64 now = nowMs < 0 ? currentTimeMs() : nowMs;
    if (last_tick_time != 0)
        longest_pause = qMax(longest_pause, now - last_tick_time);
    last_tick_time = now;
    last_progress = progress;
}

QJsonObject report::toJson() const
{
    const auto ticks = [](qint32 active, qint64 idle) {
        return QJsonObject { { QStringLiteral("active"), active }, { QStringLiteral("idle"), idle },
            { QStringLiteral("tick_len_ms"), TickMs } };
    };
    QJsonObject metrics;
    // A tls_time of 0 means none was recorded; subtracting start_time from it would give a large
    // negative number.
    metrics.insert(QStringLiteral("tls_setup"), tls_time == 0 ? 0 : tls_time - start_time);
    metrics.insert(QStringLiteral("total_bytes"), total_bytes);
    metrics.insert(QStringLiteral("total_time"), end_time - start_time);
    metrics.insert(QStringLiteral("transferred_bytes"), transferred_bytes);
    metrics.insert(QStringLiteral("time_to_first_byte"), time_to_first_byte);
    metrics.insert(QStringLiteral("longest_pause"), longest_pause);
    metrics.insert(QStringLiteral("resume_pos"), resume_pos);
    metrics.insert(QStringLiteral("transfer-ticks"), ticks(active_ticks, idle_ticks));
    // One operand is widened to 64 bits first, so the sum cannot overflow: idle 6 and request idle
    // 3 give 9 here, against 6 in transfer-ticks.
    metrics.insert(
        QStringLiteral("request-ticks"), ticks(active_ticks, qint64(idle_ticks) + request_idle_ticks));

    QJsonObject object;
    if (!xid.isEmpty())
        object.insert(QStringLiteral("xid"), xid);
    object.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    if (!uri.isEmpty())
        object.insert(QStringLiteral("uri"), uri);
    if (error.code() != Error::NoError)
        object.insert(QStringLiteral("error"), error.message());
    if (!random_data.isEmpty())
        object.insert(QStringLiteral("random_data"), QJsonObject::fromVariantMap(random_data));
    object.insert(QStringLiteral("metrics"), metrics);
    return object;
}

// Items must not be null; networkthread::submit() turns null away before queueing.
QByteArray batchToJson(const QList<std::shared_ptr<report>> &batch)
{
    QJsonArray array;
    for (const std::shared_ptr<report> &item : batch)
        array.append(item->toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

} // namespace uplr
