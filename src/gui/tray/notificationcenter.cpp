/*
 * Queues notices and hands them to a callback in batches, in the order they were posted, whenever
 * the timer fires. post() and flush() share the queue under a mutex, so posting is possible from
 * other threads, while start() and stop() belong to the timer's own thread.
 */
#include "notificationcenter.h"

#include <QMutexLocker>

namespace notifications {

std::shared_ptr<notificationcenter> notificationcenter::instance()
{
    static QMutex mutex;
    static std::shared_ptr<notificationcenter> centre;
    QMutexLocker lock(&mutex);
    if (!centre)
        centre.reset(new notificationcenter);
    return centre;
}

notificationcenter::notificationcenter()
{
    connect(&m_timer, &QTimer::timeout, this, &notificationcenter::flush);
}

void notificationcenter::start(Flush flush, int intervalMs)
{
    {
        QMutexLocker lock(&m_mutex);
        m_flush = std::move(flush);
    }
    m_timer.start(intervalMs);
}

void notificationcenter::stop()
{
    m_timer.stop();
    QMutexLocker lock(&m_mutex);
    m_flush = nullptr;
}

void notificationcenter::post(std::shared_ptr<notification> notice)
{
    if (!notice)
        return;
    QMutexLocker lock(&m_mutex);
    m_queue.append(std::move(notice));
}

int notificationcenter::pending() const
{
    QMutexLocker lock(&m_mutex);
    return m_queue.size();
}

void notificationcenter::flush()
{
    QVector<std::shared_ptr<notification>> due;
    Flush callback;
    {
        QMutexLocker lock(&m_mutex);
        // Returns before the swap, so notices posted without a callback wait for a later start().
        if (!m_flush)
            return;
        due.swap(m_queue);
        // A copy, so that a stop() during delivery cannot destroy the function being called.
        callback = m_flush;
    }
    // Outside the lock: the callback may post again.
    for (const auto &notice : due)
        callback(notice);
}

} // namespace notifications
