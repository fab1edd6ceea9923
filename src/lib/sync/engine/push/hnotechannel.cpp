// The process-wide side of the push channel: the notification thread and the
// one connection that lives in it.
#include "push/hnote.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace HNote {

namespace {

struct Channel
{
    QMutex mutex;
    // Never deleted: a QThread destroyed while running aborts the process,
    // and shutdown ends the thread itself.
    QThread *thread = nullptr;
    std::shared_ptr<connection> shared;
    bool registered = false;
};

Channel &channel()
{
    static Channel c;
    return c;
}

} // namespace

void setup(const QString &userAgent, const QString &baseUrl, bool setupCompleted, const pushtiming &timing)
{
    Channel &c = channel();
    QMutexLocker lock(&c.mutex);
    if (c.shared)
        return;
    if (!c.registered) {
        qRegisterMetaType<Credentials>("Credentials");
        qRegisterMetaType<std::shared_ptr<HNote::subscription>>("std::shared_ptr<HNote::subscription>");
        qRegisterMetaType<std::shared_ptr<HNote::HNotification>>("std::shared_ptr<HNote::HNotification>");
        qRegisterMetaType<QVector<std::shared_ptr<HNote::HNotification>>>(
            "QVector<std::shared_ptr<HNote::HNotification>>");
        c.registered = true;
    }
    if (!c.thread) {
        c.thread = new QThread;
        c.thread->setObjectName(QStringLiteral("notifications"));
    }
    c.shared = std::make_shared<connection>(userAgent, baseUrl, setupCompleted, timing);
    c.thread->start(QThread::currentThread()->priority());
    c.shared->moveToThread(c.thread);
}

std::shared_ptr<hnote> create()
{
    Channel &c = channel();
    QMutexLocker lock(&c.mutex);
    Q_ASSERT(c.shared);
    return c.shared ? std::make_shared<hnote>(c.shared) : nullptr;
}

void setup_ok()
{
    Channel &c = channel();
    QMutexLocker lock(&c.mutex);
    if (c.shared)
        QMetaObject::invokeMethod(c.shared.get(), &connection::setup_ok, Qt::QueuedConnection);
}

void shutdown()
{
    Channel &c = channel();
    QMutexLocker lock(&c.mutex);
    if (!c.thread || !c.thread->isRunning())
        return;
    // The socket and the timers belong to the thread: they go there, then
    // the thread ends and is waited for. Clients still holding the connection
    // keep a quiet object.
    if (c.shared)
        QMetaObject::invokeMethod(c.shared.get(), &connection::shutdown, Qt::BlockingQueuedConnection);
    c.thread->quit();
    c.thread->wait();
    c.shared.reset();
}

bool is_running()
{
    Channel &c = channel();
    QMutexLocker lock(&c.mutex);
    return c.thread && c.thread->isRunning();
}

} // namespace HNote
