/*
 * Builds version-1 identifiers for known instants and checks that the huuid functions give those
 * instants back, as milliseconds, hundredths of a second and QDateTime. makeV1 supplies most
 * inputs, so a test can compare the result with the number it started from. uuidTextTimeMs reports
 * a failure through a flag besides returning -1, and the flag matters because times before 1970
 * are negative too. The last test covers a small joining helper.
 */
#include "constants.h"
#include "huuid.h"

#include <QtTest>

namespace {

// A version-1 identifier made at the given instant: milliseconds since 1970
// plus extra 100 ns ticks, with the given clock-sequence and node text.
QString makeV1(qint64 ms, int ticks = 0, const QString &tail = QStringLiteral("8a1b-0123456789ab"))
{
    // One millisecond is 10000 ticks, so 1000 ms becomes 10,000,000 ticks plus the epoch offset.
    // The text then takes the low 32 bits first, the middle 16 next and the top 12 last, with
    // version 1 in the high digit of that third group.
    const quint64 ts = quint64(ms * 10000 + ticks + uuidEpochOffset);
    return QStringLiteral("{%1-%2-%3-%4}")
        .arg(quint32(ts & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'))
        .arg(quint32((ts >> 32) & 0xFFFF), 4, 16, QLatin1Char('0'))
        .arg(quint32(((ts >> 48) & 0x0FFF) | 0x1000), 4, 16, QLatin1Char('0'))
        .arg(tail);
}

} // namespace

class tst_HUuid : public QObject
{
    Q_OBJECT

private slots:
    void timeOfText_data();
    void timeOfText();
    void exactMilliseconds();
    void identifiers();
    void joinWithBackslash();
};

void tst_HUuid::timeOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<qint64>("ms");

    QTest::newRow("one second after the epoch") << makeV1(1000) << false << qint64(1000);
    // mid(1, 36) cuts the braces off the 38-character text.
    QTest::newRow("upper case, no braces") << makeV1(1000).toUpper().mid(1, 36) << false << qint64(1000);
    QTest::newRow("sub-millisecond ticks truncate") << makeV1(1234, 9999) << false << qint64(1234);
    QTest::newRow("other clock sequence and node")
        << makeV1(1000, 0, QStringLiteral("0000-ffffffffffff")) << false << qint64(1000);
    QTest::newRow("before 1970") << makeV1(-5000) << false << qint64(-5000);
    // The version is not examined: a version-4 text reads like any other.
    QTest::newRow("version 4")
        << QStringLiteral("{12345678-9abc-4def-8000-000000000000}") << false
        << qint64((qint64((0xdefULL << 48) | (0x9abcULL << 32) | 0x12345678ULL) - uuidEpochOffset) / 10000);
    QTest::newRow("empty") << QString() << true << qint64(-1);
    QTest::newRow("only braces and dashes") << QStringLiteral("{--}") << true << qint64(-1);
    QTest::newRow("non-hex in first 16")
        << QStringLiteral("{0000000g-0000-1000-8000-000000000000}") << true << qint64(-1);
    // A general number parser may take a leading sign or 0x, so both have to be refused here.
    QTest::newRow("sign") << QStringLiteral("+1b21dd213814000") << true << qint64(-1);
    QTest::newRow("hex prefix") << QStringLiteral("0x1b21dd213814000") << true << qint64(-1);
    QTest::newRow("non-Latin") << QStringLiteral("\u00e9\u4e2d\U0001F600") << true << qint64(-1);
    // A short run is still a number; its digits land in the low bits (time_hi).
    QTest::newRow("short run") << QStringLiteral("abc") << false
                               << qint64((qint64(0xabcULL << 48) - uuidEpochOffset) / 10000);
}

void tst_HUuid::timeOfText()
{
    QFETCH(QString, text);
    QFETCH(bool, failed);
    QFETCH(qint64, ms);

    // The flag starts opposite to the expected result, so a function that leaves it untouched
    // fails the row.
    bool flag = !failed;
    QCOMPARE(uuidTextTimeMs(text, &flag), ms);
    QCOMPARE(flag, failed);

    flag = !failed;
    const double centis = uuidCentiseconds(text, &flag);
    QCOMPARE(flag, failed);
    // 1234 ms and 9999 ticks are 123.49999 hundredths, 0.09999 away from 123.4, hence a tolerance
    // just above 0.1.
    if (failed)
        QCOMPARE(centis, 0.0);
    else
        QVERIFY(qAbs(centis - ms / 10.0) < 0.11);

    flag = !failed;
    const QDateTime when = uuidTextDateTime(text, &flag);
    QCOMPARE(flag, failed);
    QCOMPARE(when.isValid(), !failed);
    if (!failed) {
        QCOMPARE(when.toMSecsSinceEpoch(), ms);
        QCOMPARE(when.timeSpec(), Qt::LocalTime);
    }
}

void tst_HUuid::exactMilliseconds()
{
    // Times that a double computation gets wrong by one millisecond.
    const qint64 base = 1766700000123LL;
    qint64 previous = -1;
    for (qint64 ms = base; ms < base + 2000; ++ms) {
        const qint64 got = uuidTextTimeMs(makeV1(ms), nullptr);
        if (got != ms)
            QFAIL(qPrintable(QStringLiteral("%1 read as %2").arg(ms).arg(got)));
        QVERIFY(got > previous);
        previous = got;
    }
    QCOMPARE(uuidTextTimeMs(makeV1(base, 9999), nullptr), base);
}

void tst_HUuid::identifiers()
{
    const HUuid first(makeV1(1766700000123LL));
    const HUuid second(makeV1(1766700000124LL));
    QVERIFY(!first.isNull());
    QCOMPARE(first.version(), QUuid::Time);
    QCOMPARE(uuidTimeMs(second) - uuidTimeMs(first), qint64(1));
    QCOMPARE(uuidDateTime(first).toMSecsSinceEpoch(), 1766700000123LL);
    QCOMPARE(uuidDateTime(HUuid(makeV1(1000))), QDateTime::fromMSecsSinceEpoch(1000));

    // A null identifier holds no time: -1 here, an invalid QDateTime below.
    QCOMPARE(uuidTimeMs(HUuid()), qint64(-1));
    QVERIFY(!uuidDateTime(HUuid()).isValid());
}

void tst_HUuid::joinWithBackslash()
{
    // The leading :: is needed because the test method of the same name hides the global function.
    QCOMPARE(::joinWithBackslash({ QStringLiteral("A"), QStringLiteral("B") }), QStringLiteral("A \\ B"));
    QCOMPARE(::joinWithBackslash({ QString(), QString() }), QStringLiteral(" \\ "));
}

QTEST_GUILESS_MAIN(tst_HUuid)
#include "tst_huuid.moc"
