/*
 * Couples a bus node to the worker thread it owns. start runs the hook before the worker starts,
 * stop runs it after the worker was stopped, and a timer purges the store independently of both.
 * m_worker becomes null once the worker is destroyed, so each use tests it first.
 */
#include "abstractmanager.h"

#include "logger.h"

#include <QTimer>

namespace {
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("AM"));
    return logger;
}
} // namespace

AbstractManager::AbstractManager(AbstractManagerWorker *worker, QObject *parent)
    : PublishSubscribe(parent)
    , m_timer(new QTimer(this))
    , m_worker(worker)
{
    connect(m_timer, &QTimer::timeout, this, &AbstractManager::tick);
    if (m_worker) {
        connect(m_worker, &QObject::destroyed, this, &AbstractManager::workerDied);
        connect(m_worker, &AbstractManagerWorker::workerFailure, this, &AbstractManager::workerFailure);
    }
    m_timer->start(DefaultTickInterval);
}

AbstractManager::~AbstractManager()
{
    if (!m_worker)
        return;
    // The delete below would otherwise trigger workerDied and emit unrecoverableError() from a
    // manager that is being destroyed.
    disconnect(m_worker, &QObject::destroyed, this, &AbstractManager::workerDied);
    if (m_worker->isRunning()) {
        // Callers stop the pair before deleting it; a worker whose thread
        // still runs is stopped hard here, and if it will not end it is
        // left alive rather than destroying a running thread.
        m_worker->stop(true);
        // stop(true) has already waited up to the stop limit, so a zero deadline only asks whether
        // the thread has ended.
        if (!m_worker->wait(QDeadlineTimer(0))) {
            log().error(QStringLiteral("Leaving a worker whose thread does not end"));
            m_worker = nullptr;
            return;
        }
    }
    delete m_worker;
    m_worker = nullptr;
}

QPair<int, int> AbstractManager::workerState() const
{
    if (!m_worker)
        return qMakePair(0, 0);
    return m_worker->workerState();
}

bool AbstractManager::runningFlag() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

void AbstractManager::clearRunningFlag()
{
    QMutexLocker lock(&m_mutex);
    m_running = false;
}

void AbstractManager::setTickInterval(int milliseconds)
{
    m_timer->start(milliseconds);
}

void AbstractManager::start()
{
    onStart();
    if (m_worker)
        m_worker->start();
    {
        QMutexLocker lock(&m_mutex);
        m_running = true;
    }
    emit started();
}

// Blocks until the worker's thread has ended or its limits have passed; onStop can therefore still
// meet a running thread.
void AbstractManager::stop(int hard)
{
    if (m_worker)
        m_worker->stop(hard != 0);
    onStop();
    emit stopped();
}

void AbstractManager::onStart() { }
void AbstractManager::onStop() { }
void AbstractManager::onTick() { }

// Clearing the pointer keeps the destructor from deleting the worker a second time.
void AbstractManager::workerDied()
{
    m_failed = true;
    m_worker = nullptr;
    emit unrecoverableError();
}

void AbstractManager::tick()
{
    purge();
    onTick();
}

void AbstractManager::workerFailure(AbstractManagerWorker::WorkerErrors error)
{
    if (error != AbstractManagerWorker::InitializationFailed)
        return;
    m_failed = true;
    emit unrecoverableError();
}
