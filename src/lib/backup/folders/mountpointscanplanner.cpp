/*
 * Times rescans from a start time per folder plus one common interval. Each change to an entry
 * recomputes m_nextDue, so isDue is a single comparison and takeReady walks the entries only when
 * its caller has found something due. Times are whole seconds inside and milliseconds at the
 * interface.
 */
#include "mountpointscanplanner.h"

#include "logger.h"

#include <QDateTime>

#include <algorithm>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPMSP"));
    return logger;
}

} // namespace

MountpointScanPlanner::MountpointScanPlanner(int intervalSeconds, Clock clock)
    : m_interval(intervalSeconds)
{
    setClock(std::move(clock));
}

void MountpointScanPlanner::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); });
}

qint64 MountpointScanPlanner::nowSeconds() const
{
    return m_clock() / 1000;
}

void MountpointScanPlanner::queue(int id)
{
    // Replaces an entry in any state, so queueing a ready or scanning folder begins a new interval
    // from now.
    m_entries.insert(id, Entry { Idle, nowSeconds() });
    recompute();
    log().trace(QStringLiteral("Queing scan of [%1] next %2").arg(id).arg(m_nextDue));
}

void MountpointScanPlanner::remove(int id)
{
    if (m_entries.remove(id))
        recompute();
}

void MountpointScanPlanner::setScanned(int id, bool scanned)
{
    auto it = m_entries.find(id);
    // Folders that were never queued or were removed are ignored, so callers need not ask first.
    if (it == m_entries.end())
        return;
    it->state = scanned ? Idle : Scanning;
    it->time = nowSeconds();
    log().trace(QStringLiteral("Setting %2 for %1 next @ %3")
                    .arg(id)
                    .arg(scanned ? QStringLiteral("Scanned") : QStringLiteral("Scanning"))
                    .arg(QDateTime::fromSecsSinceEpoch(it->time + m_interval).toString()));
    recompute();
}

bool MountpointScanPlanner::isDue(qint64 nowMs) const
{
    return m_nextDue != 0 && nowMs / 1000 >= m_nextDue;
}

QList<int> MountpointScanPlanner::takeReady(qint64 nowMs)
{
    const qint64 now = nowMs / 1000;
    QList<QPair<qint64, int>> due;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // With an interval of 60, a folder queued at second 100 is taken from 160000 ms on but not
        // at 159999 ms, which rounds down to 159. Once ready, it is not given again until it
        // returns to idle.
        if (it->state == Idle && it->time + m_interval <= now) {
            it->state = Ready;
            due.append({ it->time + m_interval, it.key() });
        }
    }
    // Hash order is arbitrary; the pairs sort by due time, then by id for equal times.
    std::sort(due.begin(), due.end());
    QList<int> ready;
    for (const auto &entry : due) {
        log().trace(QStringLiteral("ready %1").arg(entry.second));
        ready.append(entry.second);
    }
    recompute();
    return ready;
}

void MountpointScanPlanner::recompute()
{
    m_nextDue = 0;
    for (const Entry &entry : qAsConst(m_entries)) {
        const qint64 due = entry.time + m_interval;
        if (entry.state == Idle && (m_nextDue == 0 || due < m_nextDue))
            m_nextDue = due;
    }
}
