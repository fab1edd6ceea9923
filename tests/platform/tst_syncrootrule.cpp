/*
 * Checks platform::syncRootRefusal(), which returns a reason when a folder may not become the sync
 * root and an empty string when it may. initTestCase() makes a temporary folder the home folder
 * and puts the data folder inside it, and the other tests rely on both. The table covers paths as
 * text, and linkToRefusedFolder() covers links that lead to refused places.
 */
#include "syncrootrule.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class tst_SyncRootRule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusal_data();
    void refusal();
    void linkToRefusedFolder();

private:
    // Lives as long as the test object, so the home folder and the data folder inside it are there
    // for every test.
    QTemporaryDir mHome;
    QString mData;
};

void tst_SyncRootRule::initTestCase()
{
    QVERIFY(mHome.isValid());
    qputenv("HOME", QFile::encodeName(mHome.path()));
    // Makes sure that Qt takes the new HOME; otherwise the "~" rows would be compared with the
    // real home folder.
    QCOMPARE(QDir::homePath(), mHome.path());
    mData = mHome.path() + QStringLiteral("/.local/share/Harvo/HarvoClient");
    QVERIFY(QDir().mkpath(mData));
}

void tst_SyncRootRule::refusal_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("refused");

    // Relative to the home folder where the path starts with "~".
    QTest::newRow("top of the file system") << "/" << true;
    QTest::newRow("top, doubled slash") << "//" << true;
    QTest::newRow("home") << "~" << true;
    QTest::newRow("home, trailing slash") << "~/" << true;
    // Cleans to the home folder itself. Sync does not exist yet when this row runs, so the dots
    // are resolved in the text.
    QTest::newRow("home, dot segments") << "~/Sync/.." << true;
    QTest::newRow("data folder") << "~/.local/share/Harvo/HarvoClient" << true;
    QTest::newRow("inside the data folder") << "~/.local/share/Harvo/HarvoClient/db" << true;
    // A folder above the data folder is refused as well, since the data would be synced along with
    // it.
    QTest::newRow("holds the data folder") << "~/.local" << true;
    QTest::newRow("usr") << "/usr" << true;
    QTest::newRow("below usr") << "/usr/share/doc" << true;
    QTest::newRow("etc") << "/etc" << true;
    // Everything below /var is not treated alike: this is refused, while /var/tmp/sync further
    // down is allowed.
    QTest::newRow("dpkg's lists") << "/var/lib/dpkg/info" << true;
    QTest::newRow("var") << "/var" << true;
    QTest::newRow("bin") << "/bin" << true;
    QTest::newRow("sbin") << "/sbin" << true;
    QTest::newRow("lib") << "/lib" << true;
    QTest::newRow("lib64") << "/lib64" << true;
    QTest::newRow("boot") << "/boot" << true;
    QTest::newRow("dev") << "/dev" << true;
    QTest::newRow("proc") << "/proc/self" << true;
    QTest::newRow("sys") << "/sys" << true;
    // /run is refused, yet /run/media below it is where removable drives appear, and those are
    // allowed.
    QTest::newRow("run") << "/run" << true;
    QTest::newRow("opt") << "/opt" << true;
    QTest::newRow("srv") << "/srv" << true;
    // Only /tmp itself is refused. The temporary home folder usually lies below it, so a ban on
    // all of it would fail the "~" rows that expect no refusal.
    QTest::newRow("tmp itself") << "/tmp" << true;
    QTest::newRow("tmp, trailing slash") << "/tmp/" << true;
    QTest::newRow("relative") << "Sync" << true;
    QTest::newRow("empty") << "" << true;

    QTest::newRow("sync folder in home") << "~/Harvo Sync" << false;
    QTest::newRow("documents") << "~/Documents" << false;
    QTest::newRow("beside the data folder") << "~/.local/share/Other" << false;
    // Shares the whole text of the data folder's path plus one character, so the comparison must
    // stop at a path separator. The /usrdata row checks the same for /usr.
    QTest::newRow("name that starts like the data folder") << "~/.local/share/Harvo/HarvoClient2" << false;
    QTest::newRow("below tmp") << "/tmp/sync" << false;
    QTest::newRow("below var/tmp") << "/var/tmp/sync" << false;
    QTest::newRow("removable drive") << "/run/media/user/USB" << false;
    QTest::newRow("below srv") << "/srv/data/sync" << false;
    QTest::newRow("name that starts like usr") << "/usrdata/sync" << false;
}

void tst_SyncRootRule::refusal()
{
    QFETCH(QString, path);
    QFETCH(bool, refused);
    // Only the leading character is replaced, so "~/Sync/.." becomes the home path followed by
    // "/Sync/..".
    if (path.startsWith(QLatin1Char('~')))
        path.replace(0, 1, mHome.path());
    const QString reason = platform::syncRootRefusal(path, mData);
    // Only the presence of a reason is checked, so its wording can change freely.
    QCOMPARE(!reason.isEmpty(), refused);
}

void tst_SyncRootRule::linkToRefusedFolder()
{
    // A link that leads to the home folder or a system folder is no way round.
    const QString toHome = mHome.path() + QStringLiteral("/Sync/home");
    // This folder is an allowed sync root, so a refusal of the paths below can only come from
    // where the links lead.
    QVERIFY(QDir().mkpath(mHome.path() + QStringLiteral("/Sync")));
    QVERIFY(QFile::link(mHome.path(), toHome));
    QVERIFY(!platform::syncRootRefusal(toHome, mData).isEmpty());
    const QString toEtc = mHome.path() + QStringLiteral("/Sync/etc");
    QVERIFY(QFile::link(QStringLiteral("/etc"), toEtc));
    QVERIFY(!platform::syncRootRefusal(toEtc, mData).isEmpty());
    const QString toData = mHome.path() + QStringLiteral("/Sync/data");
    QVERIFY(QFile::link(mData, toData));
    QVERIFY(!platform::syncRootRefusal(toData, mData).isEmpty());
    // Sync now holds all three links and is still allowed: the path itself is judged, not what the
    // folder contains.
    QVERIFY(platform::syncRootRefusal(mHome.path() + QStringLiteral("/Sync"), mData).isEmpty());
}

QTEST_GUILESS_MAIN(tst_SyncRootRule)
#include "tst_syncrootrule.moc"
