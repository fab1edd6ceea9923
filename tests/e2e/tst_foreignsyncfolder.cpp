// A sync folder that was never this account's: the settings naming another
// folder, or the unattended set-up asked for one that may never be synced.
// The real client must leave it as it is, upload nothing and say why.
#include "syncharness.h"

#include <QtTest>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_ForeignSyncFolder : public QObject
{
    Q_OBJECT

private slots:
    void foreignFolderIsLeftAlone_data();
    void foreignFolderIsLeftAlone();
    void stateFileDeletedKeepsSyncing();
    void autosetupRefusesSyncFolder_data();
    void autosetupRefusesSyncFolder();
};

void tst_ForeignSyncFolder::foreignFolderIsLeftAlone_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("stateFile");
    // A path relative to the client's home; "." is the home folder itself.
    QTest::newRow("folder of other files") << "Other" << QByteArray();
    QTest::newRow("home folder itself") << "." << QByteArray();
    QTest::newRow("state file of another account")
        << "Theirs"
        << QByteArray(R"({"remote":"/other/Harvo/Sync","local":"@","username":"other",)"
                      R"("appdata":"/x","databasepath":"/x/dlsq.db"})");
}

void tst_ForeignSyncFolder::foreignFolderIsLeftAlone()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, stateFile);
    SyncHarness sync;
    sync.setUp();
    if (QTest::currentTestFailed())
        return;
    const QString folder = QDir::cleanPath(sync.home.path(target));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    // Names Windows cannot hold: a start there would rename them.
    const QStringList names { QStringLiteral("a:b.txt"), QStringLiteral("q?.txt"),
        QStringLiteral("sub/plain.txt") };
    for (const QString &name : names)
        writeFile(folder + QLatin1Char('/') + name, "not the account's: " + name.toUtf8() + '\n');
    const QString statePath = folder + QStringLiteral("/.harvoboxsyncstate");
    if (!stateFile.isEmpty())
        writeFile(statePath, stateFile.replace("\"@\"", '"' + folder.toUtf8() + '"'));
    const QByteArray stateBefore = stateFile;
    {
        QSettings ini(sync.home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("sync/local/location"), folder);
    }

    sync.start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().contains("Not starting sync in") || sync.home.log().contains("sync started"),
        qPrintable(sync.report()), 60000);
    const QByteArray refusal = "Not starting sync in " + folder.toUtf8() + ": ";
    QVERIFY2(sync.home.log().contains(refusal), qPrintable(QString::fromUtf8(sync.home.log().right(6000))));
    // The user hears of it from the tray.
    QTRY_VERIFY_WITH_TIMEOUT(sync.home.log().contains("Message: Sync is not set up"), 20000);
    // Backup runs on; once the client is quiet, sync has still done nothing.
    QTRY_VERIFY_WITH_TIMEOUT(sync.home.log().contains("backup started"), 60000);
    sync.settle();
    QVERIFY(!sync.home.log().contains("sync started"));

    for (const QString &name : names)
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + name), "not the account's: " + name.toUtf8() + '\n');
    for (const char *renamed : { "a_b.txt", "q_.txt" })
        QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(renamed)), renamed);
    if (stateBefore.isEmpty())
        QVERIFY(!QFileInfo::exists(statePath));
    else
        QCOMPARE(fileBytes(statePath), stateBefore);
    QCOMPARE(sync.heldTree(), QStringList());
}

// The user deleted the state file alone: the database still names the
// folder as its root, so sync goes on with every file in place.
void tst_ForeignSyncFolder::stateFileDeletedKeepsSyncing()
{
    SyncHarness sync;
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QString> before = sync.held();
    QCOMPARE(before.size(), 6);
    sync.stop();
    QVERIFY(QFile::remove(sync.local(QStringLiteral(".harvoboxsyncstate"))));

    const int started = sync.home.log().count("sync started");
    sync.start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().count("sync started") > started, qPrintable(sync.report()), 60000);
    QVERIFY(!sync.home.log().contains("Not starting sync in"));
    sync.write(QStringLiteral("A/a3"), "written after the state file was lost\n");
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.held().contains(QStringLiteral("/A/a3")), qPrintable(sync.report()), 120000);
    sync.converge();
    QCOMPARE(sync.held().size(), 7);
    QVERIFY(QFileInfo::exists(sync.local(QStringLiteral(".harvoboxsyncstate"))));
}

void tst_ForeignSyncFolder::autosetupRefusesSyncFolder_data()
{
    QTest::addColumn<QString>("target");
    // Relative to the client's home, as above.
    QTest::newRow("home folder itself") << ".";
    QTest::newRow("inside the data folder") << "data/Harvo/HarvoClient/Sync";
}

void tst_ForeignSyncFolder::autosetupRefusesSyncFolder()
{
    QFETCH(QString, target);
    FakeServiceProcess service;
    QVERIFY(service.start());
    ClientHome home;
    const QString folder = QDir::cleanPath(home.path(target));
    const QByteArray record
        = R"({"email":"demo","token":"demo-password","device-name":"e2e-pc","sync-folder":")"
        + folder.toUtf8() + R"("})";
    home.setServiceHost(service.host());
    QProcess setup;
    home.startClient(setup, { QStringLiteral("--autosetup"), QString::fromLatin1(record.toBase64()) });
    QVERIFY(setup.waitForFinished(120000));
    const QByteArray output = setup.readAll() + home.log();
    QCOMPARE(setup.exitStatus(), QProcess::NormalExit);
    QVERIFY2(setup.exitCode() != 0, output.right(4000).constData());
    QVERIFY2(output.contains("sync-folder " + folder.toUtf8() + " cannot be a sync folder: "),
        output.right(4000).constData());

    QSettings settings(home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    QVERIFY(!settings.value(QStringLiteral("setup/completed")).toBool());
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.harvoboxsyncstate")));
}

QTEST_GUILESS_MAIN(tst_ForeignSyncFolder)
#include "tst_foreignsyncfolder.moc"
