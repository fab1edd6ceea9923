/*
 * Checks the drive, computer name, data folder and version helpers on a made-up system: a mount
 * table and a sysfs tree in a temporary folder, and a name source the test replaces. These
 * overrides are process-wide, so the tests clear them again when done.
 */
#include "computername.h"
#include "mounts.h"
#include "temptree.h"
#include "windowshelpers.h"

#include <QtTest>

class TestWindowsHelpers : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase();
    void computerName();
    void driveType_data();
    void driveType();
    void dataFolders();
    void windowsVersion();
};

// The paths set by the last driveType row lead into a TempTree that has gone out of scope by now.
void TestWindowsHelpers::cleanupTestCase()
{
    platform::setMountInfoPath({});
    platform::setSysfsRoot({});
}

void TestWindowsHelpers::driveType_data()
{
    QTest::addColumn<QString>("drive");
    QTest::addColumn<int>("kind");
    QTest::newRow("fixed") << "/home/user" << int(DriveFixed);
    QTest::newRow("removable") << "/media/usb stick/" << int(DriveRemovable);
    QTest::newRow("optical") << "/media/cd" << int(DriveOptical);
    QTest::newRow("network share") << "/mnt/share/x" << int(DriveUnknown);
    QTest::newRow("empty") << "" << int(DriveUnknown);
    // The path lies below /media/cd, so the optical drive is the answer. The quotes and the shell
    // syntax are plain characters of a file name.
    QTest::newRow("quotes and dollar signs") << "/media/cd/\"); $(rm -rf ~) #" << int(DriveOptical);
}

void TestWindowsHelpers::driveType()
{
    QFETCH(QString, drive);
    QFETCH(int, kind);
    TempTree tree;
    // The innermost mount decides: /mnt/share/x belongs to the cifs share and not to the disk at
    // /. A space in a mount point is written as \040 and has to be decoded before comparing.
    platform::setMountInfoPath(tree.write(QStringLiteral("mountinfo"),
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "31 21 0:41 / /mnt/share rw - cifs //fileserver/share rw\n"
        "34 21 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
        "35 21 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"));
    tree.write(QStringLiteral("sys/block/sda/removable"), "0\n");
    // The flag stands with the whole disk, so the partition sdb1 has to be traced back to sdb.
    tree.write(QStringLiteral("sys/block/sdb/removable"), "1\n");
    platform::setSysfsRoot(tree.path(QStringLiteral("sys")));
    QCOMPARE(drive_type(drive), kind);
}

void TestWindowsHelpers::computerName()
{
    QVERIFY(!computer_name().isEmpty());
    platform::setComputerNameSource([] { return QStringLiteral("DESK-42"); });
    QCOMPARE(computer_name(), QStringLiteral("DESK-42"));
    // A source that answers with an empty name is believed; the empty clause below is what brings
    // the default back.
    platform::setComputerNameSource([] { return QString(); });
    QVERIFY(computer_name().isEmpty());
    platform::setComputerNameSource({});
    QVERIFY(!computer_name().isEmpty());
}

void TestWindowsHelpers::dataFolders()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Harvo"));
    QCoreApplication::setApplicationName(QStringLiteral("HarvoClient"));
    // Needs XDG_DATA_HOME set in the test's environment. Both helpers are expected to give the
    // same folder.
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
