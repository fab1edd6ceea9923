#include "authtestsupport.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "link/messages.h"
#include "link/reader.h"
#include "link/writer.h"
#include "logging.h"
#include "login/login.h"
#include "records/openidcconfig.h"
#include "requestsettings.h"
#include "scriptedbrowser.h"
#include "shellfolder.h"
#include "tokens/store.h"
#include "tokens/storetokensource.h"
#include "tokenstore.h"
#include "whitelabel.h"
#include "wizarddriverclient.h"

#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace hauth;
using authtest::MemoryStorage;
using authtest::Provider;
using namespace login_ipc;

namespace {

const QString verifier = QStringLiteral("M25iVXpKU3puUjFaYWg3T1NDTDQtcW1ROUY5YXlwalNoc0hhakxifmZHag");

// The payload is kept both parsed and raw: raw for byte-for-byte comparison and for control
// replies that are not JSON.
struct Frame
{
    qint64 type;
    QJsonObject body;
    QByteArray raw;
};

// The test's end of the stand-in wizard (tests/support/fakeentryway): frames
// the main program sent, and frames or commands to send through it. Only the
// tests that need a peer which misbehaves (hostile requests, a wrong secret,
// output cut into pieces, an exit without a word) use it; the others run the
// real sign-in program, played by the wizard driver.
class Wizard : public QObject
{
public:
    Wizard()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            out = std::make_shared<writer>(socket);
            in = reader();
            connect(socket, &QTcpSocket::readyRead, this, [this] {
                in.read(socket->readAll(), [this](message_type t, const QByteArray &p) {
                    frames.append({ t, parse_payload(p), p });
                });
            });
            ++connections;
        });
    }
    // An empty object is sent as no payload at all, not as "{}", which is the form the bare
    // signals have on the wire.
    void send(qint64 type, const QJsonObject &body = QJsonObject())
    {
        out->write(type, body.isEmpty() ? QByteArray() : to_payload(body));
    }
    void command(qint64 type, const QByteArray &payload) { out->write(type, payload); }
    // Takes the oldest frame of this type out of the list, so a second call waits for the next
    // one. Frames of other types stay for later calls, which makes the order of arrival between
    // types irrelevant. The event loop turns while it waits.
    bool waitFor(qint64 type, Frame *frame = nullptr, int timeoutMs = 15000)
    {
        const bool found = QTest::qWaitFor(
            [&] {
                for (int i = 0; i < frames.size(); ++i)
                    if (frames.at(i).type == type) {
                        if (frame)
                            *frame = frames.at(i);
                        frames.removeAt(i);
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    // Counts frames received and not yet taken by waitFor(); it does not wait, so a count of zero
    // speaks for this moment only.
    int count(qint64 type) const
    {
        int n = 0;
        for (const Frame &f : frames)
            n += f.type == type;
        return n;
    }

    QTcpServer server;
    QTcpSocket *socket = nullptr;
    std::shared_ptr<writer> out;
    reader in;
    QList<Frame> frames;
    int connections = 0;
};

// Counts the callback's calls as well as keeping its error, since a session must report its end
// exactly once.
struct Outcome
{
    int calls = 0;
    Error error;
};

} // namespace

class TestLoginSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstRunSetUp();
    void unsafeRequestsRefused();
    void readLockedAccountGetsUpgradeLink();
    void onlyTheStartedChildIsServed();
    void endings_data();
    void endings();
    void wizardClosed();
    void crashRestartsWithNewPort();
    void wizardThatCannotStart();
    void reauthentication_data();
    void reauthentication();
    void silentConnectionIsDropped();
    void endlessOutputLineIsLoggedInPieces();

private:
    // The stand-in's session.
    void startSession(bool initialSetup, const QString &secretOverride = QString());
    void launchSession(bool initialSetup);
    bool connectWizard();
    bool signIn(Frame *response);
    // The real program's session, and its browser sign-in (from the welcome page) as `user`.
    void startRealSession(bool initialSetup);
    bool browserSignIn(const QString &user, const QString &password);

    Provider m_provider;
    std::shared_ptr<FakeHfsModel> m_model;
    std::shared_ptr<MemoryStorage> m_storage;
    std::unique_ptr<Wizard> m_wizard;
    std::unique_ptr<WizardDriverClient> m_driver;
    std::shared_ptr<login> m_login;
    Outcome m_outcome;
    QTemporaryDir m_folders;
    QTemporaryDir m_logs;
    // The answer given to the crash prompt. The prompt reads it at the time of the crash, so a
    // test can change it while a session runs.
    bool m_restart = false;
};

void TestLoginSession::initTestCase()
{
    // Qt derives its default settings and data locations from these two names, so they are set
    // before the settings object is first made.
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("loginsession");
    HCSettings::instance()->setUname("alice"); // made here, in the main thread
    QVERIFY(setup_logging(1, 10485760, m_logs.filePath("harvo.log"), 32, hlog::RollingFileAppender));
    QVERIFY(m_provider.start());
    m_model = std::make_shared<FakeHfsModel>();
    m_model->addUser("alice", "none-yet");
    m_model->addDevice("alice", "OldPC");
    m_provider.service.addHandler(std::make_shared<FakeHfsHandler>(m_model));
    m_provider.oidc->addAccount("bob", "pw");
    // Each issued token is made known to the account model, with the user's legacy token kept, so
    // that requests after the sign-in are accepted.
    m_provider.oidc->onIssued([this](const QString &user, const QString &access) {
        m_model->addUser(user, access, m_model->legacyToken(user));
    });
    m_provider.installMaintainer();
    // All server roles point to the fake provider, so that requests by role name stay on this
    // machine.
    Hftp::set_server_roots({ { "default", { { "default", m_provider.base() } } },
        { "api", { { "api", m_provider.base() } } }, { "brand", { { "default", m_provider.base() } } } });
    Hftp::set_user_agent("Desktop_HarvoTest 1.0");
    Hftp::start_worker();
    m_storage = std::make_shared<MemoryStorage>();
    auto storage = m_storage;
    // The callbacks hold their own share of the storage, so it lives as long as they do. Tests
    // look into the same object through m_storage to see what was stored.
    auto m = register_metatypes([storage](const QString &k) { return storage->read(k); },
        [storage](const QString &k, const QByteArray &b) { storage->write(k, b); },
        [] {
            auto c = std::make_shared<credentials>();
            c->username = HCSettings::instance()->uname();
            return c;
        },
        m_provider.config());
    store::initialize();
    install_token_source();
    // A function and not a fixed name, so that the user is looked up afresh whenever it is asked
    // for.
    TokenStore::create([] { return HCSettings::instance()->uname(); });
}

void TestLoginSession::cleanupTestCase()
{
    Hftp::stop_worker();
    store::shutdown();
}

// Makes a clean start for a session. Two tests also call it halfway to run a second session, so it
// must work while objects of the previous one still exist.
void TestLoginSession::init()
{
    m_provider.service.clearRoutes();
    m_provider.service.clearRequests();
    // The account document of the storage host, with the model's devices.
    m_provider.service.route("GET", "/hfs/alice", [this](const FakeRequest &r) {
        // Cuts off the seven characters of "Bearer " to get at the token itself.
        const QString access = QString::fromLatin1(r.header("Authorization").mid(7));
        // A token of another account, or an unknown one, is turned away, so a test passes only if
        // the client uses alice's.
        if (m_provider.oidc->userOfAccessToken(access) != "alice")
            return FakeReply::withStatus(401);
        QByteArray xml = "<user><username>alice</username>";
        // Built anew for each request, so a device made during the test is listed from then on.
        for (const QString &d : m_model->devices("alice"))
            xml += "<device><name>" + d.toUtf8() + "</name></device>";
        return FakeReply::xml(xml + "</user>");
    });
    m_wizard = std::make_unique<Wizard>();
    m_driver = std::make_unique<WizardDriverClient>();
    m_login = std::make_shared<login>();
    m_login->set_program(HARVO_FAKE_ENTRYWAY_PATH);
    m_login->set_crash_prompt([this] { return m_restart; });
    m_outcome = Outcome();
    m_restart = false;
    HCSettings::instance()->setUname("alice");
}

// The login goes first, while the objects its program talks to still exist.
void TestLoginSession::cleanup()
{
    m_login.reset(); // stops a wizard still running
    m_wizard.reset();
    m_driver.reset();
}

void TestLoginSession::startSession(bool initialSetup, const QString &secretOverride)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HARVO_FAKE_ENTRYWAY_CONTROL", QString::number(m_wizard->server.serverPort()));
    if (!secretOverride.isEmpty())
        env.insert("HARVO_FAKE_ENTRYWAY_SECRET", secretOverride);
    m_login->set_program_environment(env);
    launchSession(initialSetup);
}

// Checks only that the session was accepted. A program that cannot be run is reported later,
// through the callback. A failed check leaves this helper but not the calling test, which then
// fails at its next wait.
void TestLoginSession::launchSession(bool initialSetup)
{
    const auto done = [this](Error e) {
        ++m_outcome.calls;
        m_outcome.error = e;
    };
    const Error started
        = initialSetup ? m_login->startSetup("MARVOLA", done) : m_login->start("MARVOLA", done);
    QCOMPARE(started.code(), Error::NoError);
}

// Waits for the two frames the main program sends without being asked once it has accepted its
// child. False means that one did not come or that the configuration is not fit for a sign-in
// program.
bool TestLoginSession::connectWizard()
{
    Frame app;
    Frame openid;
    if (!m_wizard->waitFor(app_config, &app) || !m_wizard->waitFor(openid_config, &openid))
        return false;
    // The wizard learns no client secret and gets the realm's endpoints.
    const openidcconfig cfg(openid.body);
    return cfg.clientsecret.isEmpty() && cfg.ptr && !cfg.ptr->authorization_endpoint.isEmpty()
        && app.body.contains("settings_initialsetup");
}

// Gets a code straight from the provider, without a browser, and passes it on as the wizard would.
// The port in the configuration matches the redirect address the code was issued for. True means
// only that a response came, whatever error it holds.
bool TestLoginSession::signIn(Frame *response)
{
    const QString code = m_provider.oidc->issueCode(
        HCSettings::instance()->uname(), FakeOidcHandler::s256(verifier), "http://localhost:4711/callback");
    // The wizard's configuration names another token endpoint; it must not be used.
    QJsonObject cfg { { "port", 4711 }, { "code_verifier", verifier }, { "clientid", "evil" },
        { "ptr", QJsonObject { { "token_endpoint", "https://evil.invalid/token" } } } };
    m_wizard->send(login_request, QJsonObject { { "code", code }, { "cfg", cfg } });
    return m_wizard->waitFor(login_response, response);
}

void TestLoginSession::startRealSession(bool initialSetup)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    m_driver->addTo(&env);
    m_login->set_program(HARVO_ENTRYWAY_PATH);
    m_login->set_program_environment(env);
    launchSession(initialSetup);
    QVERIFY(m_driver->connected(60000));
    // The first run opens on page 0, the welcome page; a renewed sign-in opens on page 7.
    QVERIFY(m_driver->waitForPage(initialSetup ? 0 : 7));
}

// Clicks the sign-in button, takes the address the program wanted to open and plays the browser's
// part there. The addresses are counted before the click, so one left from an earlier sign-in is
// not taken for the new one.
bool TestLoginSession::browserSignIn(const QString &user, const QString &password)
{
    const int before = m_driver->opened.size();
    if (!m_driver->clickWhenShown("welcomeloginfooterbutton", 30000))
        return false;
    if (!QTest::qWaitFor([&] { return m_driver->opened.size() > before; }, 10000))
        return false;
    const QUrl url(m_driver->opened.last());
    // The provider is told S256: the verifier itself never leaves the programs.
    if (QUrlQuery(url).queryItemValue("code_challenge_method") != QLatin1String("S256"))
        return false;
    ScriptedBrowser browser;
    // The provider's certificate comes from the test's own authority, which no system store knows.
    browser.trust(QSslCertificate::fromPath(FakeCertificates::caCertificatePath()));
    ScriptedBrowser::Page callback;
    browser.signIn(url, user, password, &callback);
    return callback.status == 200 && callback.body.contains("Login successful");
}

void TestLoginSession::firstRunSetUp()
{
    startRealSession(true);
    QVERIFY(browserSignIn("alice", "pa55-w0rd"));
    QVERIFY(m_driver->waitForPage(3, 30000));
    // The code was exchanged exactly once; a code is good for a single use, so a second attempt
    // would be an error.
    QCOMPARE(m_provider.requestsTo(m_provider.oidc->tokenPath()), 1);
    QVERIFY(!m_storage->value(manager::TokenKey).isEmpty()); // the new token is stored

    // From here the test walks the pages as a user would: name the device, accept the sync folder,
    // finish.
    QVERIFY(m_driver->click("pushButton_4"));
    QVERIFY(m_driver->setText("lineEdit", "NewPC"));
    QVERIFY(m_driver->click("pushButton_5"));
    // No standard folder in this home: no folder request, straight to sync.
    QVERIFY(m_driver->waitForPage(5, 30000));
    QVERIFY(m_model->devices("alice").contains("NewPC"));
    QCOMPARE(HCSettings::instance()->devName(), QStringLiteral("NewPC"));
    QVERIFY(m_driver->click("pushButton_6"));
    // Read before the last click, after which the wizard closes and can no longer be asked.
    const QString local = m_driver->text("syncLocationLabel");
    QVERIFY(m_driver->click("pushButton_2"));

    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 20000);
    QCOMPARE(m_outcome.error.code(), Error::NoError);
    QVERIFY(!m_login->has_session());
    QFile state(local + "/.harvoboxsyncstate");
    QVERIFY(state.open(QIODevice::ReadOnly));
    QCOMPARE(parse_payload(state.readAll()).value("remote").toString(), QStringLiteral("/alice/Harvo/Sync"));
    QCOMPARE(HCSettings::instance()->syncFolderLocation(), local);
    // The folder is in the file managers' sidebar, under the sync folder's name.
    QFile bookmarks(shellutil::bookmarks_file_path());
    QVERIFY(bookmarks.open(QIODevice::ReadOnly));
    // Looks for one line among others, because this bookmarks file may already hold entries.
    QVERIFY(bookmarks.readAll().split('\n').contains(
        QUrl::fromLocalFile(local).toEncoded() + ' ' + WhiteLabel::instance()->syncFolderName().toUtf8()));
}

// Plays a wizard that asks for things in the wrong order or for harmful places. The main program
// has to judge each request by itself and must go on serving after a refusal.
void TestLoginSession::unsafeRequestsRefused()
{
    startSession(true);
    QVERIFY(connectWizard());
    // Each request for the configuration gets the same one.
    m_wizard->send(need_new_config);
    m_wizard->send(need_new_config);
    // The two waits take the two answers in turn, and their raw bytes must match: a changed
    // configuration would break a sign-in already under way.
    Frame a;
    Frame b;
    QVERIFY(m_wizard->waitFor(openid_config, &a) && m_wizard->waitFor(openid_config, &b));
    QCOMPARE(a.raw, b.raw);
    // Nothing is set up before a sign-in.
    m_wizard->send(create_device_request, create_device_request_data { "X", "X" }.to_json());
    Frame early;
    QVERIFY(m_wizard->waitFor(create_device_response, &early));
    QCOMPARE(error_of(early.body).code(), Error::NotSetup);

    Frame response;
    QVERIFY(signIn(&response));
    // A sync request naming another account's remote folder gets this account's.
    setup_sync_request_data sync;
    // The folder does not exist yet. The state file found in it below shows that the sync set-up
    // creates it, unlike a backup folder, which is refused when missing.
    sync.local = m_folders.filePath("Sync");
    sync.remote = "/someone-else/elsewhere";
    m_wizard->send(setup_sync_request, sync.to_json());
    Frame synced;
    QVERIFY(m_wizard->waitFor(setup_sync_response, &synced));
    QCOMPARE(error_of(synced.body).code(), Error::NoError);
    QFile state(sync.local + "/.harvoboxsyncstate");
    QVERIFY(state.open(QIODevice::ReadOnly));
    QCOMPARE(parse_payload(state.readAll()).value("remote").toString(), QStringLiteral("/alice/Harvo/Sync"));
    // One path for each rule: not absolute, the root of the disk, not there, and inside the
    // program's own data folder.
    const QStringList badFolders { "relative/path", "/", m_folders.filePath("missing"),
        app_dir_path() + "/db" };
    for (const QString &path : badFolders) {
        add_backup_folders_request_data req;
        req.folders.append({ "Docs", path });
        m_wizard->send(add_backup_folders_request, req.to_json());
        Frame f;
        QVERIFY(m_wizard->waitFor(add_backup_folders_response, &f));
        QVERIFY2(error_of(f.body).code() == Error::InvalidRequest, qPrintable(path));
    }
    for (const QString &path : { QString("/"), QString(""), app_dir_path() }) {
        setup_sync_request_data sync;
        sync.local = path;
        m_wizard->send(setup_sync_request, sync.to_json());
        Frame f;
        QVERIFY(m_wizard->waitFor(setup_sync_response, &f));
        QVERIFY2(error_of(f.body).code() == Error::InvalidRequest, qPrintable(path));
    }
    m_wizard->send(quitplease);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
}

// A locked account still signs in, but the wizard stays on its first page and offers the way to
// pay. The two routes describe the lock and the upgrade address.
void TestLoginSession::readLockedAccountGetsUpgradeLink()
{
    m_provider.service.route("GET", "/hfs/alice",
        FakeReply::xml(
            "<user><username>alice</username><read-locked>true</read-locked>"
            "<locked-cause>PAYMENT_LOCK</locked-cause><device><name>OldPC</name></device></user>"));
    m_provider.service.route("GET", "/rest/info/linksByUsername/alice",
        FakeReply::xml("<links><upgradeLink>https://shop.example/up</upgradeLink></links>"));
    startRealSession(true);
    QVERIFY(browserSignIn("alice", "pa55-w0rd"));
    // The wizard shows the lock, and its button now opens the upgrade page.
    QTRY_COMPARE_WITH_TIMEOUT(m_driver->text("pushButton"), QStringLiteral("Update Credit Card"), 20000);
    QCOMPARE(m_driver->page(), 0);
    // Signing in has already opened one address, so the click is judged by the count going up by
    // one.
    const int opened = m_driver->opened.size();
    QVERIFY(m_driver->click("pushButton"));
    QTRY_COMPARE_WITH_TIMEOUT(m_driver->opened.size(), opened + 1, 10000);
    // The link carries the account's legacy token as its query, not the access token of the new
    // sign-in.
    QCOMPARE(m_driver->opened.last(), "https://shop.example/up?token=" + m_model->legacyToken("alice"));
    QVERIFY(m_driver->ok({ { "cmd", "close" } }));
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
    QCOMPARE(m_outcome.error.code(), Error::Cancelled);
}

// Another local program could reach the port as well, so the main program sends nothing to a peer
// that does not show the secret it gave its child.
void TestLoginSession::onlyTheStartedChildIsServed()
{
    startSession(true, "not-the-secret");
    QTRY_COMPARE_WITH_TIMEOUT(m_wizard->count(9100), 1, 10000); // the link was closed
    QCOMPARE(m_wizard->count(app_config), 0);
    m_wizard->command(9002, "0");
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
    QCOMPARE(m_outcome.error.code(), Error::Cancelled);

    // With the right secret the listener closes: a second connection finds nothing.
    init();
    startSession(true);
    QVERIFY(connectWizard());
    QTcpSocket intruder;
    intruder.connectToHost(QHostAddress::LocalHost, m_login->port());
    // Either outcome is right: the connection is refused, or the system completes it but no byte
    // ever comes.
    QVERIFY(!intruder.waitForConnected(1000) || !intruder.waitForReadyRead(500));
    m_wizard->send(quitplease);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
}

// The ways a session can end without a result. The exit code of the "quitplease" row is not used,
// as that row sends the frame instead.
void TestLoginSession::endings_data()
{
    QTest::addColumn<QList<QByteArray>>("stderrPieces");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("quit");
    QTest::newRow("quitplease") << QList<QByteArray>() << -1 << true;
    // The pieces join to a line reading "setup wizard was cancelled", cut inside two words. The
    // session has to put the line together again before it can know it.
    QTest::newRow("cancelled marker in pieces")
        << QList<QByteArray>({ "\"setup wiz", "ard was canc", "elled\"\nbye\n" }) << 0 << false;
    QTest::newRow("plain exit") << QList<QByteArray>() << 0 << false;
}

void TestLoginSession::endings()
{
    QFETCH(QList<QByteArray>, stderrPieces);
    QFETCH(int, exitCode);
    QFETCH(bool, quit);
    startSession(true);
    QVERIFY(connectWizard());
    // Each piece read by the session before the next is written, so none are joined.
    for (const QByteArray &piece : stderrPieces) {
        m_wizard->command(9005, piece);
        Frame taken;
        QVERIFY(m_wizard->waitFor(9005, &taken));
        QCOMPARE(taken.raw, QByteArray("read"));
    }
    if (quit)
        m_wizard->send(quitplease);
    else
        m_wizard->command(9002, QByteArray::number(exitCode));
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
    QCOMPARE(m_outcome.error.code(), Error::Cancelled);
    // Checks that no second outcome follows: a bounded wait, not one for a state.
    QTest::qWait(100);
    QCOMPARE(m_outcome.calls, 1);
    QVERIFY(!m_login->has_session());
}

void TestLoginSession::wizardClosed()
{
    startRealSession(true);
    // Closes the real window as a user would, which counts as giving up and not as an error.
    QVERIFY(m_driver->ok({ { "cmd", "close" } }));
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
    QCOMPARE(m_outcome.error.code(), Error::Cancelled);
    // Checks that no second outcome follows: a bounded wait, not one for a state.
    QTest::qWait(200);
    QCOMPARE(m_outcome.calls, 1);
    QVERIFY(!m_login->has_session());
}

void TestLoginSession::crashRestartsWithNewPort()
{
    // Set before the start, so that the first crash is answered with a restart.
    m_restart = true;
    startRealSession(true);
    const quint16 first = m_login->port();
    // Sent without checking the answer, since a program that aborts cannot give one.
    m_driver->command({ { "cmd", "abort" } }, 2000);
    // A new wizard starts, connects and shows its first page again.
    QTRY_COMPARE_WITH_TIMEOUT(m_driver->connections, 2, 30000);
    QVERIFY(m_driver->waitForPage(0));
    QCOMPARE(m_outcome.calls, 0);
    // The port reads 0 once the listener has closed after the connection; if it is still open, it
    // must be a new one.
    QVERIFY(m_login->port() == 0 || m_login->port() != first);
    // Now the prompt declines, so the same crash ends the session, and the callback is called for
    // the first time.
    m_restart = false;
    m_driver->command({ { "cmd", "abort" } }, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 15000);
    QCOMPARE(m_outcome.error.code(), Error::Cancelled);
}

// The start is accepted although the program does not exist, and the failure arrives through the
// callback. The calls before it must do no harm when there is no session.
void TestLoginSession::wizardThatCannotStart()
{
    QVERIFY(!login::isRunning());
    login::bringToFront(); // no session, no wizard: nothing to send
    login::release();
    m_login->set_program("/nonexistent/entryway");
    startSession(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
    QCOMPARE(m_outcome.error.code(), Error::UnkownError);
    QVERIFY(!m_login->has_session());
    // Not stuck: the next session starts.
    m_outcome = Outcome();
    startRealSession(false);
    // One session at a time: a second start is refused at once by its return value, and the
    // running one goes on.
    QCOMPARE(m_login->start("MARVOLA", [](Error) {}).code(), Error::AlreadyStarted);
    QVERIFY(m_driver->ok({ { "cmd", "close" } }));
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
}

// Renewing the sign-in is bound to the account in the settings, which init() sets to alice.
void TestLoginSession::reauthentication_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("result");
    QTest::newRow("same account") << "alice" << int(Error::NoError);
    QTest::newRow("another account") << "bob" << int(Error::ResetTriggered);
}

void TestLoginSession::reauthentication()
{
    QFETCH(QString, account);
    QFETCH(int, result);
    // Compared at the end: a renewed sign-in must change the stored token, and another account's
    // must leave it alone.
    const QByteArray before = m_storage->value(manager::TokenKey);
    // The stand-in: the real program reaches a browser in this mode only
    // through its embedded view, which rightly refuses the test service's
    // certificate. The real program's reauthorisation pages are tested on
    // their own (tests/entryway).
    startSession(false);
    QVERIFY(connectWizard());
    // signIn() does not fit here: it takes the user from the settings, and it waits for a response
    // that this mode does not send, as checked below.
    const QString code = m_provider.oidc->issueCode(
        account, FakeOidcHandler::s256(verifier), "http://localhost:4711/callback");
    m_wizard->send(login_request,
        QJsonObject {
            { "code", code }, { "cfg", QJsonObject { { "port", 4711 }, { "code_verifier", verifier } } } });
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 15000);
    QCOMPARE(int(m_outcome.error.code()), result);
    QCOMPARE(m_wizard->count(login_response), 0);
    QCOMPARE(HCSettings::instance()->uname(), QStringLiteral("alice"));
    if (result == Error::ResetTriggered)
        QCOMPARE(m_storage->value(manager::TokenKey), before); // nothing of the other account stored
    else
        QTRY_VERIFY(m_storage->value(manager::TokenKey) != before);
}

void TestLoginSession::silentConnectionIsDropped()
{
    // A program that never connects keeps the listener open for others.
    m_login->set_program("/bin/sleep");
    // 300 milliseconds instead of the normal limit, so that the test need not wait long for the
    // drop.
    m_login->set_hello_timeout(300);
    startSession(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_login->port() != 0, 10000);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, m_login->port());
    QVERIFY(silent.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);

    // The wizard that introduced itself is kept past that limit.
    init();
    m_login->set_hello_timeout(300);
    startSession(true);
    QVERIFY(connectWizard());
    // Checks that it is not dropped once the limit has passed: a bounded wait.
    QTest::qWait(600);
    m_wizard->send(need_new_config);
    QVERIFY(m_wizard->waitFor(openid_config));
    m_wizard->send(quitplease);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
}

// Without a limit, a line that never ends would grow in memory and never reach the log. The
// session writes it out in pieces of 16384 bytes.
void TestLoginSession::endlessOutputLineIsLoggedInPieces()
{
    startSession(true);
    QVERIFY(connectWizard());
    m_wizard->command(9001, QByteArray(40000, 'y'));
    // Logged while the wizard still runs, not held until a newline that never comes.
    const QByteArray piece = "login::remote> " + QByteArray(16384, 'y');
    // 40000 bytes make two full pieces, 32768 bytes, and 7232 left over, too few to match. The
    // prefix is part of the pattern, so each piece counts once. The log is opened afresh on each
    // try to see what was added.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile log(m_logs.filePath("harvo.log"));
            return log.open(QIODevice::ReadOnly) && log.readAll().count(piece) == 2;
        }(),
        10000);
    // The session is still open, so the pieces were not written merely because the program had
    // ended.
    QCOMPARE(m_outcome.calls, 0);
    m_wizard->send(quitplease);
    QTRY_COMPARE_WITH_TIMEOUT(m_outcome.calls, 1, 10000);
}

QTEST_GUILESS_MAIN(TestLoginSession)
#include "tst_loginsession.moc"
