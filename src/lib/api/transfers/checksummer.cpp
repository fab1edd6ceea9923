/*
 * Feeds checksum jobs to a worker object on a separate thread and brings the results back to the
 * thread this object lives on. A request is owned here throughout: it sits in m_waiting or
 * m_running, is lent to the worker by pointer, and is deleted on completion or in the destructor.
 * m_mutex guards the two containers, the id counter and the set of jobs cancelled while waiting;
 * m_callbacks has no lock and relies on staying on one thread. Signals are emitted after the lock
 * is released, so a slot may call back in.
 */
#include "checksummer.h"

#include "checksumstate.h"
#include "checksumthread.h"
#include "threadcheck.h"

#include <QCoreApplication>
#include <QThread>

namespace Hftp {

Checksummer::Checksummer()
{
    // Queued signals between the two threads can only carry registered types; without these calls
    // the arguments could not be delivered.
    qRegisterMetaType<Error>("Error");
    qRegisterMetaType<ChecksumResult>("Hftp::ChecksumResult");
    qRegisterMetaType<ChecksumRequest *>("Hftp::ChecksumRequest*");
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("checksum"));
    m_worker = new ChecksumThread();
    m_worker->moveToThread(m_thread);
    // Runs on the checksum thread after its last event: what it touched passes
    // to whoever waited for it.
    connect(
        m_thread, &QThread::finished, m_thread, [thread = m_thread] { threadcheck::handOver(thread); },
        Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
    connect(m_worker, &ChecksumThread::progress, this, &Checksummer::progresschecksum);
    connect(m_worker, &ChecksumThread::completed, this, &Checksummer::completedchecksum);
    connect(this, &Checksummer::startchecksumming, m_worker, &ChecksumThread::startChecksumming);
}

Checksummer::~Checksummer()
{
    // The running job stops at its next block; its request is freed here, not by the thread.
    {
        QMutexLocker lock(&m_mutex);
        for (ChecksumRequest *r : qAsConst(m_running))
            m_worker->cancelJob(r->id);
    }
    // From here no new result reaches this object, so the requests still in m_running are left for
    // the destructor to free.
    disconnect(m_worker, nullptr, this, nullptr);
    threadcheck::handOver(m_worker);
    m_thread->quit();
    // The worker and the requests may be deleted only after the thread has ended, since until then
    // it may still be reading them.
    m_thread->wait();
    threadcheck::takeOver(m_thread);
    delete m_worker;
    delete m_thread;
    for (ChecksumRequest *r : qAsConst(m_running))
        threadcheck::takeOver(r);
    qDeleteAll(m_waiting);
    qDeleteAll(m_running);
}

namespace {

struct Instance
{
    QMutex mutex;
    Checksummer *checksummer = nullptr;
    bool shutDown = false;
};

Instance &process()
{
    static Instance instance;
    return instance;
}

} // namespace

Checksummer *Checksummer::instance()
{
    Instance &p = process();
    QMutexLocker lock(&p.mutex);
    if (!p.checksummer && !p.shutDown)
        p.checksummer = new Checksummer();
    return p.checksummer;
}

void Checksummer::shutdown()
{
    Checksummer *checksummer = nullptr;
    {
        Instance &p = process();
        QMutexLocker lock(&p.mutex);
        checksummer = p.checksummer;
        p.checksummer = nullptr;
        p.shutDown = true;
    }
    // Deleting waits for the thread to end, so it happens outside the lock: a concurrent
    // instance() gets null at once instead of blocking.
    delete checksummer;
}

int Checksummer::request(const QString &path, Callback callback)
{
    const int id = enqueue(path);
    // The result comes back as a queued event on this thread, so the callback is stored before the
    // completion can look for it.
    m_callbacks.insert(id, std::move(callback));
    return id;
}

int Checksummer::enqueue(const QString &path)
{
    // The file's state is taken now, not when the job starts, so a change made while the job waits
    // is noticed by the worker.
    const ChecksumFileState state = checksumStateOf(path);
    ChecksumRequest *r = new ChecksumRequest;
    r->path = path;
    r->size = state.size;
    r->modified = state.modified;
    r->modifiedMs = state.modifiedMs;

    bool startNow = false;
    {
        QMutexLocker lock(&m_mutex);
        r->id = ++m_counter;
        if (m_running.isEmpty()) {
            m_running.insert(r->id, r);
            startNow = true;
        } else {
            m_waiting.append(r);
        }
    }
    // Copied while the request still belongs to this thread; after the hand-over it is the
    // worker's.
    const int id = r->id;
    if (startNow) {
        emit started(path, id);
        threadcheck::handOver(r);
        emit startchecksumming(r);
    }
    return id;
}

Error Checksummer::cancel(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    for (ChecksumRequest *r : qAsConst(m_running)) {
        if (r->path == path) {
            // A job cancelled while waiting never reaches the thread: naming it there
            // would displace a cancel of the job the thread is reading.
            if (!m_cancelledWaiting.contains(r->id))
                m_worker->cancelJob(r->id);
            return Error();
        }
    }
    for (int i = 0; i < m_waiting.size(); ++i) {
        ChecksumRequest *r = m_waiting.at(i);
        if (r->path != path)
            continue;
        m_waiting.removeAt(i);
        // The job moves to m_running although it never starts, so its completion takes the same
        // path as a real one. For that while m_running can hold two jobs.
        m_running.insert(r->id, r);
        m_cancelledWaiting.insert(r->id);
        lock.unlock();
        emit started(r->path, r->id);
        QMetaObject::invokeMethod(
            this, [this, r] { completedchecksum(r, Error(Error::Cancelled, QString()), QString()); },
            Qt::QueuedConnection);
        return Error();
    }
    return Error(Error::DoesNotExist, QStringLiteral("There was no such checksum job to cancel"));
}

int Checksummer::waitingCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_waiting.size();
}

int Checksummer::runningCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_running.size();
}

void Checksummer::progresschecksum(ChecksumRequest *r, qlonglong sofar, qlonglong total)
{
    emit progress(r->id, sofar, total);
}

void Checksummer::completedchecksum(ChecksumRequest *r, Error e, QString result)
{
    threadcheck::takeOver(r);
    {
        QMutexLocker lock(&m_mutex);
        m_running.remove(r->id);
        m_cancelledWaiting.remove(r->id);
    }
    // The worker leaves its last progress in the request; sending it first lets listeners see the
    // final count before the result. It stays at -1 for an empty file or a job that never ran.
    if (r->heldProgress >= 0)
        emit progress(r->id, r->heldProgress, r->size);
    ChecksumResult outcome;
    outcome.id = r->id;
    outcome.error = e;
    outcome.checksum = e.code() == Error::NoError ? result : QString();
    const auto callback = m_callbacks.find(r->id);
    if (callback != m_callbacks.end()) {
        // Moved out and erased before the call, because the callback may queue another job and
        // change m_callbacks. An empty callback still counts as found, so completed() is not
        // emitted for it.
        Callback call = std::move(callback.value());
        m_callbacks.erase(callback);
        if (call)
            call(outcome);
    } else {
        emit completed(outcome.id, outcome);
    }
    delete r;
    // A job queued from here on starts at once; only one that waits needs the next turn.
    bool waiting = false;
    {
        QMutexLocker lock(&m_mutex);
        waiting = !m_waiting.isEmpty() && m_running.isEmpty();
    }
    if (waiting)
        QMetaObject::invokeMethod(this, &Checksummer::startNext, Qt::QueuedConnection);
}

void Checksummer::startNext()
{
    ChecksumRequest *r = nullptr;
    {
        // Checked again here, as a job queued since this call was posted may already have started.
        QMutexLocker lock(&m_mutex);
        // One job on the thread at a time, so a cancel always names the job it meant.
        if (!m_running.isEmpty() || m_waiting.isEmpty())
            return;
        r = m_waiting.takeFirst();
        m_running.insert(r->id, r);
    }
    emit started(r->path, r->id);
    threadcheck::handOver(r);
    emit startchecksumming(r);
}

} // namespace Hftp
