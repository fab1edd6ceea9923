// In a thread-checker build, the checker must see through Qt's hand-overs
// both ways: a value handed over by a queued signal, a blocking call, a pool
// task or a future is no race, and a plain race beside them is still
// reported. Each case runs in a child process, whose report (exit code 66)
// the parent reads.
#include <QDir>
#include <QFile>
#include <QFutureInterface>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <memory>

namespace {

const char *const CaseVariable = "HARVO_TST_THREADCHECK_CASE";

int shared = 0; // what the cases hand over, or race on

class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void take(int expected)
    {
        if (shared != expected)
            qFatal("handed-over value not seen");
        shared = expected + 1;
        emit done();
    }
signals:
    void done();
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    void handOver(int value);
};

// "handover": write, queue, wait for the answer, read: ordered all the way.
// "race": the same, but the sender writes again without waiting.
bool queuedSignal(bool race)
{
    // Nothing is torn down: only the hand-over under test may cross threads.
    auto *thread = new QThread;
    auto *receiver = new Receiver;
    auto *sender = new Sender;
    receiver->moveToThread(thread);
    QObject::connect(sender, &Sender::handOver, receiver, &Receiver::take);
    QObject::connect(receiver, &Receiver::done, qApp, &QCoreApplication::quit);
    thread->start();
    shared = 41;
    emit sender->handOver(41);
    if (race)
        shared = 7;
    QCoreApplication::exec();
    return shared == 42;
}

// A functor run by a blocking call reads its captures on the receiver's
// thread; the caller then frees them and reads what the functor wrote.
bool blockingCall()
{
    auto *thread = new QThread;
    auto *receiver = new QObject;
    receiver->moveToThread(thread);
    thread->start();
    shared = 41;
    const QByteArray payload(4096, 'p');
    QMetaObject::invokeMethod(
        receiver, [payload] { shared += payload.size() == 4096 ? 1 : 100; }, Qt::BlockingQueuedConnection);
    return shared == 42;
}

// A task on the thread pool reads what its giver wrote before, and answers
// by a queued call; "pool race": the giver writes again without waiting.
bool poolTask(bool race)
{
    // A thread the pool starts sees its starter's past anyway: the task
    // goes to one that waits for work.
    QSemaphore warm;
    QThreadPool::globalInstance()->start([&warm] { warm.release(); });
    warm.acquire();
    shared = 41;
    QThreadPool::globalInstance()->start([] {
        ++shared;
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    if (race)
        shared = 7;
    QCoreApplication::exec();
    return shared == 42;
}

// A pool task reports a result and lets go of its future; the giver lets go
// last, without reading the result, which frees it there.
bool futureResult()
{
    {
        QFutureInterface<QByteArray> promise;
        promise.reportStarted();
        const QFuture<QByteArray> future = promise.future();
        QThreadPool::globalInstance()->start([promise]() mutable {
            const QByteArray result(4096, 'r');
            promise.reportFinished(&result);
        });
        QThreadPool::globalInstance()->waitForDone();
        shared = future.isFinished() ? 42 : 0;
    }
    return shared == 42;
}

// A runnable given to the pool reads on the pool's thread what its giver
// wrote, and its members are freed there once it has run; "runnable race":
// the giver writes again without waiting.
struct Task : QRunnable
{
    QByteArray payload;

    void run() override
    {
        shared += payload.size() == 4096 ? 1 : 100;
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
};

bool runnableTask(bool race)
{
    QSemaphore warm;
    QThreadPool::globalInstance()->start([&warm] { warm.release(); });
    warm.acquire();
    shared = 41;
    auto *task = new Task;
    task->payload = QByteArray(4096, 'p');
    QThreadPool::globalInstance()->start(task);
    if (race)
        shared = 7;
    QCoreApplication::exec();
    return shared == 42;
}

// A task run by QtConcurrent writes after it has started on the pool (so
// that the wait does not run it itself); the waiter reads once the wait
// has returned.
bool concurrentTask()
{
    QSemaphore started;
    shared = 41;
    QFuture<void> future = QtConcurrent::run([&started] {
        started.release();
        ++shared;
    });
    started.acquire();
    future.waitForFinished();
    return shared == 42;
}

// "race after the end": a task that writes on after it reported its end is
// not covered by the wait.
bool writeAfterTheEnd()
{
    QFutureInterface<void> promise;
    promise.reportStarted();
    QFuture<void> future = promise.future();
    QThreadPool::globalInstance()->start([promise]() mutable {
        promise.reportFinished();
        shared = 7;
    });
    future.waitForFinished();
    const int seen = shared;
    QThreadPool::globalInstance()->waitForDone();
    return seen == 7;
}

// A value of a registered type, which a queued call carries as a copy made
// in the sending thread; the copy reads what the sender's thread wrote.
struct Parcel
{
    QByteArray bytes;
    int stamp = 0;

    Parcel() = default;
    Parcel(const Parcel &other)
        : bytes(other.bytes)
        , stamp(shared)
    {
    }
};

} // namespace

Q_DECLARE_METATYPE(Parcel)

namespace {

class ParcelPeer : public QObject
{
    Q_OBJECT
public:
    QSemaphore taken;
public slots:
    void take(const Parcel &parcel)
    {
        if (parcel.bytes.size() != 4096)
            qFatal("queued copy not seen");
        taken.release();
    }
signals:
    void send(const Parcel &parcel);
};

// The receiver reads the copy before the emission has returned: the sender
// waits for it in a slot of its own, connected after the queued one.
bool queuedCopy()
{
    qRegisterMetaType<Parcel>();
    auto *thread = new QThread;
    auto *receiver = new ParcelPeer;
    auto *sender = new ParcelPeer;
    receiver->moveToThread(thread);
    thread->start();
    QObject::connect(sender, &ParcelPeer::send, receiver, &ParcelPeer::take, Qt::QueuedConnection);
    QObject::connect(sender, &ParcelPeer::send, sender, [receiver] { receiver->taken.acquire(); });
    Parcel parcel;
    parcel.bytes = QByteArray(4096, 'c');
    emit sender->send(parcel);
    return true;
}

// "copy race": the copy that a queued invokeMethod makes reads what a pool
// task writes meanwhile.
bool copyRace()
{
    qRegisterMetaType<Parcel>();
    ParcelPeer receiver;
    Parcel parcel;
    parcel.bytes = QByteArray(4096, 'c');
    QThreadPool::globalInstance()->start([] { shared = 7; });
    // By name on purpose: the race is in the argument copy that Q_ARG makes.
    QMetaObject::invokeMethod(&receiver, "take", Qt::QueuedConnection, Q_ARG(Parcel, parcel));
    QThreadPool::globalInstance()->waitForDone();
    return true;
}

// "connection": a functor connected here runs here, queued from a sender in
// another thread, and is freed there when the sender goes with its thread's
// end; "connection race": the sender's thread writes on after it emitted.
bool functorConnection(bool race)
{
    auto *thread = new QThread;
    auto *sender = new Sender;
    sender->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, sender, &QObject::deleteLater);
    const QByteArray captured(4096, 'f');
    QObject::connect(sender, &Sender::handOver, qApp, [captured, thread](int value) {
        shared = captured.size() == 4096 ? value + 1 : 0;
        thread->quit();
    });
    thread->start();
    QMetaObject::invokeMethod(sender, [sender, race] {
        emit sender->handOver(41);
        if (race)
            shared = 7;
    });
    QObject::connect(thread, &QThread::finished, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    thread->wait();
    return race || shared == 42;
}

// A single-shot functor runs in its context's thread and reads there what
// was captured here.
bool singleShotFunctor()
{
    auto *thread = new QThread;
    auto *context = new QObject;
    context->moveToThread(thread);
    thread->start();
    auto captured = std::make_shared<int>(41);
    QSemaphore ran;
    QTimer::singleShot(0, context, [captured, &ran] {
        shared = *captured + 1;
        ran.release();
    });
    ran.acquire();
    thread->quit();
    thread->wait();
    return shared == 42;
}

// A descriptor opened here and closed by a QFile that owned it; another
// thread then gets its number for a folder, with nothing between the two
// threads that the checker could see (a relaxed flag orders them in time).
bool reusedDescriptor()
{
    const QByteArray path = QFile::encodeName(QDir::tempPath());
    std::atomic<int> closedNumber { -1 };
    bool sameNumber = false;
    // Started first: a thread's start orders it after what its starter did.
    std::thread other([&] {
        int fd;
        while ((fd = closedNumber.load(std::memory_order_relaxed)) < 0)
            std::this_thread::yield();
        DIR *dir = ::opendir(path.constData());
        struct stat st = {};
        sameNumber = dir && dirfd(dir) == fd && ::fstat(dirfd(dir), &st) == 0;
        if (dir)
            ::closedir(dir);
    });
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    {
        QFile file;
        file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    }
    closedNumber.store(fd < 0 ? 0 : fd, std::memory_order_relaxed);
    other.join();
    return sameNumber;
}

int runCase(const QByteArray &which, int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool seen = false;
    if (which == "handover after a test run") {
        // QtTest unregisters the signal spies when a run ends; what a test
        // object's destructor stops after that is still seen through.
        QObject nothing;
        QTest::qExec(&nothing);
        seen = queuedSignal(false);
    } else if (which == "handover" || which == "race")
        seen = queuedSignal(which == "race");
    else if (which == "blocking")
        seen = blockingCall();
    else if (which == "pool" || which == "pool race")
        seen = poolTask(which == "pool race");
    else if (which == "future")
        seen = futureResult();
    else if (which == "runnable" || which == "runnable race")
        seen = runnableTask(which == "runnable race");
    else if (which == "waited")
        seen = concurrentTask();
    else if (which == "race after the end")
        seen = writeAfterTheEnd();
    else if (which == "copy")
        seen = queuedCopy();
    else if (which == "copy race")
        seen = copyRace();
    else if (which == "connection" || which == "connection race")
        seen = functorConnection(which == "connection race");
    else if (which == "single shot")
        seen = singleShotFunctor();
    else if (which == "descriptor")
        seen = reusedDescriptor();
    else
        qFatal("unknown case %s", which.constData());
    std::_Exit(seen || which.contains("race") ? 0 : 3);
}

} // namespace

class TestThreadCheck : public QObject
{
    Q_OBJECT

private slots:
    void handOversAreSeenThrough_data();
    void handOversAreSeenThrough();
};

void TestThreadCheck::handOversAreSeenThrough_data()
{
    QTest::addColumn<QByteArray>("which");
    QTest::addColumn<bool>("reported");
    QTest::newRow("value handed over") << QByteArray("handover") << false;
    QTest::newRow("race inside the slot") << QByteArray("race") << true;
    QTest::newRow("value handed over after a test run") << QByteArray("handover after a test run") << false;
    QTest::newRow("blocking call's functor freed by the caller") << QByteArray("blocking") << false;
    QTest::newRow("pool task reads what its giver wrote") << QByteArray("pool") << false;
    QTest::newRow("race inside a pool task") << QByteArray("pool race") << true;
    QTest::newRow("future's result freed by its last holder") << QByteArray("future") << false;
    QTest::newRow("pool runnable reads and frees what its giver wrote") << QByteArray("runnable") << false;
    QTest::newRow("race inside a pool runnable") << QByteArray("runnable race") << true;
    QTest::newRow("waiter reads what a finished task wrote") << QByteArray("waited") << false;
    QTest::newRow("race after a task's reported end") << QByteArray("race after the end") << true;
    QTest::newRow("queued call's argument copy read at once") << QByteArray("copy") << false;
    QTest::newRow("race in a queued invokeMethod's argument copy") << QByteArray("copy race") << true;
    QTest::newRow("connected functor freed in its sender's thread") << QByteArray("connection") << false;
    QTest::newRow("race inside a connected functor") << QByteArray("connection race") << true;
    QTest::newRow("single-shot functor reads its captures") << QByteArray("single shot") << false;
    QTest::newRow("descriptor a QFile closed, reused in another thread") << QByteArray("descriptor") << false;
}

void TestThreadCheck::handOversAreSeenThrough()
{
#if !defined(__SANITIZE_THREAD__)
    QSKIP("only a thread-checker build checks this");
#endif
    QFETCH(QByteArray, which);
    QFETCH(bool, reported);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CaseVariable), QString::fromLatin1(which));
    // The report this child is meant to make is read here, not gathered as
    // a failure of the suite.
    env.insert(QStringLiteral("TSAN_OPTIONS"),
        env.value(QStringLiteral("TSAN_OPTIONS")) + QStringLiteral(":log_path=stderr"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QCOMPARE(output.contains("WARNING: ThreadSanitizer: data race"), reported);
    if (reported)
        QVERIFY2(output.contains("(anonymous namespace)::shared"), output.constData());
    else
        QVERIFY2(child.exitCode() == 0, output.constData());
}

int main(int argc, char **argv)
{
    const QByteArray which = qgetenv(CaseVariable);
    if (!which.isEmpty())
        return runCase(which, argc, argv);
    QCoreApplication app(argc, argv);
    TestThreadCheck test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_threadcheck.moc"
