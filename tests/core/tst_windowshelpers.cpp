#include "computername.h"
#include "windowshelpers.h"

#include <QtTest>

class TestWindowsHelpers : public QObject
{
    Q_OBJECT
private slots:
    void computerName();
    void dataFolders();
    void windowsVersion();
};

void TestWindowsHelpers::computerName()
{
    QVERIFY(!computer_name().isEmpty());
    platform::setComputerNameSource([] { return QStringLiteral("DESK-42"); });
    QCOMPARE(computer_name(), QStringLiteral("DESK-42"));
    platform::setComputerNameSource([] { return QString(); });
    QVERIFY(computer_name().isEmpty());
    platform::setComputerNameSource({});
    QVERIFY(!computer_name().isEmpty());
}

void TestWindowsHelpers::dataFolders()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Harvo"));
    QCoreApplication::setApplicationName(QStringLiteral("HarvoClient"));
    const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Harvo/HarvoClient");
    QCOMPARE(localAppDataPath(), expected);
    QCOMPARE(roamingAppDataPath(), expected);
}

void TestWindowsHelpers::windowsVersion()
{
    QCOMPARE(windows_version(), 15);
}

QTEST_GUILESS_MAIN(TestWindowsHelpers)
#include "tst_windowshelpers.moc"
