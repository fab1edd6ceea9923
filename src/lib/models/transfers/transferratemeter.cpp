/*
 * Turns byte counts into speeds. addProgress adds bytes to the open bucket of one item and of the
 * whole; tick moves each bucket into its ring and empties it, and the rates are averaged from the
 * rings on request. Nothing here measures time, so the owner has to call tick once per interval
 * given to the constructor.
 */
#include "transferratemeter.h"

#include "logger.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("RATE"));
    return logger;
}

} // namespace

TransferRateMeter::Counters::Counters()
{
    // -1 marks an empty slot, so a real bucket of 0 bytes still counts as a sample.
    ring.fill(-1);
}

TransferRateMeter::TransferRateMeter(int intervalMs)
    : m_interval(intervalMs)
{
}

void TransferRateMeter::setCallback(Callback callback)
{
    m_callback = std::move(callback);
}

bool TransferRateMeter::addItem(qint64 id, qint64 total)
{
    if (m_items.contains(id))
        return false;
    Counters counters;
    counters.total = total;
    m_items.insert(id, counters);
    return true;
}

void TransferRateMeter::addProgress(qint64 id, qint64 bytes)
{
    // A negative step is dropped, so a count that restarts lower takes nothing from the totals.
    if (bytes < 0)
        return;
    const auto it = m_items.find(id);
    if (it == m_items.end()) {
        log().debug(QStringLiteral("no such item for progress %1 %2").arg(id).arg(bytes));
        return;
    }
    it->transferred += bytes;
    it->bucket += bytes;
    m_global.transferred += bytes;
    m_global.bucket += bytes;
}

TransferRateMeter::ItemStats TransferRateMeter::itemStats(qint64 id) const
{
    const auto it = m_items.constFind(id);
    if (it == m_items.constEnd()) {
        log().debug(QStringLiteral("Wat %1").arg(id));
        return {};
    }
    return { it->transferred, it->total, scaled(it->ring) };
}

void TransferRateMeter::removeItem(qint64 id)
{
    m_items.remove(id);
}

qint64 TransferRateMeter::rate() const
{
    return scaled(m_global.ring);
}

void TransferRateMeter::tick()
{
    // Kept below the ring size, so it never overflows; the first tick still fills slot 1.
    m_tick = (m_tick + 1) % RingSize;
    const int slot = m_tick;
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        it->ring[size_t(slot)] = it->bucket;
        const qint64 total = it->total;
        const qint64 transferred = it->transferred;
        it->bucket = 0;
        // The callback runs while m_items is being walked, so it must not add or remove items.
        if (m_callback)
            m_callback(it.key(), scaled(it->ring), transferred, total);
    }
    m_global.ring[size_t(slot)] = m_global.bucket;
    m_global.bucket = 0;
}

// Only filled slots count: after two ticks of 1000 and 3000 bytes the average is 2000, not 4000 /
// 20 = 200.
qint64 TransferRateMeter::average(const Ring &ring)
{
    qint64 sum = 0;
    qint64 count = 0;
    for (qint64 sample : ring) {
        if (sample == -1)
            continue;
        sum += sample;
        ++count;
    }
    return count ? sum / count : 0;
}

qint64 TransferRateMeter::scaled(const Ring &ring) const
{
    // An interval of 0 or less would divide by zero; such a meter reports no rate.
    if (m_interval <= 0)
        return 0;
    // With 250 ms buckets the factor is 4, so an average of 2000 bytes gives 8000 bytes per
    // second.
    return average(ring) * (1000 / m_interval);
}

QString formatSpeed(qint64 rate, bool bits)
{
    if (rate <= 0)
        return bits ? QStringLiteral(" 0 Kbit/s") : QStringLiteral(" 0 KB/s");
    // Whole KB come first: 2097152 becomes 2048 and then "2.00 MB/s", while exactly 1024 KB is
    // still shown in KB.
    double k = double(rate / 1024);
    if (bits) {
        k *= 8;
        if (k > 1024)
            return QString::number(k / 1024, 'f', 2) + QStringLiteral(" Mbit/s");
        return QString::number(k, 'f', 0) + QStringLiteral(" Kbit/s");
    }
    if (k > 1024)
        return QString::number(k / 1024, 'f', 2) + QStringLiteral(" MB/s");
    return QString::number(k, 'f', 0) + QStringLiteral(" KB/s");
}
