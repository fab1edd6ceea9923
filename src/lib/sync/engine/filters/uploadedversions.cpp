/*
 * Remembers which contents our uploads left at each remote path, so that their echoes can be
 * recognised and consumed. Each add goes into the per-path list and into one queue ordered by
 * deadline. Every add, expects and take first drops what has lapsed, so even a mere question
 * changes the state.
 */
#include "filters/uploadedversions.h"

#include <QElapsedTimer>

namespace HSync {

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

} // namespace

UploadedVersions::UploadedVersions(qint64 lapseMs, Clock clock)
    : m_lapseMs(lapseMs)
    , m_clock(clock ? std::move(clock) : Clock(monotonicMs))
{
}

void UploadedVersions::add(const QString &remotePath, const QString &md5)
{
    if (remotePath.isEmpty() || md5.isEmpty())
        return;
    expire();
    // Each round pops one queue entry, so the loop ends. Consumed uploads still count towards the
    // queue limit of 4096 * 16 = 65536 until their turn comes.
    while (!m_expiry.empty()
        && (m_expiry.size() >= size_t(MaxPaths) * MaxPerPath
            || (m_paths.size() >= MaxPaths && !m_paths.contains(remotePath))))
        dropOldest();
    QVector<Stored> &stored = m_paths[remotePath];
    // The 17th content of a path pushes out its first, whose queue entry stays behind for
    // dropOldest to skip.
    if (stored.size() >= MaxPerPath) {
        stored.removeFirst();
        --m_count;
    }
    const qint64 deadline = m_clock() + m_lapseMs;
    stored.append(Stored { md5, deadline });
    m_expiry.emplace_back(deadline, remotePath);
    ++m_count;
}

bool UploadedVersions::expects(const QString &remotePath, const QString &md5)
{
    expire();
    const auto it = m_paths.constFind(remotePath);
    if (it == m_paths.constEnd() || md5.isEmpty())
        return false;
    for (const Stored &stored : *it) {
        if (stored.md5 == md5)
            return true;
    }
    return false;
}

bool UploadedVersions::take(const QString &remotePath, const QString &md5)
{
    expire();
    const auto it = m_paths.find(remotePath);
    if (it == m_paths.end() || md5.isEmpty())
        return false;
    for (int i = 0; i < it->size(); ++i) {
        if (it->at(i).md5 != md5)
            continue;
        it->remove(i);
        --m_count;
        if (it->isEmpty())
            m_paths.erase(it);
        return true;
    }
    return false;
}

void UploadedVersions::expire()
{
    // An entry is gone once the clock reaches its deadline: added at 5000 with a lapse of 600000,
    // it lapses at 605000.
    const qint64 now = m_clock();
    while (!m_expiry.empty() && m_expiry.front().first <= now)
        dropOldest();
}

void UploadedVersions::dropOldest()
{
    // Taken out before the pop, which destroys the front element, because the path is still needed
    // below.
    const std::pair<qint64, QString> oldest = std::move(m_expiry.front());
    m_expiry.pop_front();
    const auto it = m_paths.find(oldest.second);
    if (it == m_paths.end())
        return;
    // The path's first entry is at least as old; once consumed, a later one
    // of the path is not this one's to drop.
    if (it->first().deadline <= oldest.first) {
        it->removeFirst();
        --m_count;
    }
    if (it->isEmpty())
        m_paths.erase(it);
}

} // namespace HSync
