/*
 * Runs RestartBackoff through rows of failures and resets and checks the waits it gives. A row's
 * steps all go to one object, in order, so an expected wait depends on the steps before it. At the
 * end the test reads the wait that would come next. No time passes and no event loop is needed.
 */
#include "manager/restartbackoff.h"

#include <QtTest>

#include <climits>

using HSync::RestartBackoff;

class tst_RestartBackoff : public QObject
{
    Q_OBJECT

private slots:
    void waits_data();
    void waits();
};

// Steps: a number is one failure and the wait it must get, 0 a good confirmation.
void tst_RestartBackoff::waits_data()
{
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<int>("nextMs");

    QTest::newRow("doubles up to ten minutes")
        << 10000 << 600000 << QList<int> { 10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000 }
        << 600000;
    QTest::newRow("a good confirmation starts again")
        << 10000 << 600000 << QList<int> { 10000, 20000, 40000, 0, 10000, 20000 } << 40000;
    QTest::newRow("reset before any failure") << 10000 << 600000 << QList<int> { 0, 10000 } << 20000;
    QTest::newRow("longest not a doubling of the shortest") << 3 << 10 << QList<int> { 3, 6, 10, 10 } << 10;
    // INT_MAX is odd, so INT_MAX / 2 doubled is INT_MAX - 1. Doubling that again would overflow
    // int, so the third wait must stop at INT_MAX.
    QTest::newRow("longest near the top of int")
        << INT_MAX / 2 << INT_MAX << QList<int> { INT_MAX / 2, INT_MAX - 1, INT_MAX, INT_MAX } << INT_MAX;
    QTest::newRow("longest below the shortest waits the shortest")
        << 5000 << 10 << QList<int> { 5000, 5000 } << 5000;
    // Doubling 0 would stay at 0 for good, so the first wait must be 1, then 2, then the limit 4.
    QTest::newRow("no wait is zero") << 0 << 4 << QList<int> { 1, 2, 4 } << 4;
}

void tst_RestartBackoff::waits()
{
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QFETCH(QList<int>, steps);
    QFETCH(int, nextMs);
    RestartBackoff backoff(minMs, maxMs);
    for (int wait : qAsConst(steps)) {
        if (wait == 0)
            backoff.reset();
        else
            QCOMPARE(backoff.take(), wait);
    }
    QCOMPARE(backoff.nextMs(), nextMs);
}

QTEST_APPLESS_MAIN(tst_RestartBackoff)
#include "tst_restartbackoff.moc"
