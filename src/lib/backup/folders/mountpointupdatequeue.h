#pragma once

#include <QElapsedTimer>
#include <QSet>

class QTimer;

// The folders whose updated signal is due. Marking one starts the ticking
// timer; a tick flushes them at most every 50 ms, and a flush stops it.
class MountpointUpdateQueue
{
public:
    static constexpr int MinFlushGapMs = 50;

    MountpointUpdateQueue() { m_clock.start(); }

    // The manager's update timer, made on its first start; not owned.
    void setTimer(QTimer *timer) { m_timer = timer; }
    void mark(int id);
    void drop(int id) { m_pending.remove(id); }
    void clear() { m_pending.clear(); }
    // Whether a tick flushes: some are due, the last tick's flush longer ago
    // than the gap.
    bool tickDue() const { return m_clock.elapsed() > MinFlushGapMs && !m_pending.isEmpty(); }
    void tickFlushed() { m_clock.restart(); }
    // The folders due, emptied.
    QSet<int> take();
    // After a flush: marks made while it ran are dropped, the timer stops.
    void flushed();

private:
    QSet<int> m_pending;
    QElapsedTimer m_clock;
    QTimer *m_timer = nullptr;
};
