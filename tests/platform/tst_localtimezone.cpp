/*
 * Checks platform::pinLocalTimeZone(), which gives TZ the value ":/etc/localtime" when TZ is unset
 * and reports whether it did so. The tests change the environment of the whole process, so init()
 * saves TZ before each one and cleanup() puts it back.
 */
#include "localtimezone.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

#include <ctime>
#include <unistd.h>

class TestLocalTimeZone : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The flag is kept beside the value because qgetenv() returns an empty array both for an
        // unset TZ and for an empty one.
        m_hadZone = qEnvironmentVariableIsSet("TZ");
        m_zone = qgetenv("TZ");
    }

    void cleanup()
    {
        // An empty TZ means UTC and an unset one the system zone, so the two are restored
        // differently. The tzset() below makes the C library read the variable again.
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        ::tzset();
    }

    void leavesAGivenZoneAlone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("named") << QByteArray("Europe/Berlin");
        QTest::newRow("empty, which is UTC") << QByteArray("");
        QTest::newRow("a file") << QByteArray(":/usr/share/zoneinfo/America/New_York");
    }

    void leavesAGivenZoneAlone()
    {
        QFETCH(QByteArray, zone);
        qputenv("TZ", zone);
        QVERIFY(!platform::pinLocalTimeZone());
        // The comparison below cannot tell an empty TZ from a removed one, so the row with the
        // empty zone needs this check.
        QVERIFY(qEnvironmentVariableIsSet("TZ"));
        QCOMPARE(qgetenv("TZ"), zone);
    }

    // Summer and winter time, before 1970 and after 2038: every conversion
    // and the zone Qt names stay what they were with TZ unset.
    void pinsTheSystemZoneWithoutChangingLocalTime()
    {
        if (::access("/etc/localtime", R_OK) != 0)
            QSKIP("no /etc/localtime here");
        qunsetenv("TZ");
        ::tzset();
        // In UTC these are April 1938, the epoch, noon on 1 July 2024, noon on 1 January 2025 and
        // March 2049.
        const QList<qint64> instants { -1000000000LL, 0, 1719835200LL, 1735732800LL, 2500000000LL };
        const auto picture = [&] {
            QStringList lines { QString::fromUtf8(QTimeZone::systemTimeZoneId()) };
            for (qint64 seconds : instants) {
                const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
                lines << local.toString(Qt::ISODate) + QLatin1Char(' ')
                        + QString::number(local.offsetFromUtc());
            }
            return lines;
        };
        // Taken before the pin, as it is the reference the later picture must equal.
        const QStringList unset = picture();

        QVERIFY(platform::pinLocalTimeZone());
        QCOMPARE(qgetenv("TZ"), QByteArray(":/etc/localtime"));
        QCOMPARE(picture(), unset);
        // Once set, it is not set again.
        QVERIFY(!platform::pinLocalTimeZone());
    }

    void missingZoneFileLeavesTheZoneUnset()
    {
        qunsetenv("TZ");
        QVERIFY(!platform::pinLocalTimeZone("/nonexistent/zoneinfo/localtime"));
        QVERIFY(!qEnvironmentVariableIsSet("TZ"));
    }

private:
    bool m_hadZone = false;
    QByteArray m_zone;
};

QTEST_GUILESS_MAIN(TestLocalTimeZone)
#include "tst_localtimezone.moc"
