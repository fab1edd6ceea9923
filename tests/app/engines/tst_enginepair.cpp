// The backup engine and sync as a pair: the continuation of a start or a
// stop runs once, when both halves are there, whatever order they answer in.
#include "engines/enginepair.h"
#include "scriptedengine.h"

#include <QtTest>

using shelltest::ScriptedEngine;

// ScriptedEngine stands in for both halves. It counts the starts and stops it receives, and with
// startCompletes or stopCompletes set to false it holds its answer until the test calls
// completeStart() or completeStop(). That lets a test fix the order of the answers and look at the
// state between them.
class tst_EnginePair : public QObject
{
    Q_OBJECT
private slots:
    void startWaitsForBothHalves_data();
    void startWaitsForBothHalves();
    void stopWaitsForTheHalvesThatRun_data();
    void stopWaitsForTheHalvesThatRun();
    void startWhileBackupStopsQueuesItsRestart();
    void syncThatNeverStartsHoldsTheContinuation();
};

void tst_EnginePair::startWaitsForBothHalves_data()
{
    QTest::addColumn<bool>("withBackup");
    QTest::addColumn<bool>("withSync");
    QTest::addColumn<bool>("syncFirst");
    QTest::newRow("both, backup answers first") << true << true << false;
    QTest::newRow("both, sync answers first") << true << true << true;
    QTest::newRow("no backup engine") << false << true << true;
    QTest::newRow("no sync") << true << false << false;
    QTest::newRow("neither") << false << false << false;
}

void tst_EnginePair::startWaitsForBothHalves()
{
    QFETCH(bool, withBackup);
    QFETCH(bool, withSync);
    QFETCH(bool, syncFirst);
    EnginePair pair;
    auto backup = std::make_shared<ScriptedEngine>();
    auto sync = std::make_shared<ScriptedEngine>();
    // Both answers are held back, so the counter can be checked between the first and the second.
    backup->startCompletes = sync->startCompletes = false;
    if (withBackup)
        pair.setBackup(backup);
    if (withSync)
        pair.setSync(sync);
    int after = 0;
    pair.start([&after] { ++after; });
    QCOMPARE(backup->starts, int(withBackup));
    QCOMPARE(sync->starts, int(withSync));
    ScriptedEngine *first = syncFirst ? sync.get() : backup.get();
    ScriptedEngine *second = syncFirst ? backup.get() : sync.get();
    // In the rows with one half, the engine that answers first is the one the pair was given, so
    // the continuation runs here. With neither half it has already run inside start().
    first->completeStart();
    QCOMPARE(after, withBackup && withSync ? 0 : 1);
    // An engine the pair was never given may answer too; that must not run the continuation again.
    second->completeStart();
    QCOMPARE(after, 1);

    // Both run: a second start starts neither again, and answers at once
    // where both have answered.
    pair.start([&after] { ++after; });
    QCOMPARE(backup->starts, int(withBackup));
    // Without sync the second continuation runs inside start(), so the count is 2 at once. With
    // sync it stays at 1 until sync answers once more.
    QCOMPARE(after, withSync ? 1 : 2);
    if (withSync) {
        sync->completeStart();
        QCOMPARE(after, 2);
    }
}

void tst_EnginePair::stopWaitsForTheHalvesThatRun_data()
{
    QTest::addColumn<bool>("backupRuns");
    QTest::addColumn<bool>("syncRuns");
    QTest::newRow("both run") << true << true;
    QTest::newRow("backup runs") << true << false;
    QTest::newRow("sync runs") << false << true;
    QTest::newRow("neither runs") << false << false;
}

void tst_EnginePair::stopWaitsForTheHalvesThatRun()
{
    QFETCH(bool, backupRuns);
    QFETCH(bool, syncRuns);
    EnginePair pair;
    auto backup = std::make_shared<ScriptedEngine>();
    auto sync = std::make_shared<ScriptedEngine>();
    backup->running = backupRuns;
    sync->running = syncRuns;
    backup->stopCompletes = sync->stopCompletes = false;
    pair.setBackup(backup);
    pair.setSync(sync);
    int after = 0;
    // Only a running half is asked to stop and waited for. If neither runs, the continuation is
    // called before stop() returns.
    pair.stop([&after] { ++after; });
    QCOMPARE(backup->stops, int(backupRuns));
    QCOMPARE(sync->stops, int(syncRuns));
    QCOMPARE(after, backupRuns || syncRuns ? 0 : 1);
    backup->completeStop();
    // If only sync runs, the answer of the idle backup engine must not count as the one awaited,
    // so the counter stays at 0.
    QCOMPARE(after, syncRuns ? 0 : 1);
    sync->completeStop();
    QCOMPARE(after, 1);
}

void tst_EnginePair::startWhileBackupStopsQueuesItsRestart()
{
    EnginePair pair;
    auto backup = std::make_shared<ScriptedEngine>();
    backup->stopCompletes = false;
    pair.setBackup(backup);
    pair.start([] {});
    int stopped = 0;
    pair.stop([&stopped] { ++stopped; });
    QVERIFY(backup->isStopping());

    int started = 0;
    pair.start([&started] { ++started; });
    // Two starts are queued to show that neither replaces the other: both continuations must run
    // later.
    pair.start([&started] { ++started; });
    QCOMPARE(backup->starts, 1);
    QCOMPARE(started, 0);

    // The stop answers first; each start queued meanwhile then starts it.
    backup->completeStop();
    QCOMPARE(stopped, 1);
    // One start from the beginning plus the two queued ones makes 3.
    QCOMPARE(backup->starts, 3);
    QCOMPARE(started, 2);
    QVERIFY(backup->isRunning());
}

void tst_EnginePair::syncThatNeverStartsHoldsTheContinuation()
{
    EnginePair pair;
    auto backup = std::make_shared<ScriptedEngine>();
    auto sync = std::make_shared<ScriptedEngine>();
    sync->startCompletes = false;
    pair.setBackup(backup);
    pair.setSync(sync);
    int after = 0;
    pair.start([&after] { ++after; });
    QVERIFY(backup->isRunning());
    QCOMPARE(after, 0);
    // Only the backup engine runs: the stop waits for it alone.
    int stopped = 0;
    // Sync has not answered its start, so it does not count as running and gets no stop. The stop
    // does not release the earlier start's continuation either: after stays at 0.
    pair.stop([&stopped] { ++stopped; });
    QCOMPARE(stopped, 1);
    QCOMPARE(sync->stops, 0);
    QCOMPARE(after, 0);
}

QTEST_GUILESS_MAIN(tst_EnginePair)

#include "tst_enginepair.moc"
