/*
 * Runs a thread whose event loop calls tick() from a timer; tick() does a work step or takes a
 * stop one phase further. start and stop run on the caller's thread and reach the worker through
 * flags under m_stateMutex, with a queued tick to make a stop take effect early. run() repeats the
 * event loop until m_run is false and writes the stopped state last. A registry of living workers
 * lets stopAll reach them without their managers.
 */
#include "abstractmanagerworker.h"

#include "logger.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QSet>
#include <QTimer>

namespace {
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("AMW"));
    return logger;
}
// Every worker alive, for stopAll. Never destroyed: workers may outlive
// static destruction order.
QMutex &registryMutex()
{
    static auto *mutex = new QMutex;
    return *mutex;
}

QSet<AbstractManagerWorker *> &registry()
{
    static auto *workers = new QSet<AbstractManagerWorker *>;
    return *workers;
}
} // namespace

AbstractManagerWorker::AbstractManagerWorker()
    : QThread(nullptr)
    , m_timer(new QTimer)
{
    static const int registered
        = qRegisterMetaType<AbstractManagerWorker::WorkerErrors>("AbstractManagerWorker::WorkerErrors");
    Q_UNUSED(registered)
    moveToThread(this);
    // Worker and timer both belong to the new thread, so timeouts and the tick queued by
    // requestStop run there and not in the caller's thread.
    m_timer->moveToThread(this);
    connect(m_timer, &QTimer::timeout, this, &AbstractManagerWorker::tick);
    QMutexLocker lock(&registryMutex());
    registry().insert(this);
}

AbstractManagerWorker::~AbstractManagerWorker()
{
    {
        QMutexLocker lock(&registryMutex());
        registry().remove(this);
    }
    delete m_timer;
}

bool AbstractManagerWorker::stopAll(int limitMilliseconds)
{
    // The lock keeps the workers alive while they are asked and waited for;
    // a destructor elsewhere waits at most the limit.
    QMutexLocker lock(&registryMutex());
    const QDeadlineTimer deadline(limitMilliseconds);
    for (AbstractManagerWorker *worker : qAsConst(registry())) {
        if (worker->isRunning())
            worker->requestStop(true);
    }
    bool allEnded = true;
    // All workers were asked before the first wait, so they end side by side. The deadline is
    // shared: of 3000 ms, a first worker that takes 2000 leaves 1000 for the others.
    for (AbstractManagerWorker *worker : qAsConst(registry())) {
        if (!worker->wait(deadline)) {
            allEnded = false;
            log().warn(QStringLiteral("A worker thread did not end before the process leaves: %1")
                           .arg(worker->describe()));
        }
    }
    return allEnded;
}

QString AbstractManagerWorker::describe() const
{
    QString name = QString::fromLatin1(metaObject()->className());
    if (!objectName().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(objectName());
    QMutexLocker lock(&m_stateMutex);
    const char *where = "in a work step";
    // m_leaving is tested before the phase, because after a hard stop the phase keeps its value
    // while the end hooks run.
    if (m_state != StateRunning)
        where = "stopped";
    else if (m_leaving)
        where = "ending its thread";
    else if (m_phase == PhaseHardStopped)
        where = "leaving its event loop";
    return QStringLiteral("%1, %2").arg(name, QLatin1String(where));
}

void AbstractManagerWorker::start()
{
    {
        QMutexLocker lock(&m_stateMutex);
        m_hardStop = false;
        // The body has yet to make its final check of m_run, so setting the flag is enough to keep
        // it going; no second thread start is needed.
        if (m_state == StateRunning && !m_leaving) {
            // Also takes back a stop that gave up waiting for a long work
            // step: the thread goes on instead of ending after this start.
            m_run = true;
            m_exitCode = ExitSoft;
            return;
        }
    }
    // A body that has left its loop may still be on its way out; a start on
    // a thread that has not finished would be lost.
    wait();
    QMutexLocker lock(&m_stateMutex);
    m_run = true;
    m_leaving = false;
    m_state = StateRunning;
    m_exitCode = ExitSoft;
    QThread::start(QThread::InheritPriority);
}

void AbstractManagerWorker::requestStop(bool hard)
{
    {
        QMutexLocker lock(&m_stateMutex);
        m_hardStop = hard;
        m_run = false;
    }
    // React now rather than at the next timer tick.
    QMetaObject::invokeMethod(this, &AbstractManagerWorker::tick, Qt::QueuedConnection);
}

void AbstractManagerWorker::stop(bool hard)
{
    int drainLimit;
    int stopLimit;
    {
        QMutexLocker lock(&m_stateMutex);
        drainLimit = m_drainLimit;
        stopLimit = m_stopLimit;
    }
    requestStop(hard);
    bool endedHard = hard;
    // A soft stop can use both limits in turn: with the defaults it waits 20000 ms for the drain,
    // then up to 5000 ms after the hard request.
    bool ended = wait(QDeadlineTimer(hard ? stopLimit : drainLimit));
    if (!ended && !hard) {
        log().warn(QStringLiteral("Worker did not drain within %1 ms, stopping it hard").arg(drainLimit));
        requestStop(true);
        endedHard = true;
        ended = wait(QDeadlineTimer(stopLimit));
    }
    if (!ended)
        log().error(QStringLiteral("Worker thread did not end within %1 ms of a hard stop: %2")
                        .arg(stopLimit)
                        .arg(describe()));
    QMutexLocker lock(&m_stateMutex);
    m_exitCode = endedHard ? ExitHard : ExitSoft;
}

QPair<int, int> AbstractManagerWorker::workerState() const
{
    QMutexLocker lock(&m_stateMutex);
    return qMakePair(m_state, m_exitCode);
}

// Tells of a hard stop only. During a soft stop it stays false, so a work step that polls it runs
// to its end.
bool AbstractManagerWorker::stopRequested() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_hardStop;
}

// Read when eventLoop sets up the timer, so a loop already running keeps its old interval.
void AbstractManagerWorker::setTickInterval(int milliseconds)
{
    QMutexLocker lock(&m_stateMutex);
    m_tickInterval = milliseconds;
}

int AbstractManagerWorker::tickInterval() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_tickInterval;
}

void AbstractManagerWorker::setDrainLimit(int milliseconds)
{
    QMutexLocker lock(&m_stateMutex);
    m_drainLimit = milliseconds;
}

void AbstractManagerWorker::setStopLimit(int milliseconds)
{
    QMutexLocker lock(&m_stateMutex);
    m_stopLimit = milliseconds;
}

void AbstractManagerWorker::run()
{
    onRunStart();
    for (;;) {
        int state;
        {
            QMutexLocker lock(&m_stateMutex);
            state = m_state;
        }
        if (state == StateRunning)
            eventLoop();
        else
            QThread::yieldCurrentThread();
        QMutexLocker lock(&m_stateMutex);
        // Test and m_leaving share one lock with start(): either start() sets m_run in time and
        // the loop goes round again, or it sees m_leaving and waits for the thread to end.
        if (!m_run) {
            m_leaving = true;
            break;
        }
    }
    onRunEnd();
    onThreadExit();
    QMutexLocker lock(&m_stateMutex);
    m_state = StateStopped;
}

void AbstractManagerWorker::eventLoop()
{
    if (m_timer->isActive())
        m_timer->stop();
    {
        QMutexLocker lock(&m_stateMutex);
        m_timer->setInterval(m_tickInterval);
        // Without this reset a restarted worker could keep the phase of its last stop, and a stop
        // before the first work step would skip its hook.
        m_phase = PhaseRunning;
    }
    m_timer->start();
    exec();
    m_timer->stop();
}

void AbstractManagerWorker::tick()
{
    bool run;
    bool hard;
    int phase;
    {
        // The flags are copied so that work() and the hooks run unlocked; they may call
        // stopRequested(), which takes this mutex.
        QMutexLocker lock(&m_stateMutex);
        run = m_run;
        hard = m_hardStop;
        phase = m_phase;
    }
    if (run) {
        // A start that took back an unfinished stop ends its drain.
        if (phase != PhaseRunning) {
            QMutexLocker lock(&m_stateMutex);
            m_phase = PhaseRunning;
        }
        work();
        return;
    }
    // A drain that outlives its limit is cut by a hard stop request.
    if (phase == PhaseDraining && !hard) {
        if (isDrained())
            exit(0);
        return;
    }
    // A further tick after the hard stop only repeats the exit, so onHardStop() runs once per
    // stop.
    if (phase == PhaseHardStopped) {
        exit(0);
        return;
    }
    if (hard) {
        onHardStop();
        {
            QMutexLocker lock(&m_stateMutex);
            m_phase = PhaseHardStopped;
        }
        exit(0);
        return;
    }
    // The drain is first checked on the next tick, even if nothing is running, so a soft stop
    // takes at least two ticks.
    onSoftStop();
    QMutexLocker lock(&m_stateMutex);
    m_phase = PhaseDraining;
}

void AbstractManagerWorker::onHardStop() { }
void AbstractManagerWorker::onSoftStop() { }
void AbstractManagerWorker::onRunStart() { }
void AbstractManagerWorker::onRunEnd() { }
void AbstractManagerWorker::onThreadExit() { }
