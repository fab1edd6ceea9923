/*
 * Turns failed and successful opens into a time before which due() says no.
 */
#include "worker/openbackoff.h"

#include "diskwriteerror.h"

#include <QElapsedTimer>

// The first delay is at least 1, since a delay of 0 means that nothing has failed. The cap is
// computed from m_firstDelay, so that member must stay declared first.
OpenBackoff::OpenBackoff(qint64 firstDelayMs, qint64 maxDelayMs, Clock clock)
    : m_firstDelay(qMax<qint64>(1, firstDelayMs))
    , m_maxDelay(qMax(m_firstDelay, maxDelayMs))
    , m_clock(std::move(clock))
{
}

qint64 OpenBackoff::now() const
{
    if (m_clock)
        return m_clock();
    static QElapsedTimer *const started = [] {
        auto *timer = new QElapsedTimer;
        timer->start();
        return timer;
    }();
    return started->elapsed();
}

bool OpenBackoff::due() const
{
    return m_delay == 0 || now() >= m_next;
}

bool OpenBackoff::failed()
{
    const bool first = m_delay == 0;
    // With the default limits: 1000, 2000, 4000 and so on to 32000, then 60000.
    m_delay = first ? m_firstDelay : qMin(m_delay * 2, m_maxDelay);
    m_next = now() + m_delay;
    return first;
}

void OpenBackoff::succeeded()
{
    m_delay = 0;
    m_next = 0;
}

Error OpenBackoff::describe(const QString &folder, const Error &openError)
{
    const Error refusal = diskerror::fromErrno(diskerror::probeWrite(folder), folder);
    return refusal.code() != Error::NoError ? refusal : openError;
}
