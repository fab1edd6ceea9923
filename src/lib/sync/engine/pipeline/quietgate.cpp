/*
 * Compares snapshots of a file's existence, size and modification time until they stop changing.
 * hold takes the first snapshot and lets a quiet file straight through; any other goes into m_held
 * and starts the one timer. Each tick runs poll, which takes fresh snapshots, drops finished paths
 * from the table and only then emits their signals. The wall clock serves only to judge the age of
 * the last write; the waiting is measured on the monotonic clock.
 */
#include "pipeline/quietgate.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QTimerEvent>

namespace HSync {

namespace {

QMutex timingMutex;
QuietGate::Timing currentTiming;

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

qint64 wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

QuietGate::Timing QuietGate::defaultTiming()
{
    QMutexLocker lock(&timingMutex);
    return currentTiming;
}

void QuietGate::setDefaultTiming(const Timing &timing)
{
    QMutexLocker lock(&timingMutex);
    currentTiming = timing;
}

QuietGate::QuietGate(QObject *parent)
    : QuietGate(defaultTiming(), monotonicMs, wallMs, parent)
{
}

QuietGate::QuietGate(Timing timing, Clock monotonic, Clock wall, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
    , m_monotonic(monotonic ? std::move(monotonic) : Clock(monotonicMs))
    , m_wall(wall ? std::move(wall) : Clock(wallMs))
{
}

QuietGate::~QuietGate() = default;

QuietGate::Look QuietGate::look(const QString &path)
{
    const QFileInfo info(path);
    Look now;
    now.exists = info.exists();
    if (now.exists) {
        now.size = info.size();
        now.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    }
    return now;
}

bool QuietGate::hold(const QString &path, int quietMs)
{
    const int quiet = quietMs > 0 ? quietMs : m_timing.quietMs;
    const Look now = look(path);
    const qint64 age = m_wall() - now.modifiedMs;
    if (!now.exists || quiet <= 0 || age >= quiet) {
        m_held.remove(path);
        return true;
    }
    // Still since its last write already, by the wall clock; a time ahead
    // of the clock counts for nothing.
    const qint64 at = m_monotonic();
    // With a quiet time of 3000 and a last write 1000 ms ago, stillSince lies 1000 ms back and
    // 2000 ms remain; an age of -500 counts as 0 and leaves all 3000.
    const qint64 still = qBound<qint64>(0, age, quiet);
    m_held.insert(path, Held { now, at, at - still, quiet });
    if (!m_timer.isActive())
        m_timer.start(qMax(1, m_timing.pollMs), this);
    return false;
}

void QuietGate::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    poll();
}

void QuietGate::poll()
{
    const qint64 at = m_monotonic();
    QStringList settledPaths;
    QStringList restlessPaths;
    for (auto it = m_held.begin(); it != m_held.end();) {
        const Look now = look(it.key());
        if (!(now == it->look)) {
            it->look = now;
            // heldSince stays as it was, so changes that keep restarting the quiet time still run
            // into maxHoldMs.
            it->stillSince = at;
        }
        // Tested before the hold limit: a path that meets both in one poll counts as settled.
        if (!now.exists || at - it->stillSince >= it->quietMs) {
            settledPaths << it.key();
            it = m_held.erase(it);
        } else if (at - it->heldSince >= m_timing.maxHoldMs) {
            restlessPaths << it.key();
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    // drop leaves the timer running; the next poll finds the table empty and stops it here.
    if (m_held.isEmpty())
        m_timer.stop();
    // Told after the table is consistent: a receiver may hold the path again.
    for (const QString &path : qAsConst(settledPaths))
        emit settled(path);
    for (const QString &path : qAsConst(restlessPaths))
        emit restless(path);
}

} // namespace HSync
