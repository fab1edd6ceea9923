/*
 * Checks that EventRateMeter averages over the recent seconds that had events. A row's bursts are
 * recorded event by event with rising seconds, and the rate is read once at the end.
 */
#include "manager/eventratemeter.h"

#include <QtTest>

using Bursts = QList<QPair<qint64, int>>;

class tst_EventRateMeter : public QObject
{
    Q_OBJECT

private slots:
    void rate_data();
    void rate();
};

void tst_EventRateMeter::rate_data()
{
    // Pairs of (second, events in it), recorded in order.
    QTest::addColumn<Bursts>("bursts");
    QTest::addColumn<double>("rate");
    QTest::newRow("one busy second") << Bursts { { 100, 200 } } << 200.0;
    QTest::newRow("two steady seconds") << Bursts { { 100, 100 }, { 101, 100 } } << 100.0;
    // Seconds 101 and 102 are not counted: (10 + 290) / 2 = 150.
    QTest::newRow("quiet seconds do not dilute") << Bursts { { 100, 10 }, { 103, 290 } } << 150.0;
    QTest::newRow("old seconds fall out") << Bursts { { 100, 1 }, { 106, 400 } } << 400.0;
    // Second 100 still counts at 105, giving (100 + 300) / 2; at 106, one row up, it is gone.
    QTest::newRow("the window spans six seconds") << Bursts { { 100, 100 }, { 105, 300 } } << 200.0;
}

void tst_EventRateMeter::rate()
{
    QFETCH(Bursts, bursts);
    QFETCH(double, rate);
    HSync::EventRateMeter meter;
    for (const auto &burst : bursts)
        for (int i = 0; i < burst.second; ++i)
            meter.record(burst.first);
    QCOMPARE(meter.rate(), rate);
}

QTEST_GUILESS_MAIN(tst_EventRateMeter)
#include "tst_eventratemeter.moc"
