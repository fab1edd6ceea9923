#pragma once

#include <QHash>
#include <QList>

#include <functional>

// Periodic rescans of backup folders on network shares: a folder is due an
// interval after it was queued or after its last scan ended. Each folder
// goes by its own due time. Used on the backup-folder worker's thread only.
//
//   idle --due, takeReady--> ready --scan begins--> scanning --scan ends--> idle
//   idle --scan begins--> scanning                  queue: any --> idle (time now)
class MountpointScanPlanner
{
public:
    enum State { Idle = 0, Ready = 1, Scanning = 2 };

    // Milliseconds since 1970 UTC.
    using Clock = std::function<qint64()>;

    explicit MountpointScanPlanner(int intervalSeconds, Clock clock = Clock());

    void setClock(Clock clock);
    void queue(int id);
    void remove(int id);
    // scanned: a scan ended (idle again, a new interval) or began (scanning).
    void setScanned(int id, bool scanned);
    bool isDue(qint64 nowMs) const;
    // The idle folders due at nowMs, earliest first; they become ready.
    QList<int> takeReady(qint64 nowMs);

    bool contains(int id) const { return m_entries.contains(id); }
    int state(int id) const { return m_entries.value(id).state; }

private:
    struct Entry
    {
        int state = Idle;
        qint64 time = 0; // seconds since 1970 UTC
    };

    qint64 nowSeconds() const;
    void recompute();

    QHash<int, Entry> m_entries;
    qint64 m_interval;
    // The earliest due time among idle entries, 0 when none is idle.
    qint64 m_nextDue = 0;
    Clock m_clock;
};
