/*
 * Table-driven tests for the checks on what a user types or picks: device names, sync folders and
 * addresses bound for the browser. Each function ending in _data fills a table, and Qt Test then
 * runs its namesake once per row. The sync folder checks do not look at the real machine: a
 * made-up mount table and sysfs tree are written into m_tree, and process-wide path overrides
 * point there until cleanupTestCase() clears them.
 */
#include "devicename.h"
#include "mounts.h"
#include "syncfoldercheck.h"
#include "syncfolderpath.h"
#include "temptree.h"
#include "urlpolicy.h"

#include <QtTest>

using namespace entryway;

class TestInputChecks : public QObject
{
    Q_OBJECT

private slots:
    void deviceNames_data();
    void deviceNames();
    void forbiddenCharactersListed();
    void syncFolderForChoice_data();
    void syncFolderForChoice();
    void syncFolderPlaces_data();
    void syncFolderPlaces();
    void browserAddresses_data();
    void browserAddresses();
    void cleanupTestCase();

private:
    // Has to last as long as the path overrides that point into it, hence a member and not a local
    // of the data function.
    TempTree m_tree;
};

void TestInputChecks::deviceNames_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("accepted");
    // Compared only in accepted rows; the empty string in a refused row is filler.
    QTest::addColumn<QString>("name");
    QTest::newRow("3 characters") << "abc" << false << "";
    QTest::newRow("4 characters") << "abcd" << true << "abcd";
    QTest::newRow("64 characters") << QString(64, 'x') << true << QString(64, 'x');
    QTest::newRow("65 characters") << QString(65, 'x') << false << "";
    QTest::newRow("colon") << "My:PC" << false << "";
    QTest::newRow("question mark") << "a?bcd" << false << "";
    QTest::newRow("slash") << "home/pc" << false << "";
    QTest::newRow("trailing blanks dropped") << "Laptop   " << true << "Laptop";
    QTest::newRow("blanks only") << "    " << false << "";
    // Four characters as typed but two once the trailing blanks are gone, so the length has to be
    // measured after trimming.
    QTest::newRow("short name padded with blanks") << "ab  " << false << "";
    QTest::newRow("leading blank stays") << " Home PC" << true << " Home PC";
    QTest::newRow("control character") << QStringLiteral("Home\nPC") << false << "";
    QTest::newRow("tab") << QStringLiteral("Home\tPC") << false << "";
    // The emoji is a surrogate pair in a QString, so this name is 3 + 2 = 5 code units long and
    // must come back with the pair unbroken.
    QTest::newRow("emoji counts its code units")
        << QStringLiteral("PC \U0001F600") << true << QStringLiteral("PC \U0001F600");
}

void TestInputChecks::deviceNames()
{
    QFETCH(QString, entered);
    QFETCH(bool, accepted);
    const std::optional<QString> result = sanitize_device_name(entered);
    // A failed comparison leaves the function here, so the optional is dereferenced below only
    // when it holds a name.
    QCOMPARE(result.has_value(), accepted);
    if (accepted)
        QTEST(*result, "name");
}

void TestInputChecks::forbiddenCharactersListed()
{
    const QString list = forbidden_device_name_chars();
    // Seven characters with six blanks between them make 13; together with the loop below this
    // leaves no room for another entry.
    QCOMPARE(list.size(), 13);
    QVERIFY(!list.endsWith(QLatin1Char(' ')));
    for (const QChar c : QStringLiteral("|<>\\:/?"))
        QVERIFY(list.split(QLatin1Char(' ')).contains(QString(c)));
}

void TestInputChecks::syncFolderForChoice_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain folder") << "D:\\Data"
                                  << "D:/Data/Box";
    // A choice that already ends in the folder name must not become D:/Data/Box/Box.
    QTest::newRow("already the sync folder") << "D:\\Data\\Box"
                                             << "D:/Data/Box";
    // A root already ends in its separator, so joining must not double it.
    QTest::newRow("drive root") << "E:\\"
                                << "E:/Box";
    QTest::newRow("file system root") << "/"
                                      << "/Box";
    QTest::newRow("home") << "/home/anna"
                          << "/home/anna/Box";
}

void TestInputChecks::syncFolderForChoice()
{
    QFETCH(QString, chosen);
    QTEST(sync_folder_for_choice(chosen, QStringLiteral("Box")), "folder");
}

void TestInputChecks::syncFolderPlaces_data()
{
    // One mount for each kind of place: fixed disk, network share, optical disc, removable disk,
    // and a file system type that tells nothing about where it lives.
    m_tree.write(QStringLiteral("mountinfo"),
        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 21 0:40 / /mnt/nas rw - nfs4 nas.local:/export rw\n"
        "34 21 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
        "35 21 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
        "36 21 0:50 / /mnt/odd rw - fuse.unknownfs whatever rw\n");
    m_tree.write(QStringLiteral("sys/block/sda/removable"), "0\n");
    // The flag belongs to the whole disk, so a path on sdb1 has to be traced back to sdb. There is
    // no such file for sr0, so the optical row rests on its mount line alone.
    m_tree.write(QStringLiteral("sys/block/sdb/removable"), "1\n");
    platform::setMountInfoPath(m_tree.root() + QStringLiteral("/mountinfo"));
    platform::setSysfsRoot(m_tree.root() + QStringLiteral("/sys"));

    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<int>("verdict");
    const int ok = int(SyncFolderVerdict::Accepted);
    const int external = int(SyncFolderVerdict::NotInternal);
    const int program = int(SyncFolderVerdict::InsideProgramFolder);
    QTest::newRow("fixed disk") << "/home/anna/Box" << false << ok;
    QTest::newRow("usb stick") << "/media/usb/Box" << false << external;
    QTest::newRow("optical") << "/media/cd/Box" << false << external;
    QTest::newRow("network mount") << "/mnt/nas/Box" << false << external;
    // Refused for its leading double slash: in the mount table it would only match the root on
    // sda1, which is a fixed disk.
    QTest::newRow("network path") << "//server/share/Box" << false << external;
    // A place that cannot be classified gets the benefit of the doubt.
    QTest::newRow("undetermined local") << "/mnt/odd/Box" << false << ok;
    QTest::newRow("inside the program") << "/opt/harvo/bin/Box" << false << program;
    QTest::newRow("the program folder itself") << "/opt/harvo/bin" << false << ok;
    QTest::newRow("skip takes anything") << "/media/usb/Box" << true << ok;
    const int refused = int(SyncFolderVerdict::Refused);
    QTest::newRow("top of the file system") << "/" << false << refused;
    QTest::newRow("home folder itself") << QDir::homePath() << false << refused;
    QTest::newRow("system folder") << "/etc" << false << refused;
    QTest::newRow("below a system folder") << "/usr/share/Box" << false << refused;
    // Skipping waives the NotInternal verdict, as the usb row above shows, but not Refused.
    QTest::newRow("skip takes no system folder") << "/var/lib" << true << refused;
}

void TestInputChecks::syncFolderPlaces()
{
    QFETCH(QString, path);
    QFETCH(bool, skip);
    QFETCH(int, verdict);
    QCOMPARE(int(check_sync_folder(path, skip, QStringLiteral("/opt/harvo/bin"))), verdict);
}

void TestInputChecks::browserAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://shop.example/upgrade?token=1" << true;
    // Plain http passes only for the scheme, host and port of the provider address given in
    // browserAddresses(); the path may differ. With port 4001 in place of 4000 the next row is
    // refused.
    QTest::newRow("provider's own http origin") << "http://127.0.0.1:4000/auth/x" << true;
    QTest::newRow("other port of the provider host") << "http://127.0.0.1:4001/auth/x" << false;
    QTest::newRow("plain http elsewhere") << "http://shop.example/upgrade" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("empty") << "" << false;
}

void TestInputChecks::browserAddresses()
{
    QFETCH(QString, url);
    QTEST(may_open_in_browser(QUrl(url), QUrl(QStringLiteral("http://127.0.0.1:4000/auth/realms/r/auth"))),
        "allowed");
}

void TestInputChecks::cleanupTestCase()
{
    platform::setMountInfoPath({});
    platform::setSysfsRoot({});
}

QTEST_GUILESS_MAIN(TestInputChecks)
#include "tst_inputchecks.moc"
