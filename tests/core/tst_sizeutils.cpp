/*
 * Checks the helpers that turn sizes, rates, slider positions and integers into texts or numbers.
 * The program plays two roles, told apart by m_locale: the parent's locales() starts it again for
 * each locale, and those children run the format comparisons that the parent skips. Tests that
 * depend on no locale run in both roles.
 */
#include "localerun.h"
#include "sizeutils.h"

#include <QtTest>

#include <limits>

// The texts depend on the system locale, so the format tests run in child
// processes of this program, once in the C locale and once in a
// decimal-comma locale.
class tst_SizeUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void locales_data();
    void locales();
    void bytes_data();
    void bytes();
    void rates_data();
    void rates();
    void units();
    void sliderRates_data();
    void sliderRates();
    void numbers();

private:
    // Empty in the parent, "c" or "de" in a child; it decides which tests are skipped and which
    // column is compared.
    QString m_locale = localerun::childLocaleTag();
};

void tst_SizeUtils::initTestCase()
{
    // Makes sure the requested locale took effect. Where it is not installed, this fails at the
    // start and not through confusing differences in the texts.
    if (m_locale == QLatin1String("de"))
        QCOMPARE(QLocale::system().decimalPoint(), QChar(QLatin1Char(',')));
    else if (m_locale == QLatin1String("c"))
        QCOMPARE(QLocale::system().decimalPoint(), QChar(QLatin1Char('.')));
}

void tst_SizeUtils::locales_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("name");
    QTest::newRow("C") << QStringLiteral("C") << QStringLiteral("c");
    QTest::newRow("de_DE") << QStringLiteral("de_DE.UTF-8") << QStringLiteral("de");
}

void tst_SizeUtils::locales()
{
    // A child must not start children of its own, or the program would go on launching itself.
    if (!m_locale.isEmpty())
        QSKIP("runs in the parent only");
    QFETCH(QString, lcAll);
    QFETCH(QString, name);
    QByteArray output;
    // The child's output becomes the failure message, so its failed rows can be read in the
    // parent's log.
    QVERIFY2(localerun::runSelfInLocale(lcAll, name, &output), output.constData());
}

void tst_SizeUtils::bytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("c");
    QTest::addColumn<QString>("de");

    const auto row = [](const char *name, qint64 bytes, const char *c, const char *de) {
        QTest::newRow(name) << bytes << QString::fromUtf8(c) << QString::fromUtf8(de);
    };
    row("zero", 0, "0 Bytes", "0 Bytes");
    row("1023", 1023, "1023 Bytes", "1023 Bytes");
    row("1024", 1024, "1.00 KB", "1,00 KB");
    row("1536", 1536, "1.50 KB", "1,50 KB");
    // The unit is chosen before rounding: 1048575 / 1024 is about 1023.999, which stays in KB and
    // rounds to 1024.00.
    row("just below MB", 1048575, "1024.00 KB", "1024,00 KB");
    row("1 MB", 1048576, "1.00 MB", "1,00 MB");
    row("1 GB", 1073741824, "1.00 GB", "1,00 GB");
    // GB is the largest unit used here: 5 * 2^40 bytes are 5 * 1024 = 5120 GB.
    row("5 TB stays in GB", 5LL << 40, "5120.00 GB", "5120,00 GB");
    row("negative", -5, "-5 Bytes", "-5 Bytes");
    // Negative sizes stay in plain bytes whatever their magnitude, so even the lowest value needs
    // no negation, which would overflow.
    row("most negative", std::numeric_limits<qint64>::min(), "-9223372036854775808 Bytes",
        "-9223372036854775808 Bytes");
    row("largest", std::numeric_limits<qint64>::max(), "8589934592.00 GB", "8589934592,00 GB");
}

void tst_SizeUtils::bytes()
{
    if (m_locale.isEmpty())
        QSKIP("runs in the locale children");
    QFETCH(qint64, bytes);
    QFETCH(QString, c);
    QFETCH(QString, de);
    QCOMPARE(formatBytes(bytes), m_locale == QLatin1String("de") ? de : c);
}

void tst_SizeUtils::rates_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<bool>("bits");
    // One text serves both children, so rates keep the decimal point even in the decimal-comma
    // locale.
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << false << QStringLiteral(" 0 KB/");
    QTest::newRow("zero bits") << qint64(0) << true << QStringLiteral(" 0 Kbit/");
    // Negative rates give the same text as zero, with its leading space; a small positive rate
    // such as 1023 also shows 0 but has no space.
    QTest::newRow("negative") << qint64(-100) << false << QStringLiteral(" 0 KB/");
    QTest::newRow("below 1 KB") << qint64(1023) << false << QStringLiteral("0 KB/");
    QTest::newRow("1 MB is 1024 KB") << qint64(1048576) << false << QStringLiteral("1024 KB/");
    QTest::newRow("2 MB") << qint64(2 * 1048576) << false << QStringLiteral("2.00 MB/");
    QTest::newRow("1.5 MB") << qint64(1572864) << false << QStringLiteral("1.50 MB/");
    // Bytes become bits first: 131072 * 8 / 1024 = 1024 Kbit. Exactly 1024 still keeps the smaller
    // unit, while 262144 gives 2.00 Mbit.
    QTest::newRow("1024 Kbit") << qint64(131072) << true << QStringLiteral("1024 Kbit/");
    QTest::newRow("2 Mbit") << qint64(262144) << true << QStringLiteral("2.00 Mbit/");
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << false
                             << QStringLiteral("8796093022208.00 MB/");
}

void tst_SizeUtils::rates()
{
    if (m_locale.isEmpty())
        QSKIP("runs in the locale children");
    QFETCH(qint64, rate);
    QFETCH(bool, bits);
    QFETCH(QString, text);
    QCOMPARE(formatRate(rate, bits), text);
}

void tst_SizeUtils::units()
{
    const QStringList expected { QStringLiteral("Bytes"), QStringLiteral("KB"), QStringLiteral("MB"),
        QStringLiteral("GB"), QStringLiteral("TB") };
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(sizeUnitName(i), expected.at(i));
    // Indexes on either side of 0 to 4 give an empty text.
    QCOMPARE(sizeUnitName(-1), QString());
    QCOMPARE(sizeUnitName(5), QString());
}

void tst_SizeUtils::sliderRates_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<double>("rate");

    // Positions 0 to 2 have rates of their own. The rows for 3 and 50 fit 5.12 a step (3 * 5.12 =
    // 15.36), and those from 51 on fit 15.36 a step: 286.72 + 49 * 15.36 = 1039.36.
    QTest::newRow("0") << 0 << 8.0;
    QTest::newRow("1") << 1 << 10.0;
    QTest::newRow("2") << 2 << 12.0;
    QTest::newRow("3") << 3 << 15.36;
    QTest::newRow("50") << 50 << 256.0;
    QTest::newRow("51") << 51 << 286.72;
    QTest::newRow("100") << 100 << 1039.36;
    QTest::newRow("negative") << -10 << -51.2;
}

void tst_SizeUtils::sliderRates()
{
    QFETCH(int, position);
    QFETCH(double, rate);
    // Values such as 15.36 have no exact binary form, hence the tolerance. The failure message
    // shows the expected rate.
    QVERIFY2(qAbs(rateForSliderPosition(position) - rate) < 1e-9, qPrintable(QString::number(rate)));
}

void tst_SizeUtils::numbers()
{
    QCOMPARE(toHex(255), QStringLiteral("0x000000ff"));
    QCOMPARE(toHex(0), QStringLiteral("0x00000000"));
    QCOMPARE(toHex(0xDEADBEEFu), QStringLiteral("0xdeadbeef"));
    // Both results fit adding 0x9E3779B9 to the key modulo 2^32, so the largest key wraps around
    // to one less.
    QCOMPARE(intKeyHash(0), 0x9E3779B9u);
    QCOMPARE(intKeyHash(0xFFFFFFFFu), 0x9E3779B8u);
}

QTEST_GUILESS_MAIN(tst_SizeUtils)
#include "tst_sizeutils.moc"
