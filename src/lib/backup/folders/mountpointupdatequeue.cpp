/*
 * Gathers ids in a set, so a folder marked several times before a flush is updated once.
 */
#include "mountpointupdatequeue.h"

#include <QTimer>

void MountpointUpdateQueue::mark(int id)
{
    m_pending.insert(id);
    // Starting a timer that already ticks would begin its interval again, and frequent marks could
    // hold back the flush.
    if (m_timer && !m_timer->isActive())
        m_timer->start();
}

QSet<int> MountpointUpdateQueue::take()
{
    QSet<int> pending;
    pending.swap(m_pending);
    return pending;
}

void MountpointUpdateQueue::flushed()
{
    m_pending.clear();
    if (m_timer)
        m_timer->stop();
}
