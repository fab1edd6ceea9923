#include "hftpworker.h"

#include "downloadratecontroller.h"
#include "downloadtask.h"
#include "gettask.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "posttask.h"
#include "streamtask.h"
#include "stub.h"
#include "taskfactory.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <utility>

namespace Hftp {

namespace {

const hlog::Logger &workerLog()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("HftpWorker"));
    return log;
}

struct WorkerThread
{
    QMutex mutex;
    // Never deleted: destroying a QThread that still runs aborts the process.
    QThread *thread = nullptr;
    std::shared_ptr<worker> instance;
};

WorkerThread &workerThread()
{
    static WorkerThread w;
    return w;
}

} // namespace

worker::worker() = default;

worker::~worker()
{
    for (const auto &task : qAsConst(m_running)) {
        if (task)
            task->deleteLater();
    }
}

void worker::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    m_downloadRate = new DownloadRateController(this);
    m_access = std::make_shared<HNetworkAccessManager>();
}

void worker::release_network()
{
    // Nothing runs on this thread any more, so no task could answer; left
    // alive, the manager's own thread would go on with a handshake while the
    // process tears down the TLS library under it.
    const auto running = std::exchange(m_running, {});
    for (const QPointer<NetworkRequest> &task : running) {
        if (task) {
            task->disconnect(this);
            delete task.data();
        }
    }
    m_access.reset();
}

void worker::get_and_process(Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params)
{
    run(id, start_task<GetTask>(uri, m_access.get(), params), Kind::Get);
}

void worker::post_and_process(Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params)
{
    run(id, start_task<PostTask>(uri, m_access.get(), params), Kind::Post);
}

void worker::post_as_named_and_process(Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params)
{
    run(id, start_task<PostTask>(uri, m_access.get(), params, PostTask::Naming::AsNamed), Kind::Post);
}

void worker::post_and_process_data(
    Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params, QByteArray data, QByteArray contentype)
{
    run(id, start_task<PostTask>(uri, m_access.get(), data, contentype, params), Kind::Post);
}

void worker::stream_and_process(Hftp::hftp_worker_id id, QString uri, Hftp::QStringHash params)
{
    NetworkRequest *task = start_task<StreamTask>(uri, m_access.get(), params);
    task->setTimeout(60);
    run(id, task, Kind::Stream);
}

void worker::download(Hftp::hftp_worker_id id, Hftp::DownloadFileMetadata metadata)
{
    run(id,
        start_task<DownloadTask>(metadata.remotePath, metadata.file, metadata.options, metadata.target,
            m_access.get(), m_downloadRate, nullptr),
        Kind::Download);
}

void worker::run(hftp_worker_id id, NetworkRequest *task, Kind kind)
{
    const bool keepsBody = kind == Kind::Get || kind == Kind::Post;
    if (task->lastError().code() != Error::NoError) {
        emit finished(id, keepsBody ? task->data() : QByteArray(), task->lastError());
        task->deleteLater();
        return;
    }
    m_running.insert(id, task);
    if (kind == Kind::Stream)
        connect(
            task, &NetworkRequest::streamed, task, [this, id](QByteArray chunk) { emit stream(id, chunk); });
    connect(task, &NetworkRequest::finished, task, [this, id, task, kind](int) { complete(id, task, kind); });
}

void worker::complete(hftp_worker_id id, NetworkRequest *task, Kind kind)
{
    if (kind != Kind::Stream && task->httpStatus() == 482)
        emit client_disabled();
    m_running.remove(id);
    const bool keepsBody = kind == Kind::Get || kind == Kind::Post;
    emit finished(id, keepsBody ? task->data() : QByteArray(), task->lastError());
    task->disconnect(this);
    task->deleteLater();
}

void worker::abortTask(hftp_worker_id id, const char *what)
{
    const QPointer<NetworkRequest> task = m_running.value(id);
    if (!task)
        return;
    workerLog().trace(QStringLiteral("Aborting %1 %2").arg(QLatin1String(what), task->description()));
    task->abort();
}

void worker::abort_get(Hftp::hftp_worker_id id)
{
    abortTask(id, "get");
}

void worker::abort_post(Hftp::hftp_worker_id id)
{
    abortTask(id, "post");
}

void worker::abort_download(Hftp::hftp_worker_id id)
{
    abortTask(id, "download");
}

void start_worker()
{
    WorkerThread &w = workerThread();
    QMutexLocker lock(&w.mutex);
    if (w.thread && w.thread->isRunning())
        return;
    register_worker_metatypes();
    // Deleted on its own thread; a worker whose thread has stopped is left alone.
    std::shared_ptr<worker> instance(new worker, [](worker *p) { p->deleteLater(); });
    if (!w.thread) {
        w.thread = new QThread;
        w.thread->setObjectName(QStringLiteral("HftpWorker"));
    }
    w.thread->start(QThread::InheritPriority);
    instance->moveToThread(w.thread);
    // Sent from the ending thread itself, so the network is freed where it lives.
    QObject::connect(w.thread, &QThread::finished, instance.get(), &worker::release_network,
        Qt::DirectConnection);
    w.instance = instance;
    QMetaObject::invokeMethod(instance.get(), &worker::initialize, Qt::QueuedConnection);
}

void stop_worker()
{
    WorkerThread &w = workerThread();
    QMutexLocker lock(&w.mutex);
    if (!w.thread)
        return;
    w.thread->quit();
    w.thread->wait(100);
}

bool wait_worker(int ms)
{
    QThread *thread = nullptr;
    {
        WorkerThread &w = workerThread();
        QMutexLocker lock(&w.mutex);
        thread = w.thread;
    }
    // Outside the lock: the worker may still ask for itself on its way out.
    return !thread || thread->wait(ulong(qMax(0, ms)));
}

std::shared_ptr<worker> current_worker()
{
    WorkerThread &w = workerThread();
    QMutexLocker lock(&w.mutex);
    return w.instance;
}

std::shared_ptr<stub> make_stub()
{
    return std::shared_ptr<stub>(new stub(current_worker()), [](stub *s) {
        s->release();
        // Later, not here: the last owner may be inside one of the stub's own
        // calls. But nothing runs a deferred delete any more on a thread that
        // has finished or whose loop has ended (the last owner goes as the
        // thread finishes), nor once the application object is gone.
        QThread *thread = s->thread();
        const QCoreApplication *app = QCoreApplication::instance();
        const bool loopEnded = !app || !thread || thread->isFinished()
            || (thread == QThread::currentThread() && thread->loopLevel() == 0 && thread != app->thread());
        if (loopEnded)
            delete s;
        else
            s->deleteLater();
    });
}

} // namespace Hftp
