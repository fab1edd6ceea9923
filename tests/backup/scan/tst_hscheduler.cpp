/*
 * Checks weekly backup times, given as weekday, hour and minute, against the wall clock. Two
 * tables cover moving a time by a duration and finding its next date, and separate tests cover the
 * hour that summer time skips and values out of range. The expected dates are local times, so the
 * zone set in initTestCase has to be in place before any of them is built. The last test checks
 * that periods can be stored in a QVariant and found by type name.
 */
#include "scan/hscheduler.h"

#include <QtTest>

#include <ctime>

using HScheduler::HSchedulerTime;

// Lets the type be a column of the test tables, which hold their values as QVariant.
Q_DECLARE_METATYPE(HSchedulerTime)

namespace {

// Days run from 1 for Monday to 7 for Sunday. Nothing is checked here, so tests can also build
// times that are out of range.
HSchedulerTime at(int day, int hour, int minute)
{
    HSchedulerTime time;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    return time;
}

// Read in the process's time zone, so the same numbers mean another instant if TZ is not set
// first.
QDateTime local(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

} // namespace

class tst_HScheduler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shifted_data();
    void shifted();
    void nextOccurrence_data();
    void nextOccurrence();
    void springForwardGap();
    void invalidDayHasNoOccurrence();
    void periodsTravelInQueuedSignals();
};

void tst_HScheduler::initTestCase()
{
    // Berlin moves to summer time on 2026-03-29 at 02:00 and back on 2026-10-25 at 03:00.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read the changed TZ; setting the variable alone need not affect
    // conversions.
    tzset();
}

void tst_HScheduler::shifted_data()
{
    QTest::addColumn<HSchedulerTime>("start");
    QTest::addColumn<QTime>("duration");
    QTest::addColumn<HSchedulerTime>("expected");

    // Sunday 23:30 plus one hour passes midnight and the end of the week, so day 7 wraps to 1
    // instead of becoming 8.
    QTest::newRow("into monday") << at(7, 23, 30) << QTime(1, 0) << at(1, 0, 30);
    QTest::newRow("almost a day") << at(6, 22, 0) << QTime(23, 59) << at(7, 21, 59);
    QTest::newRow("nothing") << at(1, 10, 0) << QTime(0, 0) << at(1, 10, 0);
    QTest::newRow("minute carry") << at(3, 10, 45) << QTime(0, 30) << at(3, 11, 15);
}

void tst_HScheduler::shifted()
{
    QFETCH(HSchedulerTime, start);
    QFETCH(QTime, duration);
    QFETCH(HSchedulerTime, expected);
    QCOMPARE(start.shifted(duration), expected);
}

void tst_HScheduler::nextOccurrence_data()
{
    QTest::addColumn<HSchedulerTime>("time");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("expected");

    // 2026-12-23 is a Wednesday.
    QTest::newRow("later today") << at(3, 18, 0) << local(2026, 12, 23, 12, 0) << local(2026, 12, 23, 18, 0);
    QTest::newRow("earlier today is next week")
        << at(3, 8, 0) << local(2026, 12, 23, 12, 0) << local(2026, 12, 30, 8, 0);
    // The starting moment itself counts, so a window that opens right now is not put off by a
    // week.
    QTest::newRow("exactly now") << at(3, 12, 0) << local(2026, 12, 23, 12, 0) << local(2026, 12, 23, 12, 0);
    QTest::newRow("from thursday") << at(3, 8, 0) << local(2026, 12, 24, 0, 0) << local(2026, 12, 30, 8, 0);
    // 2026-12-31 is a Thursday, so the next Monday is four days on, in the new year.
    QTest::newRow("across the year") << at(1, 9, 0) << local(2026, 12, 31, 10, 0) << local(2027, 1, 4, 9, 0);
    // Saturday before spring forward: Sunday 01:00 local is one hour closer in UTC than usual.
    QTest::newRow("before spring forward")
        << at(7, 1, 0) << local(2026, 3, 28, 12, 0) << local(2026, 3, 29, 1, 0);
    // From Saturday 12:00 to Sunday 04:00 the clock advances 16 hours but only 15 pass. Adding 16
    // real hours would end at 05:00.
    QTest::newRow("after spring forward")
        << at(7, 4, 0) << local(2026, 3, 28, 12, 0) << local(2026, 3, 29, 4, 0);
    QTest::newRow("fall back") << at(7, 2, 30) << local(2026, 10, 24, 23, 0) << local(2026, 10, 25, 2, 30);
    QTest::newRow("from utc") << at(3, 8, 0)
                              << QDateTime(QDate(2026, 12, 23), QTime(6, 30), Qt::UTC) // 07:30 in Berlin
                              << local(2026, 12, 23, 8, 0);
}

// Date and time are compared apart from the instant, because two different instants can show the
// same 02:30 when the clock goes back.
void tst_HScheduler::nextOccurrence()
{
    QFETCH(HSchedulerTime, time);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, expected);
    const QDateTime next = time.nextOccurrence(from);
    QVERIFY(next.isValid());
    // Wall-clock time: at the end of summer time 02:30 happens twice and either is right.
    QCOMPARE(next.date(), expected.date());
    QCOMPARE(next.time(), expected.time());
    QCOMPARE(next.time().second(), 0);
    QVERIFY(next >= from);
}

// The missing 02:30 moves forward by the skipped hour to 03:30, on the same date.
void tst_HScheduler::springForwardGap()
{
    // 02:30 does not exist on that Sunday: the window still opens that day, never earlier than asked.
    const QDateTime from = local(2026, 3, 28, 12, 0);
    const QDateTime next = at(7, 2, 30).nextOccurrence(from);
    QVERIFY(next.isValid());
    QCOMPARE(next.date(), QDate(2026, 3, 29));
    QCOMPARE(next.time(), QTime(3, 30));
    QVERIFY(next > from);
}

// Valid days are 1 to 7 and valid hours end at 23. Days 0 and 8 and hour 24 each give an invalid
// QDateTime, which callers have to check for.
void tst_HScheduler::invalidDayHasNoOccurrence()
{
    // A day read from a damaged row must not hang the day search.
    QVERIFY(!at(0, 8, 0).nextOccurrence(local(2026, 12, 23, 12, 0)).isValid());
    QVERIFY(!at(8, 8, 0).nextOccurrence(local(2026, 12, 23, 12, 0)).isValid());
    QVERIFY(!at(3, 24, 0).nextOccurrence(local(2026, 12, 23, 12, 0)).isValid());
}

void tst_HScheduler::periodsTravelInQueuedSignals()
{
    HScheduler::registerMetaTypes();
    HScheduler::HSchedulerPeriod period;
    period.start = at(1, 8, 0);
    period.end = at(1, 17, 0);
    period.mountpoint = 4;
    const QVariant stored = QVariant::fromValue(QList<HScheduler::HSchedulerPeriod> { period });
    // Queued connections look up argument types by their name as text, so the names, namespace
    // included, must be known to QMetaType.
    QVERIFY(QMetaType::type("QList<HScheduler::HSchedulerPeriod>") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("HScheduler::HSchedulerPeriod") != QMetaType::UnknownType);
    // value(0) gives a default period when the list is empty, so a failed conversion shows as a
    // mismatch and not as a crash.
    QCOMPARE(stored.value<QList<HScheduler::HSchedulerPeriod>>().value(0), period);
}

QTEST_APPLESS_MAIN(tst_HScheduler)
#include "tst_hscheduler.moc"
