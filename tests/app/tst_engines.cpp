// Starting and stopping the engines as a pair, and the forced end of a stop
// that hangs.
#include "applicationstate.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "scriptedengine.h"
#include "shelltestsupport.h"

#include <QEventLoop>
#include <QtTest>

using shelltest::ScriptedEngine;

// Each test builds its own client and scripted engine, so counts start at zero. The engine counts
// the starts and stops it is asked for and, with stopCompletes off, leaves a stop open until
// completeStop().
class tst_Engines : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startAndStopRunContinuationOnce();
    void startWhileStoppingWaitsForTheStop();
    void breachLockRefusesLaterStarts();
    void hangingStopIsForcedToEnd();
};

void tst_Engines::initTestCase()
{
    shelltest::seedSetUpComputer(QStringLiteral("alice"), QStringLiteral("PC1"));
}

void tst_Engines::startAndStopRunContinuationOnce()
{
    HarvoClient client;
    auto engine = std::make_shared<ScriptedEngine>();
    // Has to come before start_components(), so that the scripted engine is the one started. The
    // pointer is shared, which lets the test go on reading its counters.
    client.setBackupEngine(engine);
    int started = 0;
    client.start_components([&started] { ++started; });
    QCOMPARE(engine->starts, 1);
    QCOMPARE(started, 1);
    // Already running: the continuation runs, the engine is not started twice.
    client.start_components([&started] { ++started; });
    QCOMPARE(engine->starts, 1);
    QCOMPARE(started, 2);

    int stopped = 0;
    client.stop_components([&stopped] { ++stopped; });
    QCOMPARE(engine->stops, 1);
    QCOMPARE(stopped, 1);
    // Nothing runs: the continuation still runs, once.
    client.stop_components([&stopped] { ++stopped; });
    QCOMPARE(engine->stops, 1);
    QCOMPARE(stopped, 2);
}

// A start asked for during a stop is kept, not dropped or run at once. With the stop open, starts
// stays 1 and restarted 0; completeStop() then runs the stop's continuation and the kept start,
// giving 2 and 1.
void tst_Engines::startWhileStoppingWaitsForTheStop()
{
    HarvoClient client;
    auto engine = std::make_shared<ScriptedEngine>();
    engine->stopCompletes = false;
    client.setBackupEngine(engine);
    client.start_components([] {});
    int stopped = 0;
    client.stop_components([&stopped] { ++stopped; });
    QVERIFY(engine->isStopping());

    int restarted = 0;
    client.start_components([&restarted] { ++restarted; });
    QCOMPARE(engine->starts, 1);
    QCOMPARE(restarted, 0);

    engine->completeStop();
    QCOMPARE(stopped, 1);
    QCOMPARE(engine->starts, 2);
    QCOMPARE(restarted, 1);
}

void tst_Engines::breachLockRefusesLaterStarts()
{
    HarvoClient client;
    auto engine = std::make_shared<ScriptedEngine>();
    client.setBackupEngine(engine);
    // This client is never given start(), so the test provides the state object that holds the
    // account info.
    Harvo::ApplicationState hub;
    Harvo::AccountInfo info;
    info.lockError = Error(Error::WriteBreachLock, QStringLiteral("breach"));
    Harvo::ApplicationState::setAccountInfo(info);
    int started = 0;
    client.start_components([&started] { ++started; });
    QCOMPARE(engine->starts, 1); // the first start of a run is not refused
    client.stop_components([] {});
    // Refused outright: unlike a start while already running, it doesn't run its continuation
    // either, so `started` stays 1.
    client.start_components([&started] { ++started; });
    QCOMPARE(engine->starts, 1);
    QCOMPARE(started, 1);
}

void tst_Engines::hangingStopIsForcedToEnd()
{
    HarvoClient client;
    auto engine = std::make_shared<ScriptedEngine>();
    engine->stopCompletes = false;
    client.setBackupEngine(engine);
    client.setShutdownLimit(300);
    client.start_components([] {});

    QEventLoop loop;
    // A way out if the forced end never comes: exec() then returns 99 and the comparison with 0
    // fails, where the test would otherwise hang.
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(99); });
    QElapsedTimer clock;
    clock.start();
    client.start_shutdown();
    QVERIFY(engine->hardStop);
    QVERIFY(client.isStopping());
    client.stop(); // refused while the first runs
    QCOMPARE(engine->stops, 1);
    QCOMPARE(loop.exec(), 0);
    // The limit is 300, and 5% early makes 285, so 250 leaves some room while still showing that
    // the stop was not cut short at once.
    QVERIFY(clock.elapsed() >= 250); // a coarse timer may fire 5% early
    QVERIFY(!client.isStopping());
}

QTEST_MAIN(tst_Engines)
#include "tst_engines.moc"
