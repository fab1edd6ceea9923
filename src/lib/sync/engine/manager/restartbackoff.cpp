#include "manager/restartbackoff.h"

#include <QtGlobal>

namespace HSync {

RestartBackoff::RestartBackoff(int minMs, int maxMs)
    : m_minMs(qMax(1, minMs))
    , m_maxMs(qMax(m_minMs, maxMs))
    , m_nextMs(m_minMs)
{
}

int RestartBackoff::take()
{
    const int wait = m_nextMs;
    // Halved before doubling: a longest wait near the top of int cannot overflow.
    m_nextMs = m_nextMs > m_maxMs / 2 ? m_maxMs : m_nextMs * 2;
    return wait;
}

} // namespace HSync
