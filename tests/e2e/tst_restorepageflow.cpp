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

class tst_RestorePageFlow : public QObject
{
    Q_OBJECT
private slots:
    void downloadedRevisionIsRestored();
    void cleanup();

private:
    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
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

QTEST_GUILESS_MAIN(tst_RestorePageFlow)
#include "tst_restorepageflow.moc"
