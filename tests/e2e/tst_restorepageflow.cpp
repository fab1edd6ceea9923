// A restore as a user makes it: the real client, its files backed up to the
// fake service program, shows its main window; the restore page is clicked
// through to a file's details, one revision is downloaded into a new folder
// chosen in the folder dialog, and the restored bytes must be what the
// service holds. Screenshots of the page before and after go to the build
// folder.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "restoredriverclient.h"

#include <QFileInfo>

#include <memory>

class tst_RestorePageFlow : public QObject
{
    Q_OBJECT
private slots:
    void downloadedRevisionIsRestored();
    void restoreEndsWithItsResult_data();
    void restoreEndsWithItsResult();
    void cleanup();

private:
    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    // A service and a home of one table row.
    std::unique_ptr<FakeServiceProcess> m_rowService;
    std::unique_ptr<ClientHome> m_rowHome;
};

void tst_RestorePageFlow::cleanup()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(30000)) {
            m_client.kill();
            m_client.waitForFinished(5000);
        }
    }
    m_rowService.reset();
    m_rowHome.reset();
}

void tst_RestorePageFlow::downloadedRevisionIsRestored()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
    const QString documents = m_home.path(QStringLiteral("Documents"));
    QDir().mkpath(documents);
    const int code = m_home.setUpUnattended(m_service.host());
    QVERIFY2(code == 0, qPrintable(QString::fromUtf8(m_home.log().right(6000))));
    writeFile(documents + QStringLiteral("/Welcome.txt"), "Welcome to your backup.\n");
    QByteArray picture("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 40000; ++i)
        picture.append(char((i * 7919) >> 3));
    writeFile(documents + QStringLiteral("/holiday.png"), picture);
    const QMap<QString, QString> original = diskFiles(documents);

    RestoreDriverClient driver;
    QProcessEnvironment env = m_home.environment();
    driver.addTo(&env);
    // A real X server when there is one (xvfb-run), else the offscreen one.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt's own folder dialog, which the driver can fill in.
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("DESKTOP_SESSION"));
    env.insert(QStringLiteral("HARVO_OPEN_WINDOW"), QStringLiteral("1"));
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.setStandardOutputFile(m_home.path(QStringLiteral("client.out")));
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
    QVERIFY2(driver.connected(60000), m_home.log().right(3000).constData());

    const auto held = [this] {
        return treeFiles(
            m_service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")));
    };
    QTRY_COMPARE_WITH_TIMEOUT(held(), original, 120000);

    QVERIFY(driver.okWithin({ { "cmd", "page" }, { "name", "Restore" } }, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(
        driver.state().value(QLatin1String("page")).toString(), QStringLiteral("Restore"), 10000);
    QVERIFY2(driver.open(QStringLiteral("e2e-pc")), qPrintable(driver.rows().join(QLatin1Char(','))));
    QVERIFY2(driver.open(QStringLiteral("Documents")),
        qPrintable(
            driver.rows().join(QLatin1Char(',')) + driver.state().value(QLatin1String("status")).toString()));
    QTRY_VERIFY_WITH_TIMEOUT(driver.rows().contains(QStringLiteral("Welcome.txt")), 30000);
    // Each file shows when it was last modified, as its upload told the service.
    const QJsonObject listed = driver.state();
    const QJsonArray names = listed.value(QLatin1String("rows")).toArray();
    const QJsonArray modified = listed.value(QLatin1String("modified")).toArray();
    const QString year = QString::number(
        QFileInfo(documents + QStringLiteral("/Welcome.txt")).lastModified().date().year() % 100);
    for (int row = 0; row < names.size(); ++row) {
        if (names.at(row).toString() == QLatin1String(".."))
            continue;
        const QString when = modified.at(row).toString();
        QVERIFY2(when.contains(year), qPrintable(names.at(row).toString() + QStringLiteral(": ") + when));
    }
    const QString shots = QCoreApplication::applicationDirPath();
    QVERIFY(driver.ok({ { "cmd", "grab" }, { "path", shots + QStringLiteral("/restorepage-before.png") } }));

    const QString target = m_home.path(QStringLiteral("Restored"));
    QVERIFY(QDir().mkpath(target));
    const QString data = m_home.path(QStringLiteral("data/Harvo/HarvoClient"));
    for (const QString &name : { QStringLiteral("Welcome.txt"), QStringLiteral("holiday.png") }) {
        QVERIFY2(driver.open(name), qPrintable(name));
        QTRY_VERIFY_WITH_TIMEOUT(driver.state().value(QLatin1String("details")).toBool(), 10000);
        // The revisions, and their Download buttons, arrive from the service.
        QVERIFY2(driver.okWithin({ { "cmd", "download" }, { "row", 0 } }, 30000), qPrintable(name));
        QTRY_VERIFY_WITH_TIMEOUT(driver.state().value(QLatin1String("dialog")).toBool(), 10000);
        QVERIFY(driver.ok({ { "cmd", "choose" }, { "path", target } }));
        QTRY_VERIFY_WITH_TIMEOUT(!driver.state().value(QLatin1String("dialog")).toBool(), 10000);
        const QString status = driver.state().value(QLatin1String("status")).toString();
        QVERIFY2(!status.startsWith(QLatin1String("Could not")), qPrintable(status));

        // The restored bytes are the ones the service holds.
        const QString restored = target + QLatin1Char('/') + name;
        QTRY_VERIFY2_WITH_TIMEOUT(md5Of(restored) == held().value(QLatin1Char('/') + name),
            qPrintable(QStringLiteral("%1: %2").arg(status, QString::fromUtf8(m_home.log().right(3000)))),
            60000);
        QCOMPARE(md5Of(restored), original.value(QLatin1Char('/') + name));
        // The job is done: its database is gone.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(data + QStringLiteral("/db/jobs"))
                                     .entryList({ QStringLiteral("dljdb.*") }, QDir::Files)
                                     .isEmpty(),
            30000);
    }
    QCOMPARE(diskFiles(target), original);
    QVERIFY(driver.ok({ { "cmd", "grab" }, { "path", shots + QStringLiteral("/restorepage-after.png") } }));
}

void tst_RestorePageFlow::restoreEndsWithItsResult_data()
{
    QTest::addColumn<bool>("fail");
    QTest::addColumn<QString>("status"); // the page's status line, %1 the target folder
    QTest::addColumn<QString>("tray");
    QTest::addColumn<bool>("statusPageWarns");
    QTest::newRow("done") << false << QStringLiteral("Restored 1 file to %1")
                          << QStringLiteral(
                                 "Notification Download completed! - 1 files 24 Bytes was downloaded")
                          << false;
    // Every attempt fails until the worker gives up on the file.
    QTest::newRow("failed") << true << QStringLiteral("Could not restore 1 file to %1: ")
                            << QStringLiteral("Notification Restore failed - Could not restore 1 file to ")
                            << true;
}

void tst_RestorePageFlow::restoreEndsWithItsResult()
{
    QFETCH(bool, fail);
    QFETCH(QString, status);
    QFETCH(QString, tray);
    QFETCH(bool, statusPageWarns);
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    m_rowService = std::make_unique<FakeServiceProcess>();
    m_rowHome = std::make_unique<ClientHome>();
    FakeServiceProcess &service = *m_rowService;
    ClientHome &home = *m_rowHome;
    QVERIFY(service.start());
    const QString documents = home.path(QStringLiteral("Documents"));
    QDir().mkpath(documents);
    const int code = home.setUpUnattended(service.host());
    QVERIFY2(code == 0, qPrintable(QString::fromUtf8(home.log().right(6000))));
    writeFile(documents + QStringLiteral("/Welcome.txt"), "Welcome to your backup.\n");

    RestoreDriverClient driver;
    QProcessEnvironment env = home.environment();
    driver.addWindowed(&env);
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    const QString output = home.path(QStringLiteral("client.out"));
    m_client.setStandardOutputFile(output);
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
    QVERIFY2(driver.connected(60000), home.log().right(3000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(
        treeFiles(service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")))
            .contains(QStringLiteral("/Welcome.txt")),
        120000);
    if (fail)
        QVERIFY(service.post(QStringLiteral("/_fake/fail?download=Welcome.txt&count=-1")));

    QVERIFY(driver.okWithin({ { "cmd", "page" }, { "name", "Restore" } }, 30000));
    QVERIFY(driver.open(QStringLiteral("e2e-pc")));
    QVERIFY(driver.open(QStringLiteral("Documents")));
    QVERIFY(driver.open(QStringLiteral("Welcome.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(driver.state().value(QLatin1String("details")).toBool(), 10000);
    QVERIFY(driver.okWithin({ { "cmd", "download" }, { "row", 0 } }, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(driver.state().value(QLatin1String("dialog")).toBool(), 10000);
    const QString target = home.path(QStringLiteral("Restored"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(driver.ok({ { "cmd", "choose" }, { "path", target } }));

    const auto statusPage
        = [&driver] { return driver.state().value(QLatin1String("statusPage")).toString(); };
    const auto jobStatus = [&driver] {
        const QJsonArray rows = driver.command({ { "cmd", "jobs" } }).value(QLatin1String("jobs")).toArray();
        return rows.isEmpty()
            ? QString()
            : rows.at(0).toObject().value(QLatin1String("cells")).toArray().at(6).toString();
    };
    if (fail) {
        // While the file waits for its next attempt the window and the status page say so.
        QVERIFY(driver.okWithin({ { "cmd", "jobs" } }, 10000));
        QTRY_VERIFY2_WITH_TIMEOUT(
            jobStatus().startsWith(QLatin1String("Retrying failed files: ")), qPrintable(jobStatus()), 60000);
        QCOMPARE(statusPage(), QStringLiteral("A restore failed. See Restore jobs..."));
    }

    // The status line goes from "Restoring ..." to the result; a failure
    // comes after the last of five attempts, 30 seconds apart.
    const QString expected = status.arg(QDir::toNativeSeparators(target));
    const auto line = [&driver] { return driver.state().value(QLatin1String("status")).toString(); };
    QTRY_VERIFY2_WITH_TIMEOUT(line().startsWith(expected),
        qPrintable(line() + QLatin1Char('\n') + QString::fromUtf8(home.log().right(3000))), 300000);
    if (fail)
        QVERIFY2(line().size() > expected.size(), qPrintable(line())); // the reason follows
    else
        QCOMPARE(md5Of(target + QStringLiteral("/Welcome.txt")),
            md5Of(documents + QStringLiteral("/Welcome.txt")));

    // The restore-jobs window keeps the job with the same result, finished.
    QVERIFY(driver.okWithin({ { "cmd", "jobs" } }, 10000));
    const QJsonArray jobs = driver.command({ { "cmd", "jobs" } }).value(QLatin1String("jobs")).toArray();
    QCOMPARE(jobs.size(), 1);
    const QJsonObject job = jobs.at(0).toObject();
    const QJsonArray cells = job.value(QLatin1String("cells")).toArray();
    QCOMPARE(cells.at(6).toString(),
        fail ? QStringLiteral("Failed: ") + line().mid(expected.size()) : QStringLiteral("Done: 1 file"));
    qInfo("status line: %s", qPrintable(line()));
    QCOMPARE(cells.at(3).toString().startsWith(QLatin1String("0 ")), fail);
    QCOMPARE(job.value(QLatin1String("abort")).toBool(), false);
    QCOMPARE(job.value(QLatin1String("clear")).toBool(), true);
    const QString shots = QCoreApplication::applicationDirPath();
    QVERIFY(driver.ok({ { "cmd", "grab" },
        { "path",
            shots + QStringLiteral("/restorepage-%1.png").arg(QLatin1String(QTest::currentDataTag())) } }));
    QVERIFY(driver.ok({ { "cmd", "jgrab" },
        { "path",
            shots + QStringLiteral("/restorejobs-%1.png").arg(QLatin1String(QTest::currentDataTag())) } }));

    // The tray tells the result, and the status page no longer says all is well.
    const auto told = [&] {
        QFile out(output);
        const QByteArray said = home.log() + (out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray());
        return QString::fromUtf8(said).contains(tray);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        told(), qPrintable(tray + QLatin1Char('\n') + QString::fromUtf8(home.log().right(2000))), 10000);
    QVERIFY(driver.okWithin({ { "cmd", "page" }, { "name", "Status" } }, 10000));
    if (statusPageWarns)
        QTRY_COMPARE_WITH_TIMEOUT(
            statusPage(), QStringLiteral("A restore failed. See Restore jobs..."), 10000);
    else
        QVERIFY2(!statusPage().contains(QLatin1String("failed")), qPrintable(statusPage()));
}

QTEST_GUILESS_MAIN(tst_RestorePageFlow)
#include "tst_restorepageflow.moc"
