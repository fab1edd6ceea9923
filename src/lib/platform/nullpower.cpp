/*
 * Accepts sleep requests without acting on them: each joins a list under the mutex, and the last
 * one is the current state, false while there is none.
 */
#include "nullpower.h"

#include <QMutexLocker>

namespace platform {

bool NullPower::setSleepInhibited(bool inhibited)
{
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(inhibited);
    }
    // Sent after the lock is released, so a directly connected slot may call requests() or
    // inhibited().
    emit sleepInhibitRequested(inhibited);
    return true;
}

QList<bool> NullPower::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

bool NullPower::inhibited() const
{
    QMutexLocker lock(&m_mutex);
    return !m_requests.isEmpty() && m_requests.last();
}

} // namespace platform
