#pragma once

#include <QMap>
#include <QtGlobal>

namespace HSync {

// Local events per second, averaged over the seconds of the last six that
// had events: a burst stands out even when the seconds before were quiet.
class EventRateMeter
{
public:
    static constexpr qint64 WindowSeconds = 5;

    // Counts one event in second t (seconds since 1970) and returns the rate.
    double record(qint64 t);
    double rate() const;

private:
    QMap<qint64, int> m_counts;
};

} // namespace HSync
