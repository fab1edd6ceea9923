#pragma once

#include "error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace uplr {

// The timing record of one upload, filled by the upload and posted in a
// batch by the metrics reporter. Times are milliseconds since 1970, UTC.
class report
{
public:
    // Length of one activity tick.
    static constexpr int TickMs = 50;

    // One progress report of the upload: a gap since the last rise of the
    // progress may become the longest pause.
    void add_tick(qint64 progress, qint64 total, qint64 nowMs = -1);
    QJsonObject toJson() const;

    QString xid;
    QString uri;
    QStringList tags;
    Error error;
    QVariantMap random_data;
    qint64 total_bytes = 0;
    qint64 transferred_bytes = 0;
    qint64 time_to_first_byte = 0;
    qint64 resume_pos = 0;
    qint64 start_time = 0;
    qint64 end_time = 0;
    qint64 tls_time = 0;
    qint64 last_tick_time = 0;
    qint64 last_progress = 0;
    qint64 longest_pause = 0;
    qint32 active_ticks = 0;
    qint32 idle_ticks = 0;
    qint32 request_idle_ticks = 0;
};

// A batch: one indented JSON array of the reports, in order.
QByteArray batchToJson(const QList<std::shared_ptr<report>> &batch);

} // namespace uplr

Q_DECLARE_METATYPE(std::shared_ptr<uplr::report>)
