/*
 * Counts events per second in a sorted map and averages the entries kept.
 */
#include "manager/eventratemeter.h"

namespace HSync {

double EventRateMeter::record(qint64 t)
{
    ++m_counts[t];
    // Keys are sorted, so expired seconds come first: t = 20 keeps 15 to 20.
    while (!m_counts.isEmpty() && m_counts.firstKey() < t - WindowSeconds)
        m_counts.erase(m_counts.begin());
    return rate();
}

double EventRateMeter::rate() const
{
    if (m_counts.isEmpty())
        return 0.0;
    qint64 sum = 0;
    for (int count : m_counts)
        sum += count;
    return double(sum) / double(m_counts.size());
}

} // namespace HSync
