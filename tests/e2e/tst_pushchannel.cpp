// The application's own push client, end to end: a client that only backs up
// (no sync folder) hears on the push channel that its computer was removed
// from the account and stops; a channel that a proxy refuses keeps backups
// stopped no longer than a bounded wait, and the client says so.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"

#include <QSettings>

class tst_PushChannel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void backupOnlyClientHearsOfRemovedComputer();
    void refusedChannelStillLetsBackupsRun();
    void lostChannelStopsBackupsForABoundedWait();
    void cleanup();

private:
    // Starts the service with options and sets a home up against it.
    void setUp(const QStringList &serviceOptions);
    void startClient(const QByteArray &pushWaitMs = QByteArray());
    QMap<QString, QString> held();
    QString describe() const;

    std::unique_ptr<FakeServiceProcess> m_service;
    std::unique_ptr<ClientHome> m_home;
    QProcess m_client;
    QString m_root;
};

void tst_PushChannel::init()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
}

void tst_PushChannel::setUp(const QStringList &serviceOptions)
{
    m_service = std::make_unique<FakeServiceProcess>();
    m_home = std::make_unique<ClientHome>();
    QVERIFY(m_service->start(false, serviceOptions));
    m_root = m_home->path(QStringLiteral("Documents"));
    QDir().mkpath(m_root);
    const int code = m_home->setUpUnattended(m_service->host());
    QSettings ini(m_home->path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    QVERIFY2(code == 0 && ini.value(QStringLiteral("setup/completed")).toBool(), qPrintable(describe()));
    // Backup only: sync switched off, as the main window's toggle leaves it.
    ini.setValue(QStringLiteral("sync/enabled"), false);
    ini.sync();
    QCOMPARE(ini.status(), QSettings::NoError);
}

void tst_PushChannel::startClient(const QByteArray &pushWaitMs)
{
    QProcessEnvironment env = m_home->environment();
    if (!pushWaitMs.isEmpty())
        env.insert(QStringLiteral("HARVO_PUSH_WAIT_MS"), QString::fromLatin1(pushWaitMs));
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
}

QMap<QString, QString> tst_PushChannel::held()
{
    return treeFiles(
        m_service->view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")));
}

QString tst_PushChannel::describe() const
{
    return m_home ? QString::fromUtf8(m_home->log().right(3000)) : QString();
}

// Without sync nothing else opens the channel: the application's own push
// client is what hears the service.
void tst_PushChannel::backupOnlyClientHearsOfRemovedComputer()
{
    setUp({});
    QVERIFY(!QTest::currentTestFailed());
    startClient();
    QTRY_VERIFY2_WITH_TIMEOUT(m_home->log().contains("starting backup"), qPrintable(describe()), 60000);
    writeFile(
        m_root + QStringLiteral("/before.txt"), "backed up while the computer belongs to the account\n");
    QTRY_VERIFY2_WITH_TIMEOUT(held().value(QStringLiteral("/before.txt")) == md5Of(m_root + "/before.txt"),
        qPrintable(describe()), 120000);
    QTRY_VERIFY2_WITH_TIMEOUT(m_home->log().contains("HNOTC - subscribed"), qPrintable(describe()), 60000);

    QVERIFY(m_service->post(QStringLiteral("/_fake/deletedevice?user=demo&device=e2e-pc")));
    // The notice has the account read at once (the next poll is hours away);
    // the account no longer lists this computer, so the engines stop.
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_home->log().contains("This computer was removed from the account"), qPrintable(describe()), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(m_home->log().contains("backup stopped"), qPrintable(describe()), 60000);
    QVERIFY2(m_home->log().contains("Notification This computer was removed - "), qPrintable(describe()));
    // The stopped backup did not make the computer again on the service.
    QCOMPARE(m_service->view(QStringLiteral("/_fake/devices?user=demo")), QStringList());
}

// The service answers, but its websocket upgrade is refused (a proxy that
// does not pass websockets), and the first account read at start fails, so
// the start waits for a connection the channel never brings.
void tst_PushChannel::refusedChannelStillLetsBackupsRun()
{
    setUp({ QStringLiteral("--refuse-websocket") });
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(m_service->post(QStringLiteral("/_fake/failaccount?count=1")));
    startClient("4000");
    QTRY_VERIFY2_WITH_TIMEOUT(m_home->log().contains("starting disconnected. Waiting on connect..."),
        qPrintable(describe()), 60000);
    QVERIFY2(!m_home->log().contains("starting backup"), qPrintable(describe()));

    QTRY_VERIFY2_WITH_TIMEOUT(
        m_home->log().contains("The push channel did not connect within 4 s: going on without it"),
        qPrintable(describe()), 60000);
    QVERIFY2(m_home->log().contains("Notification Working without live updates - "), qPrintable(describe()));
    writeFile(m_root + QStringLiteral("/while refused.txt"), "backed up without the push channel\n");
    QTRY_VERIFY2_WITH_TIMEOUT(
        held().value(QStringLiteral("/while refused.txt")) == md5Of(m_root + "/while refused.txt"),
        qPrintable(describe()), 120000);
    // The refused channel is still tried, and its failures stop nothing.
    const int stops = m_home->log().count("stopping backup");
    writeFile(m_root + QStringLiteral("/later.txt"), "still backed up\n");
    QTRY_VERIFY2_WITH_TIMEOUT(held().value(QStringLiteral("/later.txt")) == md5Of(m_root + "/later.txt"),
        qPrintable(describe()), 120000);
    QCOMPARE(m_home->log().count("stopping backup"), stops);
    QCOMPARE(m_home->log().count("Notification Working without live updates - "), 1);
}

// A channel that was live and is then refused: the engines stop, as for a
// lost connection, and start again once the bounded wait is over.
void tst_PushChannel::lostChannelStopsBackupsForABoundedWait()
{
    setUp({});
    QVERIFY(!QTest::currentTestFailed());
    startClient("4000");
    QTRY_VERIFY2_WITH_TIMEOUT(m_home->log().contains("HNOTC - subscribed")
            && m_home->log().contains("backup started") && m_home->log().contains("app connected"),
        qPrintable(describe()), 60000);
    QVERIFY2(!m_home->log().contains("The push channel did not connect"), qPrintable(describe()));

    QVERIFY(m_service->post(QStringLiteral("/_fake/websocket?refuse=1")));
    QTRY_VERIFY2_WITH_TIMEOUT(m_home->log().contains("backup stopped"), qPrintable(describe()), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_home->log().contains("The push channel did not connect within 4 s: going on without it"),
        qPrintable(describe()), 60000);
    writeFile(m_root + QStringLiteral("/after the loss.txt"), "backed up after the wait\n");
    QTRY_VERIFY2_WITH_TIMEOUT(
        held().value(QStringLiteral("/after the loss.txt")) == md5Of(m_root + "/after the loss.txt"),
        qPrintable(describe()), 120000);

    // Passed again, the channel connects and the client says so.
    QVERIFY(m_service->post(QStringLiteral("/_fake/websocket?refuse=0")));
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_home->log().contains("The push channel is connected again"), qPrintable(describe()), 60000);
}

void tst_PushChannel::cleanup()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        QVERIFY2(m_client.waitForFinished(20000), qPrintable(describe()));
        QVERIFY2(m_client.exitStatus() == QProcess::NormalExit && m_client.exitCode() == 0,
            qPrintable(describe()));
    }
    if (QTest::currentTestFailed() && m_home) {
        m_home->keep();
        qInfo("client log kept in %s", qPrintable(m_home->logFolder()));
    }
    m_home.reset();
    m_service.reset();
}

QTEST_GUILESS_MAIN(tst_PushChannel)
#include "tst_pushchannel.moc"
