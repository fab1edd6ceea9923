#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>

// Speeds of running transfers: bytes are fed per item as they arrive, and
// every tick closes one time bucket per item and one for the whole. A rate
// is the average of the last 20 closed buckets, scaled to bytes per second.
// A plain object of its model's thread.
class TransferRateMeter
{
public:
    static constexpr int RingSize = 20;
    using Ring = std::array<qint64, RingSize>;

    struct Counters
    {
        Counters();
        qint64 total = 0;
        qint64 transferred = 0;
        qint64 bucket = 0;
        Ring ring; // -1: not filled yet
    };

    struct ItemStats
    {
        qint64 transferred = 0;
        qint64 total = 0;
        qint64 rate = 0;
    };

    // (id, rate, transferred, total), once per item on every tick.
    using Callback = std::function<void(qint64, qint64, qint64, qint64)>;

    explicit TransferRateMeter(int intervalMs);

    void setCallback(Callback callback);
    // False, and nothing changes, when the id is registered already.
    bool addItem(qint64 id, qint64 total);
    void addProgress(qint64 id, qint64 bytes);
    ItemStats itemStats(qint64 id) const;
    // The global figures keep what the item contributed.
    void removeItem(qint64 id);
    qint64 rate() const;
    qint64 transferred() const { return m_global.transferred; }
    void tick();

    static qint64 average(const Ring &ring);

private:
    qint64 scaled(const Ring &ring) const;

    int m_interval;
    int m_tick = 0;
    QMap<qint64, Counters> m_items;
    Counters m_global;
    Callback m_callback;
};

// The short text of a byte rate for a bandwidth field: " 0 KB/s", "512 KB/s",
// "2.00 MB/s", or in bits per second with bits set.
QString formatSpeed(qint64 rate, bool bits);
