/*
 * Hands the result of setting up a watch from one thread to another: the error and the ready flag
 * share m_mutex.
 */
#include "watcher/watch.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

Watch::Watch(qint32 id, const QString &path, qint32 mode, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_path(path)
    , m_mode(mode)
{
}

Error Watch::error() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

void Watch::setError(const Error &error)
{
    QMutexLocker lock(&m_mutex);
    m_error = error;
}

bool Watch::waitReady(int timeoutMs)
{
    QMutexLocker lock(&m_mutex);
    QDeadlineTimer deadline(timeoutMs);
    // The loop absorbs spurious wakeups: m_isReady decides, not the wake itself, and it stays true
    // once set.
    while (!m_isReady) {
        if (!m_ready.wait(&m_mutex, deadline))
            return m_isReady;
    }
    return true;
}

void Watch::wakeReady()
{
    QMutexLocker lock(&m_mutex);
    m_isReady = true;
    m_ready.wakeAll();
}
