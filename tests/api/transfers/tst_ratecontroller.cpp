/*
 * Drives RateController by hand: the tests ask for bytes with grant() and move to the next time
 * slice with tick(), without waiting for real time. Upload devices serve here only to obtain
 * registered numbers; nothing is read from them. Budget, refusals and load counter live in the
 * controller and carry over from call to call, so the order of the calls decides the results. The
 * last test works on the process-wide instance instead of a local controller.
 */
#include "ratecontroller.h"
#include "uploaddevice.h"

#include <QTemporaryDir>
#include <QtTest>

using Hftp::UploadDevice;

class TestRateController : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void disabledGrantsEverything();
    void budgetSharedThenOverflowChargedToNextTick();
    void loadScaling_data();
    void loadScaling();
    void heavyLoadRefusesFreshDevices();
    void loadCounterBounds();
    void limitHoldsOverManyTicks_data();
    void limitHoldsOverManyTicks();
    void removedDeviceLeavesNoState();
    void processWideInstanceKeepsItsFirstSettings();

private:
    // Spends the tick's budget and drives one device into overflow.
    void overflowOnce(RateController &c, int id, qint64 wanted = 1000000);
    std::unique_ptr<UploadDevice> device(RateController &c);

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test runs this before each test function and data row, so the devices get an empty directory
// each time.
void TestRateController::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The file "f" is never created, because no test here opens the device. Callers declare the result
// after the controller, so it is destroyed before the controller whose address it was given.
std::unique_ptr<UploadDevice> TestRateController::device(RateController &c)
{
    return std::make_unique<UploadDevice>(m_dir->filePath("f"), 100, &c);
}

// Starting with budget left, this needs six calls; the last two find the overflow of the tick
// already taken.
void TestRateController::overflowOnce(RateController &c, int id, qint64 wanted)
{
    // Takes what is left, is refused four times, then runs over once.
    for (int i = 0; i < 8; ++i)
        c.grant(id, wanted);
}

void TestRateController::disabledGrantsEverything()
{
    RateController c(6, 0);
    auto d = device(c);
    QCOMPARE(d->deviceNumber(), 2); // numbers start at 2
    for (int i = 0; i < 10; ++i)
        QCOMPARE(c.grant(d->deviceNumber(), 1 << 20), qint64(1 << 20));
}

void TestRateController::budgetSharedThenOverflowChargedToNextTick()
{
    RateController c(6, 1000);
    // A tick gets a fifth of the rate: 1000 / 5 = 200 bytes.
    QCOMPARE(c.budget(), qint64(200));
    auto a = device(c);
    auto b = device(c);
    const int ia = a->deviceNumber();
    const int ib = b->deviceNumber();
    QCOMPARE(c.grant(ia, 150), qint64(150));
    QCOMPARE(c.grant(ib, 150), qint64(50));
    // The first device took 150 and the second the remaining 50, so nothing is left. Four refusals
    // in a row earn the fifth request an overflow grant, which also clears the count.
    for (int i = 1; i <= 4; ++i) {
        QCOMPARE(c.grant(ib, 150), qint64(0));
        QCOMPARE(c.denials(ib), i);
    }
    QCOMPARE(c.grant(ib, 150), qint64(75)); // half, as overflow
    QCOMPARE(c.denials(ib), 0);
    QCOMPARE(c.grant(ia, 150), qint64(0)); // overflow already taken
    c.tick();
    // A tick that saw an overflow raises the load by one.
    QCOMPARE(c.loadCounter(), 1);
    QCOMPARE(c.grant(ia, 1000), qint64(125)); // 200 minus the 75 carried over
}

void TestRateController::loadScaling_data()
{
    QTest::addColumn<int>("load");
    QTest::addColumn<qint64>("scaled");
    QTest::newRow("5") << 5 << qint64(1200);
    QTest::newRow("6") << 6 << qint64(600);
    QTest::newRow("10") << 10 << qint64(600);
    QTest::newRow("11") << 11 << qint64(300);
    QTest::newRow("50") << 50 << qint64(300);
    QTest::newRow("51") << 51 << qint64(150);
    QTest::newRow("100") << 100 << qint64(150);
    QTest::newRow("101") << 101 << qint64(100);
}

// Up to load 5 a request passes whole; then it is divided by 2, 4, 8 and, from 101, by 12. The
// rows stand on both sides of each step.
void TestRateController::loadScaling()
{
    QFETCH(int, load);
    QFETCH(qint64, scaled);
    QCOMPARE(RateController::loadScaled(1200, load), scaled);
}

void TestRateController::heavyLoadRefusesFreshDevices()
{
    RateController c(6, 100000);
    auto a = device(c);
    for (int i = 0; i < 11; ++i) {
        overflowOnce(c, a->deviceNumber());
        c.tick();
    }
    QCOMPARE(c.loadCounter(), 11);
    overflowOnce(c, a->deviceNumber(), 100); // a small overflow leaves budget for the next tick
    c.tick();
    QCOMPARE(c.loadCounter(), 12);
    auto fresh = device(c);
    // At load 12 a new device has to wait although budget is left: three requests get nothing, the
    // fourth gets 100 / 4 = 25 bytes.
    QCOMPARE(c.grant(fresh->deviceNumber(), 100), qint64(0));
    QCOMPARE(c.grant(fresh->deviceNumber(), 100), qint64(0));
    QCOMPARE(c.grant(fresh->deviceNumber(), 100), qint64(0));
    QCOMPARE(c.grant(fresh->deviceNumber(), 100), qint64(25)); // budget left, scaled by 4
}

void TestRateController::loadCounterBounds()
{
    RateController c(6, 100000);
    c.tick();
    QCOMPARE(c.loadCounter(), 0);
    auto a = device(c);
    // 205 overflowing ticks go past the cap, where the counter stops at 200. A rate change then
    // clears it and sets the new budget, 50000 / 5 = 10000.
    for (int i = 0; i < 205; ++i) {
        overflowOnce(c, a->deviceNumber());
        c.tick();
    }
    QCOMPARE(c.loadCounter(), 200);
    c.changeRate(50000);
    QCOMPARE(c.loadCounter(), 0);
    QCOMPARE(c.budget(), qint64(10000));
}

void TestRateController::limitHoldsOverManyTicks_data()
{
    QTest::addColumn<int>("devices");
    QTest::newRow("one upload") << 1;
    QTest::newRow("three uploads") << 3;
}

void TestRateController::limitHoldsOverManyTicks()
{
    QFETCH(int, devices);
    const qint64 wanted = 16384;
    RateController c(6, 1000000); // 200000 bytes per tick
    std::vector<std::unique_ptr<UploadDevice>> all;
    for (int i = 0; i < devices; ++i)
        all.push_back(device(c));
    qint64 total = 0;
    const int ticks = 300;
    for (int t = 0; t < ticks; ++t) {
        // Every device reads greedily, far more often than the budget allows.
        for (int round = 0; round < 40; ++round) {
            for (const auto &d : all)
                total += c.grant(d->deviceNumber(), wanted);
        }
        c.tick();
    }
    // The bound is 301 * 200000 + 16384 = 60216384 bytes. The part above 300 budgets leaves room
    // for an overflow granted in the last tick, which would be charged to a later one.
    QVERIFY2(total <= (ticks + 1) * c.budget() + wanted, qPrintable(QString::number(total)));
    // Nobody starves for good: every tick moved bytes.
    QVERIFY(total > ticks * wanted / 12);
}

void TestRateController::removedDeviceLeavesNoState()
{
    RateController c(6, 1000);
    auto a = device(c);
    const int id = a->deviceNumber();
    c.grant(id, 200);
    // The first grant used up the 200 bytes, so this one is refused and leaves a count behind to
    // be removed.
    c.grant(id, 10);
    QCOMPARE(c.denials(id), 1);
    c.tick();
    QVERIFY(c.isRegistered(id));
    // The device object is still alive here; its number alone loses the registration, the starved
    // mark and the refusal count.
    c.removeStarved(id);
    QVERIFY(!c.isRegistered(id));
    QVERIFY(!c.isStarved(id));
    QCOMPARE(c.denials(id), 0);
}

void TestRateController::processWideInstanceKeepsItsFirstSettings()
{
    // This call creates the instance with 3 uploads and rate 5000. The later create(6, 0) returns
    // the same pointer and its arguments change nothing.
    QSignalSpy changed(RateController::create(3, 5000), &RateController::maxUploadsChanged);
    RateController *first = RateController::instance();
    QCOMPARE(RateController::create(6, 0), first);
    QCOMPARE(first->maxUploads(), 3);
    QCOMPARE(first->rate(), qint64(5000));
    first->changeMaxUploads(4);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(first->maxUploads(), 4);
    first->rateChanged(5000);
    first->rateChanged(0);
    QCOMPARE(first->rate(), qint64(0));
}

QTEST_GUILESS_MAIN(TestRateController)
#include "tst_ratecontroller.moc"
