/*
 * Checks how DownloadRateController deals out a byte budget per period: allowance grants bytes to
 * an id, charge books bytes against the budget, and newSecond opens the next period. The rate is
 * in bytes per second and the period in milliseconds, so 1000 at 500 gives a budget of 500. Tests
 * that count periods call newSecond themselves and keep the event loop still meanwhile, so the
 * timer cannot slip in periods of its own.
 */
#include "downloadratecontroller.h"

#include <QSignalSpy>
#include <QtTest>

using Hftp::DownloadRateController;

class TestDownloadRateController : public QObject
{
    Q_OBJECT

private slots:
    void grants_data();
    void grants();
    void periodResetsAndWakesStarvedFirst();
    void rateChangeMidPeriod();
    void lowRatesHoldOverManyPeriods_data();
    void lowRatesHoldOverManyPeriods();
    void chargedBytesArePaidOffLater();
};

void TestDownloadRateController::grants_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QList<qint64>>("asks"); // within one period
    QTest::addColumn<QList<qint64>>("granted");

    QTest::newRow("rate 0 grants all")
        << qint64(0) << QList<qint64> { 10, 1 << 20, 5 } << QList<qint64> { 10, 1 << 20, 5 };
    // After 300 the budget has 200 left, yet the next ask gets the minimum of 512. That makes 812
    // of 500, so the third ask gets nothing.
    QTest::newRow("1000 B/s: 500 per period, minimum 512")
        << qint64(1000) << QList<qint64> { 300, 300, 300 } << QList<qint64> { 300, 512, 0 };
    // With 50 left, an ask of 100 is granted 512, so a caller must not take the grant to be capped
    // by its ask.
    QTest::newRow("the minimum may exceed the ask")
        << qint64(1000) << QList<qint64> { 450, 100, 1 } << QList<qint64> { 450, 512, 0 };
    // The budget is 500000, and 400000 of it remain for the second ask.
    QTest::newRow("big ask gets the rest of the budget")
        << qint64(1000000) << QList<qint64> { 100000, 1000000, 1 } << QList<qint64> { 100000, 400000, 0 };
    // A budget that truncates to 0 would stall a transfer for ever.
    QTest::newRow("1 B/s still moves") << qint64(1) << QList<qint64> { 300, 300 } << QList<qint64> { 512, 0 };
}

void TestDownloadRateController::grants()
{
    QFETCH(qint64, rate);
    QFETCH(QList<qint64>, asks);
    QFETCH(QList<qint64>, granted);
    DownloadRateController controller;
    controller.start_period_timer(rate, 500);
    QCOMPARE(controller.rate(), rate);
    qint64 total = 0;
    for (int i = 0; i < asks.size(); ++i) {
        QCOMPARE(controller.allowance(asks.at(i), 5), granted.at(i));
        total += granted.at(i);
    }
    // Counts what was granted, not what was asked.
    QCOMPARE(controller.used(), total);
}

void TestDownloadRateController::periodResetsAndWakesStarvedFirst()
{
    DownloadRateController controller;
    controller.start_period_timer(1000, 500);
    QStringList order;
    connect(&controller, &DownloadRateController::starvedDownloadsGogo, this, [&] { order << "starved"; });
    connect(&controller, &DownloadRateController::otherDownloadsGogo, this, [&] { order << "other"; });

    QCOMPARE(controller.allowance(500, 1), qint64(500));
    QCOMPARE(controller.allowance(10, 2), qint64(0));
    // Added twice on purpose: the next period still emits the starved signal just once.
    controller.addStarved(2);
    controller.addStarved(2);
    QVERIFY(controller.isStarved(2));
    // Both signals are emitted before this returns, the starved one first, so a download refused
    // earlier can ask before the others use up the new budget.
    controller.newSecond();
    QCOMPARE(order, QStringList({ "starved", "other" }));
    QCOMPARE(controller.used(), qint64(0));
    QCOMPARE(controller.allowance(10, 2), qint64(10));
    controller.endRateControllerForId(2);
    QVERIFY(!controller.isStarved(2));

    // The owner's timer drives the periods.
    QSignalSpy ticks(&controller, &DownloadRateController::otherDownloadsGogo);
    // The wait runs the event loop, where the timer of 500 ms has four chances to fire.
    QVERIFY(ticks.wait(2000));
}

void TestDownloadRateController::rateChangeMidPeriod()
{
    DownloadRateController controller;
    controller.start_period_timer(2000, 500);
    QCOMPARE(controller.allowance(900, 1), qint64(900));
    controller.changeRate(1000); // budget 500, 900 already used
    QCOMPARE(controller.allowance(10, 1), qint64(0));
    // Rate 0 lifts the limit at once, whatever the period has used already.
    controller.changeRate(0);
    QCOMPARE(controller.allowance(10, 1), qint64(10));
}

void TestDownloadRateController::lowRatesHoldOverManyPeriods_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("readers");
    QTest::newRow("1 KiB/s, one reader") << qint64(1024) << 1;
    QTest::newRow("3000 B/s, three readers") << qint64(3000) << 3;
    QTest::newRow("1 MiB/s, four readers") << qint64(1 << 20) << 4;
}

void TestDownloadRateController::lowRatesHoldOverManyPeriods()
{
    // At each of the two wake-ups of a period every reader reads 4 KiB pieces
    // until refused; the minimum grant must not turn a small limit into 512
    // bytes per period.
    QFETCH(qint64, rate);
    QFETCH(int, readers);
    DownloadRateController controller;
    // At 1024 B/s a period is worth about 102 bytes, so one grant of 512 has to be paid off over
    // five periods. Without that, 600 periods would let through 307200 bytes instead of 61440.
    controller.start_period_timer(rate, 100);
    const int periods = 600; // one minute
    qint64 total = 0;
    for (int p = 0; p < periods; ++p) {
        for (int wake = 0; wake < 2; ++wake) {
            for (int r = 0; r < readers; ++r) {
                // The 1 only gets the loop going and is overwritten before it could be added; the
                // refusal that ends it adds 0.
                for (qint64 got = 1; got > 0; total += got)
                    got = controller.allowance(4096, r);
            }
        }
        controller.newSecond();
    }
    const qint64 limit = rate * periods / 10;
    // The 512 allow for one last minimum grant not yet paid off when the count stops.
    QVERIFY2(total <= limit + 512, qPrintable(QStringLiteral("%1 of %2").arg(total).arg(limit)));
    QVERIFY2(total >= limit * 95 / 100, qPrintable(QStringLiteral("%1 of %2").arg(total).arg(limit)));
}

void TestDownloadRateController::chargedBytesArePaidOffLater()
{
    DownloadRateController controller;
    controller.start_period_timer(10000, 100); // 1000 bytes per period
    // Each new period takes 1000 off the debt: 3500, 2500, 1500, then 500, which is the first time
    // anything is free.
    controller.charge(3500);
    QCOMPARE(controller.allowance(100, 1), qint64(0));
    for (int p = 0; p < 2; ++p) {
        controller.newSecond();
        QCOMPARE(controller.allowance(100, 1), qint64(0));
    }
    controller.newSecond(); // 500 still free in this period
    QCOMPARE(controller.allowance(4096, 1), qint64(512));
    // A lower rate does not inherit a debt that would stall it.
    controller.charge(100000);
    // At 200 bytes per period the 100000 would block every grant for 500 periods if they were
    // carried over.
    controller.changeRate(2000);
    controller.newSecond();
    QCOMPARE(controller.allowance(100, 1), qint64(100));
}

QTEST_GUILESS_MAIN(TestDownloadRateController)
#include "tst_downloadratecontroller.moc"
