// The way out of the program: the threads end first, the tray goes, then
// the event loop; a stop that hangs is forced to that end by its limit.
#include "stop/shutdownsequence.h"

#include <QtTest>

namespace {

// What the sequence did, in order.
struct Recorder
{
    QStringList steps;
    ShutdownSequence::Hooks hooks()
    {
        ShutdownSequence::Hooks hooks;
        hooks.quitThreads = [this] { steps << QStringLiteral("threads"); };
        hooks.hideTray = [this] { steps << QStringLiteral("tray"); };
        hooks.quit = [this] { steps << QStringLiteral("quit"); };
        return hooks;
    }
};

const QStringList wayOut { QStringLiteral("threads"), QStringLiteral("tray"), QStringLiteral("quit") };

} // namespace

class tst_ShutdownSequence : public QObject
{
    Q_OBJECT
private slots:
    void stopEndsInOrder();
    void secondStopIsRefused();
    void hangingStopIsForcedByTheLimit();
    void closeLeavesWithoutAStop();
    void closeIsRefusedWhileAStopRuns();
};

void tst_ShutdownSequence::stopEndsInOrder()
{
    Recorder recorder;
    ShutdownSequence sequence(recorder.hooks());
    QVERIFY(sequence.begin());
    QVERIFY(sequence.isRunning());
    sequence.finishSoon(20);
    // The threads end at once; the rest waits for the event loop.
    QCOMPARE(recorder.steps, QStringList { QStringLiteral("threads") });
    QTRY_COMPARE_WITH_TIMEOUT(recorder.steps, wayOut, 5000);
    QVERIFY(!sequence.isRunning());
}

void tst_ShutdownSequence::secondStopIsRefused()
{
    Recorder recorder;
    ShutdownSequence sequence(recorder.hooks());
    QVERIFY(sequence.begin());
    QVERIFY(!sequence.begin());
    QVERIFY(recorder.steps.isEmpty());
    sequence.finish();
    // Once it has ended, a new stop may begin.
    QVERIFY(sequence.begin());
}

void tst_ShutdownSequence::hangingStopIsForcedByTheLimit()
{
    Recorder recorder;
    ShutdownSequence sequence(recorder.hooks());
    sequence.setLimit(50);
    QCOMPARE(sequence.limit(), 50);
    QVERIFY(sequence.begin());
    // Nothing calls finishSoon: the engines never answer.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.steps, wayOut, 5000);
    QVERIFY(!sequence.isRunning());
}

void tst_ShutdownSequence::closeLeavesWithoutAStop()
{
    Recorder recorder;
    ShutdownSequence sequence(recorder.hooks());
    sequence.closeNow();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.steps, wayOut, 5000);
}

void tst_ShutdownSequence::closeIsRefusedWhileAStopRuns()
{
    Recorder recorder;
    ShutdownSequence sequence(recorder.hooks());
    QVERIFY(sequence.begin());
    sequence.closeNow();
    QVERIFY(recorder.steps.isEmpty());
    QVERIFY(sequence.isRunning());
}

QTEST_GUILESS_MAIN(tst_ShutdownSequence)

#include "tst_shutdownsequence.moc"
