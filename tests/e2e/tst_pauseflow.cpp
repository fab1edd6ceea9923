// Pause and resume from the main window of the real client: a second click
// while the engines stop or start does nothing, the button says what runs
// and settles on the other action, and a file written while paused reaches
// the service only after the resume.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"
#include "restoredriverclient.h"

#include <QSettings>

// Drives the real client as a separate process and judges it from three sides: the JSON replies of
// the driver inside its window, the client's log, and the tree of files the fake service holds.
// The set-up slot starts the service, sets up the home folder and launches the client, in that
// order, since each step needs the one before. The test slot then uses that one running client, so
// its pause and resume steps build on each other's state.
class tst_PauseFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void doubleClicksPauseAndResumeOnce();
    void cleanupTestCase();

private:
    QMap<QString, QString> held();
    // The button's text and whether it takes a click, once it says text.
    bool buttonSettlesOn(const QString &text);
    QString describe();

    // Members are destroyed in reverse order, so the client process goes before its home folder
    // and the service it talks to.
    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    RestoreDriverClient m_driver;
    QString m_root;
};

void tst_PauseFlow::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    QVERIFY(m_service.start());
    m_root = m_home.path(QStringLiteral("Documents"));
    QDir().mkpath(m_root);
    const int code = m_home.setUpUnattended(m_service.host());
    QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    QVERIFY2(code == 0 && ini.value(QStringLiteral("setup/completed")).toBool(),
        qPrintable(QString::fromUtf8(m_home.log().right(6000))));
    ini.setValue(QStringLiteral("loglevel"), QStringLiteral("TRACE"));
    // Written out before the client starts, so that it reads the new log level.
    ini.sync();
    QProcessEnvironment env = m_home.environment();
    m_driver.addWindowed(&env);
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
    QVERIFY(m_driver.connected(30000));
    // A first file reaching the service proves that backup works, so a later failure points to the
    // pause or resume.
    writeFile(m_root + QStringLiteral("/before.txt"), "written before the pause\n");
    QTRY_VERIFY2_WITH_TIMEOUT(held().contains(QStringLiteral("/before.txt")), qPrintable(describe()), 120000);
}

// Maps each path, with a leading slash, to its MD5 digest.
QMap<QString, QString> tst_PauseFlow::held()
{
    return treeFiles(
        m_service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")));
}

// Polls for up to 60 seconds and wants text and enabled state in the same reply. A reply without
// these fields counts as not settled.
bool tst_PauseFlow::buttonSettlesOn(const QString &text)
{
    return QTest::qWaitFor(
        [&] {
            const QJsonObject status = m_driver.command({ { "cmd", "status" } });
            return status.value(QLatin1String("pause")).toString() == text
                && status.value(QLatin1String("pauseEnabled")).toBool();
        },
        60000);
}

QString tst_PauseFlow::describe()
{
    return QString::fromUtf8(QJsonDocument(m_driver.command({ { "cmd", "status" } })).toJson())
        + QLatin1Char('\n') + QStringList(held().keys()).join(QLatin1Char(' ')) + QLatin1Char('\n')
        + QString::fromUtf8(m_home.log().right(8000));
}

void tst_PauseFlow::doubleClicksPauseAndResumeOnce()
{
    QVERIFY(m_driver.okWithin({ { "cmd", "page" }, { "name", "Status" } }, 30000));
    QVERIFY2(buttonSettlesOn(QStringLiteral("Pause")), qPrintable(describe()));
    QJsonObject pressed;
    // Tried again until the driver accepts the press, then no more, as another accepted press
    // would be a further double click.
    QVERIFY(QTest::qWaitFor(
        [&] {
            pressed = m_driver.command({ { "cmd", "press" }, { "times", 2 } });
            return pressed.value(QLatin1String("ok")).toBool();
        },
        30000));
    const QJsonArray pausing = pressed.value(QLatin1String("after")).toArray();
    // A missing array reads as empty, and the loop below would then pass without checking
    // anything.
    QCOMPARE(pausing.size(), 2);
    for (const QJsonValue &after : pausing) {
        QCOMPARE(after[QLatin1String("text")].toString(), QStringLiteral("Pausing..."));
        QVERIFY(!after[QLatin1String("enabled")].toBool());
    }
    QVERIFY2(buttonSettlesOn(QStringLiteral("Resume")), qPrintable(describe()));
    // Counted only once the button has settled; two clicks must have logged one pause.
    QCOMPARE(m_home.log().count("Pausing application"), 1);

    // Written while paused: it waits for the resume.
    writeFile(m_root + QStringLiteral("/paused.txt"), "written while paused\n");
    pressed = m_driver.command({ { "cmd", "press" }, { "times", 2 } });
    const QJsonArray resuming = pressed.value(QLatin1String("after")).toArray();
    QCOMPARE(resuming.size(), 2);
    for (const QJsonValue &after : resuming) {
        QCOMPARE(after[QLatin1String("text")].toString(), QStringLiteral("Resuming..."));
        QVERIFY(!after[QLatin1String("enabled")].toBool());
    }
    QVERIFY2(buttonSettlesOn(QStringLiteral("Pause")), qPrintable(describe()));
    // Comparing digests also rejects a file that arrived with the wrong content.
    QTRY_VERIFY2_WITH_TIMEOUT(
        held().value(QStringLiteral("/paused.txt")) == md5Of(m_root + QStringLiteral("/paused.txt")),
        qPrintable(describe()), 120000);
    // Still one: had the second resume click acted as a pause, this would be 2.
    QCOMPARE(m_home.log().count("Pausing application"), 1);
}

void tst_PauseFlow::cleanupTestCase()
{
    // Also runs when the set-up failed, possibly before the client was started.
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(20000))
            m_client.kill();
    }
}

QTEST_GUILESS_MAIN(tst_PauseFlow)
#include "tst_pauseflow.moc"
