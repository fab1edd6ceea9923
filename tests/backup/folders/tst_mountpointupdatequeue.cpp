/*
 * Checks how a MountpointUpdateQueue gathers marked folder ids, hands them over with take and
 * starts its timer on a mark. No event loop runs during these tests, so the timer can be seen as
 * active but its timeout is never delivered.
 */
#include "folders/mountpointupdatequeue.h"

#include <QTimer>
#include <QtTest>

class tst_MountpointUpdateQueue : public QObject
{
    Q_OBJECT

private slots:
    void marksBeforeTheTimerWait();
    void aFlushDropsWhatItsOwnChangesMarked();
};

void tst_MountpointUpdateQueue::marksBeforeTheTimerWait()
{
    // Before the manager's first start there is no timer to start.
    MountpointUpdateQueue queue;
    queue.mark(1);
    QTimer timer;
    timer.setInterval(100);
    queue.setTimer(&timer);
    queue.mark(2);
    QVERIFY(timer.isActive());
    queue.drop(1);
    QCOMPARE(queue.take(), QSet<int>({ 2 }));
    QVERIFY(queue.take().isEmpty());
}

void tst_MountpointUpdateQueue::aFlushDropsWhatItsOwnChangesMarked()
{
    MountpointUpdateQueue queue;
    QTimer timer;
    timer.setInterval(100);
    queue.setTimer(&timer);
    queue.mark(1);
    queue.mark(3);
    const QSet<int> due = queue.take();
    QCOMPARE(due, QSet<int>({ 1, 3 }));
    // A status change while the flush emits marks the folder again.
    queue.mark(3);
    // The second mark of folder 3 came after take, so it would cause another flush. Calling
    // flushed drops it and leaves the timer stopped.
    queue.flushed();
    QVERIFY(!timer.isActive());
    QVERIFY(!queue.tickDue());
    QVERIFY(queue.take().isEmpty());

    queue.mark(4);
    queue.clear();
    // Clearing takes back the tick that the mark of folder 4 asked for.
    QVERIFY(!queue.tickDue());
}

QTEST_GUILESS_MAIN(tst_MountpointUpdateQueue)
#include "tst_mountpointupdatequeue.moc"
