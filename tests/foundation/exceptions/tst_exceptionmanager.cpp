/*
 * Checks that ExceptionManager turns failure reports from other bus members into stop requests,
 * one for each kind of failure until its queue is cleared. Node publishes the reports and records
 * what the manager publishes back; Bus joins the two in both directions. Worker and Manager are
 * small concrete classes that let a real worker thread be started and stopped. The earlier tests
 * watch the signals from one thread, while the last one builds everything in a second thread and
 * brings its findings out through atomics.
 */
#include "abstractmanager.h"
#include "commandmessagecontent.h"
#include "exceptionmanager.h"
#include "exceptionmanagermessage.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>

using Info = ExceptionManager::ExceptionInfo;

namespace {

// A manager-like bus member that publishes reports and records what it gets.
class Node : public PublishSubscribe
{
    Q_OBJECT

public:
    using PublishSubscribe::PublishSubscribe;

    // Takes type and command as plain numbers, so that table rows can also send combinations the
    // manager has to ignore.
    void report(int type, int command, Error::ErrorType code)
    {
        publish(new Message(Message::Type(type), new CommandMessageContent(command, Error(code, QString()))));
    }

    // Filled together with errors, so the same index in both lists belongs to the same message.
    QList<QPair<int, int>> received; // type, command
    QList<Error> errors;

protected:
    void handleMessages() override
    {
        // Drains the queue until takeMessage() gives null, since several messages may be waiting.
        while (Message *m = takeMessage()) {
            // Content of another class gives null here and is recorded as command -1.
            const auto *content = dynamic_cast<CommandMessageContent *>(m->content);
            received.append({ m->type, content ? content->command : -1 });
            errors.append(m->content->error);
        }
    }
};

// Reads the kind from the first argument of each recorded signal, in the order of emission.
QList<int> kinds(const QSignalSpy &spy)
{
    QList<int> out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(0).value<Info>().kind);
    return out;
}

// Wired as the coordinator wires it: both directions with every member.
struct Bus
{
    Bus()
    {
        manager.subscribe(&source);
        source.subscribe(&manager);
    }
    // Declared before source, so it is built first and destroyed last.
    ExceptionManager manager;
    Node source;
};

// Does no work and reports itself as drained, so a manager can be started and stopped with no
// transfer behind it.
class Worker : public AbstractManagerWorker
{
public:
    Worker() { setTickInterval(5); }

protected:
    void work() override { }
    bool isDrained() override { return true; }
};

class Manager : public AbstractManager
{
public:
    Manager()
        : AbstractManager(new Worker)
    {
    }

protected:
    void handleMessages() override
    {
        // The messages are taken and dropped; this manager exists only to be stopped.
        while (takeMessage()) { }
    }
};

} // namespace

class TestExceptionManager : public QObject
{
    Q_OBJECT

private slots:
    void stopsOncePerKind_data();
    void stopsOncePerKind();
    void clearingTheQueueStopsAgain();
    void reportSlots_data();
    void reportSlots();
    void lockStateIsPublishedOnChange();
    void equality_data();
    void equality();
    void names_data();
    void names();
    void stopsRealManagersOncePerKind();
};

void TestExceptionManager::stopsOncePerKind_data()
{
    // Reports as "type:command:code", separated by blanks.
    QTest::addColumn<QString>("reports");
    QTest::addColumn<QList<int>>("stops");
    QTest::newRow("two download auth failures") << "3:1:11 3:1:11" << QList<int> { 1 };
    QTest::newRow("download then network auth share a kind") << "3:1:11 4:5:11" << QList<int> { 1 };
    QTest::newRow("connection error is network down") << "4:5:7 4:5:7" << QList<int> { 5 };
    // 4:5:7 raises kind 5 and 3:1:11 raises kind 1; the second 4:5:7 adds nothing, and 4:5:11 is
    // kind 1 again, so two stops remain.
    QTest::newRow("each kind once") << "4:5:7 3:1:11 4:5:7 4:5:11" << QList<int> { 5, 1 };
    // From here on type, command or code does not match. 4:3:7, for example, has the type and code
    // of a connection error but another command, and must not stop anything.
    QTest::newRow("network error without handler") << "4:5:9" << QList<int> {};
    QTest::newRow("network report of another category") << "4:3:7" << QList<int> {};
    QTest::newRow("download message other than a failure") << "3:2:11" << QList<int> {};
    QTest::newRow("download failure of another code") << "3:1:7" << QList<int> {};
    QTest::newRow("other message types") << "1:1:11 2:5:7 9:1:11" << QList<int> {};
}

// No event loop runs between the reports and the check, so the manager has to handle a report
// within the publishing call.
void TestExceptionManager::stopsOncePerKind()
{
    QFETCH(QString, reports);
    Bus bus;
    QSignalSpy stops(&bus.manager, &ExceptionManager::stopManagers);
    for (const QString &r : reports.split(QLatin1Char(' '))) {
        const QStringList f = r.split(QLatin1Char(':'));
        bus.source.report(f.at(0).toInt(), f.at(1).toInt(), Error::ErrorType(f.at(2).toInt()));
    }
    QTEST(kinds(stops), "stops");
    // Everything the manager read is gone from the publisher at its purge.
    bus.source.purge();
    QCOMPARE(bus.source.storedCount(), 0);
}

// The second report is swallowed because its kind is already queued. clearQueued() forgets it, so
// the third report stops again and kind 1 is seen twice.
void TestExceptionManager::clearingTheQueueStopsAgain()
{
    Bus bus;
    QSignalSpy stops(&bus.manager, &ExceptionManager::stopManagers);
    bus.source.report(Message::Downloader, 1, Error::AuthenticationError);
    bus.source.report(Message::Downloader, 1, Error::AuthenticationError);
    bus.manager.clearQueued();
    bus.source.report(Message::Downloader, 1, Error::AuthenticationError);
    QCOMPARE(kinds(stops), (QList<int> { 1, 1 }));
}

void TestExceptionManager::reportSlots_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QList<int>>("stops");
    QTest::newRow("account locked") << QByteArray("accountLocked") << QList<int> { 2 };
    QTest::newRow("device deleted") << QByteArray("deviceDeleted") << QList<int> { 6 };
    QTest::newRow("credentials requested") << QByteArray("credentialsRequested") << QList<int> { 1 };
    QTest::newRow("disconnected") << QByteArray("disconnected") << QList<int> { 5 };
    QTest::newRow("connected") << QByteArray("connected") << QList<int> {};
}

void TestExceptionManager::reportSlots()
{
    QFETCH(QByteArray, slot);
    ExceptionManager manager;
    QSignalSpy stops(&manager, &ExceptionManager::stopManagers);
    // The table names the slots, so they are called by name.
    for (int i = 0; i < 2; ++i) {
        // These two rows are not slot names; both stand for connectionStateChanged() with true or
        // false. The other rows name their slot, and invokeMethod() returns false if no such slot
        // exists.
        if (slot == "connected" || slot == "disconnected")
            QVERIFY(QMetaObject::invokeMethod(
                &manager, "connectionStateChanged", Qt::QueuedConnection, Q_ARG(bool, slot == "connected")));
        else
            QVERIFY(QMetaObject::invokeMethod(&manager, slot.constData(), Qt::QueuedConnection));
    }
    // The calls were queued, so they run here and not in the loop.
    QCoreApplication::processEvents();
    QTEST(kinds(stops), "stops");
}

void TestExceptionManager::lockStateIsPublishedOnChange()
{
    Bus bus;
    QSignalSpy locked(&bus.manager, &ExceptionManager::locked);
    const Error lock(Error::WritePaymentLock, QString());
    // The state starts at 0, so setting 0 is no change: nothing is published and no signal is
    // sent.
    bus.manager.setLockState(0, lock);
    QVERIFY(bus.source.received.isEmpty());
    QCOMPARE(locked.count(), 0);

    // Of these three calls the middle one repeats the state. Two messages and two signals remain,
    // command 3 for the lock and command 4 for its end.
    bus.manager.setLockState(1, lock);
    bus.manager.setLockState(1, lock);
    bus.manager.setLockState(0, Error());
    QCOMPARE(bus.source.received,
        (QList<QPair<int, int>> { { Message::ExceptionManager, 3 }, { Message::ExceptionManager, 4 } }));
    QCOMPARE(bus.source.errors.at(0).code(), Error::WritePaymentLock);
    QCOMPARE(locked.count(), 2);
    QCOMPARE(locked.at(0).at(0).value<Error>().code(), Error::WritePaymentLock);
    QCOMPARE(bus.manager.lockState(), 0);
}

void TestExceptionManager::equality_data()
{
    QTest::addColumn<Info>("a");
    QTest::addColumn<Info>("b");
    QTest::addColumn<bool>("equal");
    // Sets the fields that only some kinds compare: the value for kind 4, the numbers for kind
    // 255.
    auto with = [](int kind, QVariant value, qint32 first = 0) {
        Info info(kind);
        info.value = value;
        info.first = first;
        return info;
    };
    QTest::newRow("same kind") << Info(1) << Info(1) << true;
    QTest::newRow("other kind") << Info(1) << Info(5) << false;
    QTest::newRow("kind 0") << Info(0) << Info(0) << true;
    QTest::newRow("server error, same flag") << with(4, true) << with(4, true) << true;
    QTest::newRow("server error, other flag") << with(4, true) << with(4, false) << false;
    QTest::newRow("spurious, same numbers") << with(255, {}, 7) << with(255, {}, 7) << true;
    QTest::newRow("spurious, other numbers") << with(255, {}, 7) << with(255, {}, 8) << false;
    // A kind that the comparison does not know is unequal even to a copy of itself, so looking it
    // up in a list by equality finds nothing.
    QTest::newRow("unknown kind is not even itself") << Info(42) << Info(42) << false;
}

void TestExceptionManager::equality()
{
    QFETCH(Info, a);
    QFETCH(Info, b);
    QTEST(a == b, "equal");
    // The hash uses the kind alone: kind 1 with seed 5 gives 4. Two server errors with different
    // flags share a hash, which a hash table allows, while equal values must not differ in it.
    QCOMPARE(qHash(a, 5), uint(a.kind) ^ 5u);
}

void TestExceptionManager::names_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << 1 << "ExceptionInfoAuthenticationError";
    QTest::newRow("2") << 2 << "ExceptionInfoAccountLocked";
    QTest::newRow("3") << 3 << "ExceptionInfoAccountWriteLocked";
    QTest::newRow("4") << 4 << "ExceptionInfoServerConnectionError";
    QTest::newRow("5") << 5 << "ExceptionInfoNetworkDownError";
    QTest::newRow("6") << 6 << "ExceptionInfoDeviceDeleted";
    QTest::newRow("255") << 255 << "ExceptionInfoSpuriousTransition";
    // Kind 0 and the unassigned 7 share one fallback name.
    QTest::newRow("0") << 0 << "ExceptionInfoUnknown";
    QTest::newRow("7") << 7 << "ExceptionInfoUnknown";
}

void TestExceptionManager::names()
{
    QFETCH(int, kind);
    QTEST(ExceptionManager::info_name(kind), "name");
}

void TestExceptionManager::stopsRealManagersOncePerKind()
{
    // The backup thread: the exception manager, a manager with its worker
    // thread and a reporting member, wired the way the coordinator does.
    std::atomic<int> stops { 0 };
    std::atomic<int> kindsSeen { 0 }; // kinds as bits
    std::atomic<bool> workerStoppedEachTime { true };
    std::atomic<bool> ranToEnd { false };
    // The objects are made inside the lambda so that they belong to this thread and their signals
    // arrive as direct calls.
    std::unique_ptr<QThread> backup(QThread::create([&] {
        Bus bus;
        Manager manager;
        connect(&bus.manager, &ExceptionManager::stopManagers, &manager, [&](const Info &info) {
            // Runs inside the report() that caused it, so the worker must have stopped by the time
            // stop() returns.
            manager.stop(1);
            if (manager.workerState() != qMakePair(int(AbstractManagerWorker::StateStopped), 3))
                workerStoppedEachTime = false;
            kindsSeen |= 1 << info.kind;
            ++stops;
        });
        bus.manager.clearQueued();
        manager.start();
        bus.source.report(Message::Downloader, 1, Error::AuthenticationError);
        bus.source.report(Message::NetworkManager, 5, Error::AuthenticationError);
        // Kind 1 is still queued after this start, so the next download report adds no stop; the
        // connection error then brings kind 5.
        manager.start(); // started again without clearing: the kind stays queued
        bus.source.report(Message::Downloader, 1, Error::AuthenticationError);
        bus.source.report(Message::NetworkManager, 5, Error::ConnectionError);
        // After clearing, the connection error counts as new. The stops are kinds 1, 5 and 5,
        // three in all, over two different kinds.
        bus.manager.clearQueued(); // the coordinator's start
        manager.start();
        bus.source.report(Message::NetworkManager, 5, Error::ConnectionError);
        // Ends the worker before the manager is destroyed at the end of the lambda.
        manager.stop(0);
        ranToEnd = true;
    }));
    backup->start();
    // Keeps the main thread's events running while it waits; wait() then makes sure the thread has
    // ended before the results are read.
    QTRY_VERIFY(ranToEnd);
    backup->wait();
    QCOMPARE(stops.load(), 3);
    QCOMPARE(kindsSeen.load(), (1 << 1) | (1 << 5));
    QVERIFY(workerStoppedEachTime);
}

QTEST_GUILESS_MAIN(TestExceptionManager)
#include "tst_exceptionmanager.moc"
