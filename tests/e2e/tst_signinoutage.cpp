// A short outage of the service while the client renews its sign-in: the
// fake service program is frozen (SIGSTOP) across a token refresh for longer
// than the sign-in requests' time limit, then let go. Refresh tokens rotate,
// so the provider spends the one the client sent as soon as it runs again;
// the client must take that late answer and keep its sign-in, not ask the
// user to sign in anew.
#include "backupfiles.h"
#include "clientprocess.h"
#include "fakeserviceprocess.h"

#include <QSettings>

#include <csignal>

namespace {

// The access tokens live 32 s and the client renews them 30 s before the
// end: a refresh every 2 s, so one is always due during the outage.
const QString AccessLifetime = QStringLiteral("32");
// The sign-in requests' time limit, shortened from 30 s.
const QString SignInTimeoutMs = QStringLiteral("2000");
// The outage: several time limits long.
const int OutageMs = 15000;

} // namespace

class tst_SignInOutage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void outageKeepsTheSignIn();
    void cleanupTestCase();

private:
    QMap<QString, QString> held();
    void resumeService();

    FakeServiceProcess m_service;
    ClientHome m_home;
    QProcess m_client;
    QString m_root;
    bool m_frozen = false;
};

void tst_SignInOutage::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("HARVO_CLIENT_BIN")
        || qEnvironmentVariableIsEmpty("HARVO_FAKESERVICE_BIN"))
        QFAIL("HARVO_CLIENT_BIN and HARVO_FAKESERVICE_BIN name the programs under test");
    // Over TLS, as the service is reached: a request on a connection made
    // before the outage reaches the frozen service, new ones stop in the
    // handshake.
    QVERIFY(m_service.start(true, { QStringLiteral("--access-lifetime"), AccessLifetime }));
    m_home.setExtraCa(m_service.caFile());
    m_root = m_home.path(QStringLiteral("Documents"));
    QDir().mkpath(m_root);
    const int code = m_home.setUpUnattended(m_service.host());
    QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    QVERIFY2(code == 0 && ini.value(QStringLiteral("setup/completed")).toBool(),
        qPrintable(QStringLiteral("the unattended set-up did not complete (exit %1)\n%2")
                       .arg(code)
                       .arg(QString::fromUtf8(m_home.log().right(6000)))));
}

QMap<QString, QString> tst_SignInOutage::held()
{
    return treeFiles(
        m_service.view(QStringLiteral("/_fake/tree?user=demo&device=e2e-pc&mountpoint=Documents")));
}

void tst_SignInOutage::resumeService()
{
    if (m_frozen && ::kill(pid_t(m_service.processId()), SIGCONT) == 0)
        m_frozen = false;
}

void tst_SignInOutage::outageKeepsTheSignIn()
{
    {
        // Every renewal of the token is logged then ("Token completed").
        QSettings ini(m_home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("loglevel"), QStringLiteral("TRACE"));
    }
    writeFile(m_root + QStringLiteral("/before.txt"), "written before the outage\n");
    const int logStart = m_home.log().size(); // the set-up's lines before
    const auto clientLog = [&] { return m_home.log().mid(logStart); };
    QProcessEnvironment env = m_home.environment();
    env.insert(QStringLiteral("HARVO_SIGNIN_TIMEOUT_MS"), SignInTimeoutMs);
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), QStringList());
    QVERIFY(m_client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(m_home.log().contains("starting backup"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(held().contains(QStringLiteral("/before.txt")), 120000);
    // Working, and renewing its token every 2 s on a connection it keeps.
    QTRY_VERIFY_WITH_TIMEOUT(clientLog().count("Token completed") >= 3, 30000);

    const int timeoutsBefore = clientLog().count("Timeout refresh_token");
    QVERIFY(::kill(pid_t(m_service.processId()), SIGSTOP) == 0);
    m_frozen = true;
    QTRY_VERIFY_WITH_TIMEOUT(clientLog().count("Timeout refresh_token") > timeoutsBefore, 30000);
    // The outage goes on for several time limits: its length is what is
    // under test, no result is awaited here.
    QTest::qWait(OutageMs);
    const int renewedBefore = clientLog().count("Token completed");
    resumeService();
    QVERIFY(!m_frozen);

    // Signed in still: the token is renewed again and again with the
    // rotated refresh tokens, and new files are backed up.
    QTRY_VERIFY2_WITH_TIMEOUT(clientLog().count("Token completed") >= renewedBefore + 5,
        clientLog().contains("Requesting new credentials due to authentication error")
            ? "the client asked for a new sign-in"
            : "the client renews its token no more",
        60000);
    writeFile(m_root + QStringLiteral("/after.txt"), "written after the outage\n");
    QTRY_VERIFY_WITH_TIMEOUT(held().contains(QStringLiteral("/after.txt")), 120000);

    const QByteArray log = clientLog();
    QVERIFY2(
        !log.contains("Requesting new credentials due to authentication error"), log.right(6000).constData());
    QVERIFY2(!log.contains("Launching setup wizard") && !log.contains("Fail load config"),
        "the client asked for a new sign-in");
    QVERIFY(log.contains("late refresh answer taken"));
    QCOMPARE(m_client.state(), QProcess::Running);
}

void tst_SignInOutage::cleanupTestCase()
{
    resumeService();
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(20000))
            m_client.kill();
        m_client.waitForFinished(5000);
    }
}

QTEST_GUILESS_MAIN(tst_SignInOutage)
#include "tst_signinoutage.moc"
