/*
 * Checks clock readings, the UTC offset, the first day of the week, sleeping and the wording of
 * durations. Clock values are bracketed between Qt's own readings, while the weekday test starts
 * this program again as a child under another locale.
 */
#include "localerun.h"
#include "timeutils.h"

#include <QtTest>

#include <limits>

class tst_TimeUtils : public QObject
{
    Q_OBJECT

private slots:
    void clock();
    void utcOffset();
    void firstWeekday_data();
    void firstWeekday();
    void sleep();
    void durations_data();
    void durations();
};

void tst_TimeUtils::clock()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 ms = currentTimeMs();
    const qint64 secs = currentTimeSecs();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(before <= ms && ms <= after);
    // Whole seconds are rounded down on both sides: between 1999 and 2001 ms, either 1 or 2 is
    // right.
    QVERIFY(before / 1000 <= secs && secs <= after / 1000);
    QVERIFY(msSince(ms) >= 0);
    // A start one hour ahead must give a negative span, not one cut off at zero.
    QVERIFY(msSince(ms + 3600000) < 0);
}

void tst_TimeUtils::utcOffset()
{
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime relabelled = now;
    // This keeps the clock digits and changes the instant: 14:00 at two hours ahead of UTC becomes
    // 14:00 UTC, 7200 seconds after the true 12:00.
    relabelled.setTimeSpec(Qt::UTC);
    const int expected = int(now.toUTC().secsTo(relabelled));
    QCOMPARE(utcOffsetSeconds(), expected);
    if (qEnvironmentVariable("TZ") == QLatin1String("Europe/Berlin"))
        QVERIFY(expected == 3600 || expected == 7200);
}

void tst_TimeUtils::firstWeekday_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<int>("day");
    QTest::newRow("de_DE starts on Monday") << QStringLiteral("de_DE.UTF-8") << 1;
    QTest::newRow("en_US starts on Sunday") << QStringLiteral("en_US.UTF-8") << 7;
    QTest::newRow("C") << QStringLiteral("C") << 1;
}

void tst_TimeUtils::firstWeekday()
{
    QFETCH(QString, lcAll);
    QFETCH(int, day);
    const QString tag = localerun::childLocaleTag();
    // Without a tag this is the parent: it hands the expected day to a child limited to this row,
    // then returns, as its own locale is not under test. The child compares against the tag.
    if (tag.isEmpty()) {
        QByteArray output;
        QVERIFY2(localerun::runSelfInLocale(lcAll, QString::number(day), &output,
                     { QStringLiteral("firstWeekday:%1").arg(QString::fromLatin1(QTest::currentDataTag())) }),
            output.constData());
        return;
    }
    QCOMPARE(firstDayOfWeek(), tag.toInt());
}

void tst_TimeUtils::sleep()
{
    QElapsedTimer timer;
    timer.start();
    sleepMs(20);
    // elapsed() counts whole milliseconds, so one is allowed for rounding.
    QVERIFY(timer.elapsed() >= 19);
    sleepMs(0);
    sleepMs(-100);
}

void tst_TimeUtils::durations_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0 << QStringLiteral(" 0 second");
    QTest::newRow("one") << 1 << QStringLiteral(" 1 second");
    QTest::newRow("two") << 2 << QStringLiteral(" 2 seconds");
    QTest::newRow("two minutes") << 120 << QStringLiteral(" 2 mins 0 second");
    QTest::newRow("one minute") << 61 << QStringLiteral(" 1 min 1 second");
    QTest::newRow("3725") << 3725 << QStringLiteral(" 1 hour 2 mins 5 seconds");
    QTest::newRow("one day") << 86400 << QStringLiteral(" 1 day 0 second");
    // Units that are zero are left out, here the minutes, but seconds are always written, and zero
    // takes the singular.
    QTest::newRow("mixed plural") << (2 * 86400 + 3 * 3600 + 59)
                                  << QStringLiteral(" 2 days 3 hours 59 seconds");
    // The remainder after whole minutes decides: -5 leaves -5, while -120 leaves 0 and reads as
    // zero seconds.
    QTest::newRow("negative remainder") << -5 << QStringLiteral("Any second now");
    QTest::newRow("negative whole minutes") << -120 << QStringLiteral(" 0 second");
    QTest::newRow("largest") << std::numeric_limits<int>::max()
                             << QStringLiteral(" 24855 days 3 hours 14 mins 7 seconds");
    QTest::newRow("smallest") << std::numeric_limits<int>::min() << QStringLiteral("Any second now");
}

void tst_TimeUtils::durations()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(seconds), text);
}

QTEST_GUILESS_MAIN(tst_TimeUtils)
#include "tst_timeutils.moc"
