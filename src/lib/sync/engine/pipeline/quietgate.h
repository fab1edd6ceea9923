#pragma once

#include <QBasicTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

namespace HSync {

// Holds files back until they stand still, so that a file still being
// written goes up once it is quiet and not as a series of its shorter
// states. A file stands still when its size and modification time (to the
// millisecond) stay the same over its quiet time, counted from its last
// modification by the wall clock and then watched here on a monotonic clock;
// one last modified longer ago than that passes at once. A vanished file passes too: its upload fails as any
// other. A file that never stands still within maxHoldMs is let go as restless, so that a log written for
// ever does not hold the sync up.
//
//   hold --quiet already--> (passes, no signal)
//   hold --> held --seen changed--> held (its quiet time starts again)
//              |--unchanged for its quiet time / gone--> settled
//              +--still changing after maxHoldMs-------> restless
//
// Lives on its creator's thread.
class QuietGate : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        int quietMs = 3000;
        int pollMs = 250;
        int maxHoldMs = 60000;
    };
    using Clock = std::function<qint64()>; // milliseconds

    explicit QuietGate(QObject *parent = nullptr);
    QuietGate(Timing timing, Clock monotonic, Clock wall, QObject *parent = nullptr);
    ~QuietGate() override;

    // What gates made from now on use; tests shorten it.
    static Timing defaultTiming();
    static void setDefaultTiming(const Timing &timing);

    int quietMs() const { return m_timing.quietMs; }

    // True when the file may go now; else it is held until a signal.
    // quietMs of 0 takes the gate's own.
    bool hold(const QString &path, int quietMs = 0);
    bool holds(const QString &path) const { return m_held.contains(path); }
    void drop(const QString &path) { m_held.remove(path); }
    int held() const { return m_held.size(); }
    // Looks at the held files now; the timer does so every pollMs.
    void poll();

signals:
    void settled(const QString &path);
    void restless(const QString &path);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Look
    {
        bool exists = false;
        qint64 size = -1;
        qint64 modifiedMs = 0;
        bool operator==(const Look &other) const
        {
            return exists == other.exists && size == other.size && modifiedMs == other.modifiedMs;
        }
    };
    struct Held
    {
        Look look;
        qint64 heldSince = 0;
        qint64 stillSince = 0;
        int quietMs = 0;
    };

    static Look look(const QString &path);

    Timing m_timing;
    Clock m_monotonic;
    Clock m_wall;
    QHash<QString, Held> m_held;
    QBasicTimer m_timer;
};

} // namespace HSync
