/*
 * Checks the IPv4 lookup, first with the system resolver and then with a replacement installed
 * through setHostLookup. The replacement is shared state behind lookupIPv4, so the last test
 * installs it and then goes back to the system resolver.
 */
#include "hostlookup.h"

#include <QtTest>

namespace {

class RecordingLookup : public platform::HostLookup
{
public:
    // Answers each name with one fixed address and notes the name; the method is const, hence the
    // mutable list.
    QStringList ipv4Addresses(const QString &host) const override
    {
        asked.append(host);
        return { QStringLiteral("10.1.2.3") };
    }
    mutable QStringList asked;
};

} // namespace

class tst_HostLookup : public QObject
{
    Q_OBJECT

private slots:
    void systemResolver_data();
    void systemResolver();
    void replaceable();
};

void tst_HostLookup::systemResolver_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("numeric") << QStringLiteral("127.0.0.1") << QStringList { QStringLiteral("127.0.0.1") };
    QTest::newRow("localhost") << QStringLiteral("localhost") << QStringList { QStringLiteral("127.0.0.1") };
    QTest::newRow("empty") << QString() << QStringList();
    // The .invalid domain is reserved and never resolves, so this row does not depend on the
    // network.
    QTest::newRow("reserved name") << QStringLiteral("no-such-host.invalid") << QStringList();
    QTest::newRow("garbage") << QStringLiteral("a b\tc//..") << QStringList();
    // Cut at the NUL, as a C string would be, the name would turn into "local"; the whole name has
    // to be refused instead.
    QTest::newRow("embedded nul") << QStringLiteral("local") + QChar(0) + QStringLiteral("host")
                                  << QStringList();
}

void tst_HostLookup::systemResolver()
{
    QFETCH(QString, host);
    QFETCH(QStringList, addresses);
    // localhost may also resolve to further loopback addresses; the first is 127.0.0.1.
    const QStringList got = platform::lookupIPv4(host);
    if (addresses.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got.join(QLatin1Char(','))));
    else
        QVERIFY2(!got.isEmpty() && got.contains(addresses.first()), qPrintable(got.join(QLatin1Char(','))));
}

void tst_HostLookup::replaceable()
{
    RecordingLookup fake;
    platform::setHostLookup(&fake);
    QCOMPARE(platform::lookupIPv4(QStringLiteral("fileserver")), QStringList { QStringLiteral("10.1.2.3") });
    QCOMPARE(fake.asked, QStringList { QStringLiteral("fileserver") });
    platform::setHostLookup(nullptr);
    QCOMPARE(platform::lookupIPv4(QStringLiteral("127.0.0.1")), QStringList { QStringLiteral("127.0.0.1") });
    // Still one entry: after setHostLookup(nullptr) the fake is no longer asked.
    QCOMPARE(fake.asked.size(), 1);
}

QTEST_GUILESS_MAIN(tst_HostLookup)
#include "tst_hostlookup.moc"
