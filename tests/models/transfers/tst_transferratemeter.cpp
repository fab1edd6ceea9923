/*
 * Feeds byte counts into the rate meter and calls tick() by hand, so the rates can be worked out
 * exactly without a running timer. Progress collected since the last tick becomes one sample, and
 * a rate is the average of the samples in the window, scaled to a second. Items have their own
 * figures beside the global ones, and the global ones keep what removed items have transferred.
 * The last tests cover intervals that give no rate and the text made from a rate.
 */
#include "transferratemeter.h"

#include <QTest>

class TestTransferRateMeter : public QObject
{
    Q_OBJECT

private slots:
    void averagesFilledSlotsOnly();
    void windowIsTheLastTwentyTicks();
    void globalFiguresOutliveItems();
    void refusesWhatItCannotCount();
    void callbacksRunInIdOrderBeforeTheGlobalSample();
    void unusableIntervalsGiveNoRate_data();
    void unusableIntervalsGiveNoRate();
    void formatSpeed_data();
    void formatSpeed();
};

void TestTransferRateMeter::averagesFilledSlotsOnly()
{
    // A tick of 250 ms comes four times a second, so one sample of 1000 bytes means 4000 bytes a
    // second.
    TransferRateMeter meter(250);
    meter.setCallback([](qint64, qint64, qint64, qint64) {});
    QVERIFY(meter.addItem(7, 5000));
    meter.addProgress(7, 1000);
    meter.tick();
    QCOMPARE(meter.itemStats(7).rate, qint64(4000));
    QCOMPARE(meter.rate(), qint64(4000));
    // A zero sample counts, an empty slot does not.
    meter.tick();
    // Two samples, 1000 and 0, average 500, and four ticks a second make 2000. Dividing by all
    // twenty slots would give 200.
    QCOMPARE(meter.itemStats(7).rate, qint64(2000));
    QCOMPARE(meter.itemStats(7).transferred, qint64(1000));
    QCOMPARE(meter.itemStats(7).total, qint64(5000));
}

void TestTransferRateMeter::windowIsTheLastTwentyTicks()
{
    TransferRateMeter meter(250);
    meter.setCallback([](qint64, qint64, qint64, qint64) {});
    meter.addItem(1, 0);
    meter.addProgress(1, 2000);
    meter.tick();
    // With the tick before the loop this makes twenty, which just fills the window: 2000 / 20 * 4
    // is 400.
    for (int i = 0; i < 19; ++i)
        meter.tick();
    QCOMPARE(meter.itemStats(1).rate, qint64(2000 / 20 * 4));
    // The 21st tick overwrites the sample of the first.
    meter.tick();
    QCOMPARE(meter.itemStats(1).rate, qint64(0));
    // Many more ticks keep the slot rule (no overflow of the counter).
    for (int i = 0; i < 1000; ++i)
        meter.tick();
    QCOMPARE(meter.rate(), qint64(0));
}

void TestTransferRateMeter::globalFiguresOutliveItems()
{
    TransferRateMeter meter(250);
    meter.setCallback([](qint64, qint64, qint64, qint64) {});
    // This tick has no item, but it still leaves a zero sample in the global window.
    meter.tick();
    QCOMPARE(meter.rate(), qint64(0));
    meter.addItem(1, 10);
    meter.addProgress(1, 500);
    // Removed before a tick has sampled its 500 bytes, which must still count globally.
    meter.removeItem(1);
    QCOMPARE(meter.transferred(), qint64(500));
    meter.tick();
    // Two samples, the 0 from the empty tick and 500, average 250, times four.
    QCOMPARE(meter.rate(), qint64(1000));
}

void TestTransferRateMeter::refusesWhatItCannotCount()
{
    TransferRateMeter meter(250);
    meter.setCallback([](qint64, qint64, qint64, qint64) {});
    QVERIFY(meter.addItem(1, 10));
    // A second add with a known id is refused and leaves the total at 10.
    QVERIFY(!meter.addItem(1, 99));
    QCOMPARE(meter.itemStats(1).total, qint64(10));
    // Negative progress and progress for an unknown id are both dropped, and neither may reach the
    // global sum.
    meter.addProgress(1, -5);
    meter.addProgress(2, 50);
    QCOMPARE(meter.itemStats(1).transferred, qint64(0));
    QCOMPARE(meter.transferred(), qint64(0));
    const TransferRateMeter::ItemStats unknown = meter.itemStats(2);
    QCOMPARE(unknown.rate + unknown.total + unknown.transferred, qint64(0));
}

void TestTransferRateMeter::callbacksRunInIdOrderBeforeTheGlobalSample()
{
    TransferRateMeter meter(250);
    QList<qint64> ids;
    QList<qint64> globals;
    meter.setCallback([&](qint64 id, qint64 rate, qint64 transferred, qint64) {
        ids << id;
        // Reads the meter from inside its own tick. The global rate is still 0 there, because its
        // sample is stored after the callbacks.
        globals << meter.rate();
        QCOMPARE(rate, transferred * 4);
    });
    // Added as 30 then 4 but reported as 4 then 30: the order follows the id, not the time of
    // adding.
    meter.addItem(30, 0);
    meter.addItem(4, 0);
    meter.addProgress(30, 10);
    meter.addProgress(4, 20);
    meter.tick();
    QCOMPARE(ids, (QList<qint64> { 4, 30 }));
    QCOMPARE(globals, (QList<qint64> { 0, 0 }));
    // The 10 and 20 bytes of the two items make one global sample of 30, times four.
    QCOMPARE(meter.rate(), qint64(120));
}

void TestTransferRateMeter::unusableIntervalsGiveNoRate_data()
{
    QTest::addColumn<int>("interval");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -250;
    // At 1001 ms not even one whole tick fits in a second.
    QTest::newRow("above a second") << 1001;
}

void TestTransferRateMeter::unusableIntervalsGiveNoRate()
{
    QFETCH(int, interval);
    TransferRateMeter meter(interval);
    meter.addItem(1, 0);
    meter.addProgress(1, 1000);
    // No callback has been set here, so the tick has to do without one.
    meter.tick();
    QCOMPARE(meter.rate(), qint64(0));
}

void TestTransferRateMeter::formatSpeed_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<bool>("bits");
    QTest::addColumn<QString>("text");
    // Zero and negative rates give a text with a leading space, unlike the 0 that 1023 bytes are
    // cut down to.
    QTest::newRow("zero bytes") << qint64(0) << false << " 0 KB/s";
    QTest::newRow("negative bits") << qint64(-1) << true << " 0 Kbit/s";
    QTest::newRow("below a KB") << qint64(1023) << false << "0 KB/s";
    QTest::newRow("2 KB in bits") << qint64(2048) << true << "16 Kbit/s";
    QTest::newRow("2 MB") << qint64(2 * 1024 * 1024) << false << "2.00 MB/s";
    // The larger unit starts above 1024, not at it. In bits the limit applies after multiplying by
    // eight, so 128 KB becomes 1024 Kbit and stays there, while 1 MB becomes 8192 Kbit and turns
    // into 8.00 Mbit.
    QTest::newRow("1024 KB stays KB") << qint64(1024 * 1024) << false << "1024 KB/s";
    QTest::newRow("1 MB in bits") << qint64(1024 * 1024) << true << "8.00 Mbit/s";
    QTest::newRow("128 KB in bits is 1024 Kbit") << qint64(128 * 1024) << true << "1024 Kbit/s";
}

void TestTransferRateMeter::formatSpeed()
{
    QFETCH(qint64, rate);
    QFETCH(bool, bits);
    QFETCH(QString, text);
    // The global qualifier picks the function under test; without it the name would mean this test
    // method.
    QCOMPARE(::formatSpeed(rate, bits), text);
}

QTEST_GUILESS_MAIN(TestTransferRateMeter)
#include "tst_transferratemeter.moc"
