/*
 * Runs one thread and the single object living in it, for callers on other threads. The methods
 * share m_mutex, which is not recursive, so neither make nor an invoke() callback may call back
 * into the same holder.
 */
#include "telemetrythread.h"

#include "logger.h"

#include <QThread>

namespace telemetry {

TelemetryThread::TelemetryThread(const QString &name)
    : m_name(name)
{
}

bool TelemetryThread::start(
    const std::function<QObject *()> &make, const std::function<void(QObject *)> &init)
{
    QMutexLocker lock(&m_mutex);
    if (m_thread)
        return false;
    QObject *object = make();
    m_thread = new QThread;
    m_thread->setObjectName(m_name);
    m_thread->start(QThread::InheritPriority);
    // The object must be moved by the thread that made it, and before init is queued, so that init
    // runs on the new thread.
    object->moveToThread(m_thread);
    // Qt handles this deleteLater as the thread finishes, so the object dies on its own thread.
    QObject::connect(m_thread, &QThread::finished, object, &QObject::deleteLater);
    m_object = object;
    QMetaObject::invokeMethod(
        object, [object, init] { init(object); }, Qt::QueuedConnection);
    return true;
}

void TelemetryThread::shutdown(int waitMs)
{
    QMutexLocker lock(&m_mutex);
    if (!m_thread)
        return;
    m_thread->quit();
    // Deleting a QThread that still runs aborts the program, so a late one is left alone; clearing
    // the pointers lets start() make another.
    if (m_thread->wait(ulong(waitMs)))
        delete m_thread;
    else
        hlog::logger(QStringLiteral("TELEMETRY")).warn(QStringLiteral("Thread %1 did not stop").arg(m_name));
    m_thread = nullptr;
    m_object = nullptr;
}

bool TelemetryThread::isRunning()
{
    QMutexLocker lock(&m_mutex);
    return m_thread != nullptr;
}

bool TelemetryThread::invoke(const std::function<bool(QObject *)> &call)
{
    QMutexLocker lock(&m_mutex);
    return m_object && call(m_object);
}

QPointer<QObject> TelemetryThread::object()
{
    QMutexLocker lock(&m_mutex);
    return m_object;
}

} // namespace telemetry
