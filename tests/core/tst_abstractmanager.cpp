/*
 * Tests how an AbstractManager and its worker thread start, work, drain, stop, restart and are
 * destroyed. Worker counts calls to the hooks it overrides and can be told to drain late, report a
 * failure or block inside a work step; Manager counts its start, stop and tick hooks. Tests drive
 * the manager from the main thread and read the worker's counters, which are atomic because the
 * worker's thread writes them. workerState() pairs a run state with an exit code: (3, 0) before a
 * start or after a drained soft stop, (1, 0) while running and (3, 3) after a hard stop.
 */
#include "abstractmanager.h"
#include "logging.h"
#include "messagecontent.h"

#include <QAtomicInt>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Number of Worker objects in existence. cleanup expects 0 after each test, so a worker that was
// not deleted along with its manager fails the test.
QAtomicInt workersAlive;

class Worker : public AbstractManagerWorker
{
public:
    Worker()
    {
        workersAlive.ref();
        setTickInterval(5);
    }
    ~Worker() override { workersAlive.deref(); }

    QAtomicInt works, drainChecks, softStops, hardStops, runStarts, runEnds;
    QAtomicInt drainAfter { 0 }; // drain checks before isDrained says yes; -1 never
    // Value to report as a worker failure at the start of every run; a negative one reports
    // nothing.
    QAtomicInt failOnRunStart { -1 };
    QAtomicInteger<bool> workedOffThread { false };
    // Set while the object is being built, so it holds the test's thread and not the worker's own.
    QThread *creator = QThread::currentThread();
    QAtomicInt blockNextStep { 0 }; // the next work step waits for gate
    QAtomicInt blocked { 0 };
    // Starts without permits, so a blocked step stays put until the test releases one. A test that
    // sets blockNextStep must release the gate, or the thread cannot end.
    QSemaphore gate;

protected:
    void work() override
    {
        works.ref();
        // Swaps 1 for 0 in one atomic step, so a single work step blocks and the ones after it run
        // through.
        if (blockNextStep.testAndSetRelaxed(1, 0)) {
            blocked = 1;
            gate.acquire();
            blocked = 0;
        }
        // The worker is itself a QThread, so currentThread() equals this only inside its own run.
        if (QThread::currentThread() == this && QThread::currentThread() != creator)
            workedOffThread = true;
    }
    bool isDrained() override
    {
        // With drainAfter at 5, checks one to five answer no and the sixth answers yes. A drained
        // soft stop therefore makes drainAfter + 1 checks.
        const int checks = drainChecks.fetchAndAddRelaxed(1) + 1;
        const int after = drainAfter.loadRelaxed();
        return after >= 0 && checks > after;
    }
    void onSoftStop() override { softStops.ref(); }
    void onHardStop() override { hardStops.ref(); }
    void onRunStart() override
    {
        runStarts.ref();
        const int code = failOnRunStart.loadRelaxed();
        if (code >= 0)
            emit workerFailure(static_cast<AbstractManagerWorker::WorkerErrors>(code));
    }
    void onRunEnd() override { runEnds.ref(); }
};

struct Payload : MessageContent
{
    bool isValid() const override { return true; }
};

class Manager : public AbstractManager
{
public:
    explicit Manager(Worker *worker)
        : AbstractManager(worker)
    {
    }
    int starts = 0, stops = 0, ticks = 0;

protected:
    void handleMessages() override
    {
        while (takeMessage()) { }
    }
    void onStart() override { ++starts; }
    void onStop() override { ++stops; }
    void onTick() override { ++ticks; }
};

} // namespace

class TestAbstractManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_logs.isValid());
        // The log goes to a temporary file that stopAllNamesAWorkerThatDoesNotEnd reads back
        // later.
        QVERIFY(setup_logging(1, 10485760, m_logs.filePath("harvo.log"), 32, hlog::RollingFileAppender));
    }
    void cleanup() { QCOMPARE(workersAlive.loadRelaxed(), 0); }
    void startRunsWorkInWorkerThread();
    void stop_data();
    void stop();
    void workerThatNeverDrainsIsCut();
    void stopOutlastedByWorkStep_data();
    void stopOutlastedByWorkStep();
    void hardStopOfNeverStartedWorker();
    void restartAfterStop();
    void stopAllEndsEveryRunningWorker();
    void stopAllNamesAWorkerThatDoesNotEnd();
    void workerFailure_data();
    void workerFailure();
    void workerDeletedFromOutside();
    void tickPurgesOwnStore();
    void deletingRunningPairStopsThread();

private:
    QTemporaryDir m_logs;
};

// Calling start twice emits started twice but must not begin a second run: runStarts stays at 1.
void TestAbstractManager::startRunsWorkInWorkerThread()
{
    auto *worker = new Worker;
    Manager manager(worker);
    QSignalSpy started(&manager, &AbstractManager::started);
    QCOMPARE(manager.workerState(), qMakePair(3, 0));
    manager.start();
    manager.start();
    QCOMPARE(started.count(), 2);
    QVERIFY(manager.runningFlag());
    QCOMPARE(manager.workerState(), qMakePair(1, 0));
    QTRY_VERIFY(worker->works.loadRelaxed() >= 3);
    QVERIFY(worker->workedOffThread);
    QCOMPARE(worker->runStarts.loadRelaxed(), 1);
    manager.stop(1);
    QVERIFY(manager.runningFlag()); // only the coordinator clears it
    manager.clearRunningFlag();
    QVERIFY(!manager.runningFlag());
}

void TestAbstractManager::stop_data()
{
    QTest::addColumn<int>("hard");
    QTest::addColumn<int>("drainAfter");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("softStops");
    QTest::addColumn<int>("hardStops");
    QTest::newRow("soft, drained at once") << 0 << 0 << 0 << 1 << 0;
    QTest::newRow("soft, drains after five checks") << 0 << 5 << 0 << 1 << 0;
    // A hard stop must not depend on draining, so this row uses a worker that would never drain.
    QTest::newRow("hard") << 1 << -1 << 3 << 0 << 1;
}

void TestAbstractManager::stop()
{
    QFETCH(int, hard);
    QFETCH(int, drainAfter);
    auto *worker = new Worker;
    worker->drainAfter = drainAfter;
    Manager manager(worker);
    QSignalSpy stopped(&manager, &AbstractManager::stopped);
    manager.start();
    QTRY_VERIFY(worker->works.loadRelaxed() > 0);

    manager.stop(hard);
    // stop returns only once the thread body has ended
    QVERIFY(worker->isFinished());
    QCOMPARE(worker->runEnds.loadRelaxed(), 1);
    // The row name's first letter separates the hard row, which ends with exit code 3, from the
    // two soft ones, which end with 0.
    QCOMPARE(manager.workerState(), qMakePair(3, QTest::currentDataTag()[0] == 'h' ? 3 : 0));
    QTEST(manager.workerState().second, "exitCode");
    QTEST(worker->softStops.loadRelaxed(), "softStops");
    QTEST(worker->hardStops.loadRelaxed(), "hardStops");
    // A hard stop does not ask isDrained at all. A soft one asks until the answer is yes: once for
    // drainAfter 0, six times for 5.
    if (hard)
        QCOMPARE(worker->drainChecks.loadRelaxed(), 0);
    else
        QCOMPARE(worker->drainChecks.loadRelaxed(), drainAfter + 1);
    QCOMPARE(manager.stops, 1);
    QCOMPARE(stopped.count(), 1);
}

// A soft stop that is still not drained at its limit of 100 turns into a hard one. Both stop hooks
// have then run once, and the exit code is 3 as for a stop that was hard from the outset.
void TestAbstractManager::workerThatNeverDrainsIsCut()
{
    auto *worker = new Worker;
    worker->drainAfter = -1;
    worker->setDrainLimit(100);
    Manager manager(worker);
    manager.start();
    QTRY_VERIFY(worker->works.loadRelaxed() > 0);
    manager.stop(0);
    QVERIFY(worker->isFinished());
    QVERIFY(worker->drainChecks.loadRelaxed() > 0);
    QCOMPARE(worker->softStops.loadRelaxed(), 1);
    QCOMPARE(worker->hardStops.loadRelaxed(), 1);
    QCOMPARE(manager.workerState(), qMakePair(3, 3));
}

void TestAbstractManager::stopOutlastedByWorkStep_data()
{
    QTest::addColumn<int>("hard");
    QTest::addColumn<bool>("startAgain");
    QTest::newRow("soft, left to end") << 0 << false;
    QTest::newRow("hard, left to end") << 1 << false;
    QTest::newRow("soft, started again") << 0 << true;
    QTest::newRow("hard, started again") << 1 << true;
}

// A blocked work step outlasts both limits of 20, so stop returns while the thread still runs. The
// state is then (1, 3): running, but already carrying the exit code of a hard stop. From there the
// step is either released and the thread ends by itself, or a new start withdraws the stop and the
// same run goes on.
void TestAbstractManager::stopOutlastedByWorkStep()
{
    QFETCH(int, hard);
    QFETCH(bool, startAgain);
    auto *worker = new Worker;
    worker->drainAfter = -1;
    worker->setDrainLimit(20);
    worker->setStopLimit(20);
    Manager manager(worker);
    manager.start();
    worker->blockNextStep = 1;
    // Waits until the worker really sits in the blocked step; a stop sent earlier could end the
    // thread before it got there.
    QTRY_VERIFY(worker->blocked.loadRelaxed());

    manager.stop(hard); // gives up instead of hanging
    QCOMPARE(manager.stops, 1);
    QCOMPARE(manager.workerState(), qMakePair(1, 3));
    QVERIFY(worker->isRunning());

    // With limits of 20 a later stop could give up again, so they are raised to let it wait for
    // the thread to end.
    worker->setDrainLimit(5000);
    worker->setStopLimit(5000);
    if (startAgain) {
        manager.start(); // takes the unfinished stop back
        QVERIFY(!worker->stopRequested());
        QCOMPARE(manager.workerState(), qMakePair(1, 0));
        const int worked = worker->works.loadRelaxed();
        worker->gate.release();
        // The blocked step was counted before it began to wait, so further counts come from new
        // steps and show that the loop goes on.
        QTRY_VERIFY(worker->works.loadRelaxed() > worked + 2);
        QCOMPARE(worker->runStarts.loadRelaxed(), 1);
        QCOMPARE(worker->runEnds.loadRelaxed(), 0);
        // The worker has refused to drain so far. From here its next check says yes, which lets
        // the soft stop end with exit code 0.
        worker->drainAfter = 0;
        manager.stop(0);
        QCOMPARE(manager.workerState(), qMakePair(3, 0));
    } else {
        worker->gate.release();
        QTRY_VERIFY(worker->isFinished());
        QCOMPARE(manager.workerState().first, 3);
        // Holds for the soft row as well, because its drain limit ran out and the stop became a
        // hard one.
        QCOMPARE(worker->hardStops.loadRelaxed(), 1);
    }
    QCOMPARE(worker->runEnds.loadRelaxed(), 1);
}

// Uses a worker with no manager. Stopping it before any start sets exit code 3 and the stop
// request, yet no run begins.
void TestAbstractManager::hardStopOfNeverStartedWorker()
{
    Worker worker;
    worker.stop(true);
    QCOMPARE(worker.workerState(), qMakePair(3, 3));
    QCOMPARE(worker.runStarts.loadRelaxed(), 0);
    QVERIFY(worker.stopRequested());
}

void TestAbstractManager::stopAllEndsEveryRunningWorker()
{
    // Leaving the process without the managers' own stop: no worker thread
    // may outlive it, whichever manager thread owns the worker.
    auto *first = new Worker;
    auto *second = new Worker;
    Manager a(first);
    Manager b(second);
    a.start();
    b.start();
    QTRY_VERIFY(first->works.loadRelaxed() > 0 && second->works.loadRelaxed() > 0);
    QVERIFY(AbstractManagerWorker::stopAll(10000));
    QVERIFY(!first->isRunning());
    QVERIFY(!second->isRunning());
    QCOMPARE(first->hardStops.loadRelaxed(), 1);
    QCOMPARE(second->hardStops.loadRelaxed(), 1);
    // Nothing left to stop: answers at once.
    QVERIFY(AbstractManagerWorker::stopAll(0));
}

// The log names a worker still in its work step as the process leaves.
void TestAbstractManager::stopAllNamesAWorkerThatDoesNotEnd()
{
    auto *worker = new Worker;
    worker->setObjectName(QStringLiteral("held in a step"));
    worker->blockNextStep = 1;
    Manager manager(worker);
    manager.start();
    QTRY_COMPARE(worker->blocked.loadRelaxed(), 1);
    QVERIFY(!AbstractManagerWorker::stopAll(100));
    // The stop request is still in force after stopAll gave up, so the thread ends once the step
    // is released, with no further call.
    worker->gate.release();
    QTRY_VERIFY(!worker->isRunning());
    QFile log(m_logs.filePath("harvo.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("A worker thread did not end before the process leaves: "
                                   "AbstractManagerWorker \"held in a step\", in a work step"));
}

// The same worker object runs twice. Its counters carry over between runs, so progress is measured
// against the count taken after the first stop, and run starts and ends reach 2.
void TestAbstractManager::restartAfterStop()
{
    auto *worker = new Worker;
    Manager manager(worker);
    manager.start();
    manager.stop(1);
    QVERIFY(worker->stopRequested());
    const int worked = worker->works.loadRelaxed();
    manager.start();
    QVERIFY(!worker->stopRequested());
    QTRY_VERIFY(worker->works.loadRelaxed() > worked);
    QCOMPARE(worker->runStarts.loadRelaxed(), 2);
    manager.stop(0);
    QCOMPARE(manager.workerState(), qMakePair(3, 0));
    QCOMPARE(worker->runEnds.loadRelaxed(), 2);
}

// Code 0 must be treated as fatal by the manager; code 1, cast to the same enum, must be ignored.
void TestAbstractManager::workerFailure_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("fatal");
    QTest::newRow("initialisation failed") << 0 << true;
    QTest::newRow("other value") << 1 << false;
}

void TestAbstractManager::workerFailure()
{
    QFETCH(int, code);
    QFETCH(bool, fatal);
    auto *worker = new Worker;
    worker->failOnRunStart = code;
    Manager manager(worker);
    QSignalSpy unrecoverable(&manager, &AbstractManager::unrecoverableError);
    manager.start();
    QTRY_VERIFY(worker->works.loadRelaxed() > 0);
    manager.stop(1);
    // An earlier failure neither prevents another start nor silences the second report, so the
    // fatal row counts 2 signals.
    manager.start(); // a second report
    manager.stop(1);
    // The failure is emitted in the worker's thread, so reports may still be waiting in this
    // thread's event queue when the count is taken.
    QCoreApplication::processEvents();
    QCOMPARE(unrecoverable.count(), fatal ? 2 : 0);
    QCOMPARE(manager.hasFailed(), fatal);
    QVERIFY(manager.worker());
}

// When the worker disappears, the manager reports one unrecoverable error and its state becomes
// (0, 0). Later start and stop calls must still run their hooks and emit their signals without a
// worker to act on.
void TestAbstractManager::workerDeletedFromOutside()
{
    auto *worker = new Worker;
    Manager manager(worker);
    QSignalSpy unrecoverable(&manager, &AbstractManager::unrecoverableError);
    QSignalSpy started(&manager, &AbstractManager::started);
    QSignalSpy stopped(&manager, &AbstractManager::stopped);
    manager.start();
    // A QThread must not be destroyed while it runs, so it is stopped first. The call goes
    // straight to the worker, which is why manager.stops is 1 at the end and not 2.
    worker->stop(true);
    delete worker;
    QCOMPARE(unrecoverable.count(), 1);
    QVERIFY(manager.hasFailed());
    QCOMPARE(manager.workerState(), qMakePair(0, 0));
    manager.start();
    manager.stop(0);
    QCOMPARE(started.count(), 2);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(manager.starts, 2);
    QCOMPARE(manager.stops, 1);
}

void TestAbstractManager::tickPurgesOwnStore()
{
    Manager manager(new Worker);
    manager.setTickInterval(10);
    // Nobody subscribes to this manager, so the message stays in its own store: publish returns
    // null and the count is 1 until a tick empties it.
    QVERIFY(!manager.publish(new Message(Message::ScanManager, new Payload)));
    QCOMPARE(manager.storedCount(), 1);
    // The tick runs without a start.
    QTRY_COMPARE(manager.storedCount(), 0);
    QTRY_VERIFY(manager.ticks > 0);
}

// Deletes the manager with no stop beforehand. Its destructor has to end the thread and delete the
// worker, because Qt aborts the process when a running QThread is destroyed.
void TestAbstractManager::deletingRunningPairStopsThread()
{
    auto *manager = new Manager(new Worker);
    manager->start();
    QTRY_VERIFY(static_cast<Worker *>(manager->worker())->works.loadRelaxed() > 0);
    delete manager; // must not destroy a running thread
    QCOMPARE(workersAlive.loadRelaxed(), 0);
}

QTEST_GUILESS_MAIN(TestAbstractManager)
#include "tst_abstractmanager.moc"
