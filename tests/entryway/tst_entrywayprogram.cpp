// The sign-in program itself, started the way the main program starts it,
// against a stand-in of the main program's end of the link.
#include "link/messages.h"
#include "link/reader.h"
#include "link/writer.h"
#include "login/login.h"
#include "records/openidcconfig.h"
#include "wizarddriverclient.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtEndian>

using namespace login_ipc;

namespace {

// Handed to the program in its environment, expected back in the link_hello payload, and later
// searched for in the logs.
const QByteArray Secret = "0123456789abcdef0123456789abcdef";

struct Frame
{
    qint64 type;
    QByteArray payload;
};

// The main program's end: one connection, frames in both directions.
class MainStandIn : public QObject
{
public:
    MainStandIn()
    {
        // Port 0 lets the system pick a free port; tests pass the result of serverPort() to the
        // program as its argument.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            out = std::make_shared<writer>(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this] {
                // A read can end in the middle of a frame, so the reader is a member that lives on
                // between reads, and the callback runs for complete frames.
                in.read(socket->readAll(), [this](message_type t, const QByteArray &p) {
                    frames.append({ t, p });
                });
            });
        });
    }
    // Looks for the first frame of the type while the event loop runs, which is also what fills
    // the list. With a frame pointer the match is removed; without one it stays, and a later wait
    // for the same type would succeed at once. Frames of other types are left in place, so the
    // order between types is not checked.
    bool waitFor(qint64 type, Frame *frame = nullptr, int timeoutMs = 20000)
    {
        return QTest::qWaitFor(
            [&] {
                for (int i = 0; i < frames.size(); ++i) {
                    if (frames.at(i).type == type) {
                        if (frame)
                            *frame = frames.takeAt(i);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }
    // Writes the frame one byte at a time, as a slow link may deliver it.
    void sendBytewise(qint64 type, const QByteArray &payload)
    {
        for (char c : writer::frame(type, payload)) {
            socket->write(&c, 1);
            socket->flush();
            QTest::qWait(0);
        }
    }

    QTcpServer server;
    // Null until the program has connected, as is out. Tests therefore wait for link_hello before
    // they use either. The server owns the socket.
    QTcpSocket *socket = nullptr;
    std::shared_ptr<writer> out;
    reader in;
    QList<Frame> frames;
};

} // namespace

class TestEntrywayProgram : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandLine_data();
    void commandLine();
    void linkAndWizard();
    void signInKeepsSecretsOutOfTheLog();
    void endsWhenTheMainProgramGoes();
    void endsWhenTheMainProgramIsSilent();
    void refusesAnImpossibleFrame_data();
    void refusesAnImpossibleFrame();

private:
    void startProgram(const QStringList &args, const QByteArray &secret = Secret);
    QByteArray appConfig(bool initialSetup) const;
    QByteArray openidConfig() const;

    // One directory serves all tests of the class, so the program's log/setup.log is found at the
    // same path whichever test started it.
    QTemporaryDir m_data;
    // The same process object is started again by each test. QProcess refuses to start while it is
    // running, so cleanup() has to end the previous run first.
    QProcess m_program;
    std::unique_ptr<MainStandIn> m_main;
    std::unique_ptr<WizardDriverClient> m_driver;
};

void TestEntrywayProgram::init()
{
    m_main = std::make_unique<MainStandIn>();
    m_driver = std::make_unique<WizardDriverClient>();
}

void TestEntrywayProgram::cleanup()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.kill();
        m_program.waitForFinished(10000);
    }
    m_driver.reset();
    m_main.reset();
}

void TestEntrywayProgram::startProgram(const QStringList &args, const QByteArray &secret)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(hauth::login::SecretVariable), QString::fromLatin1(secret));
    // The offscreen platform lets the program show its widgets on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_driver->addTo(&env);
    // The environment takes effect at start, so the secret and the driver's variables must be in
    // it by now.
    m_program.setProcessEnvironment(env);
    m_program.start(QStringLiteral(HARVO_ENTRYWAY_PATH), args);
    QVERIFY(m_program.waitForStarted(10000));
}

// The flag decides where the wizard opens: tests wait for page 0 when it is true and for page 7
// when it is false. Both paths point into the temporary directory.
QByteArray TestEntrywayProgram::appConfig(bool initialSetup) const
{
    app_settings s;
    s.whitelabel_shortname = QStringLiteral("Harvobox");
    s.whitelabel_syncfolder_name = QStringLiteral("Harvobox");
    s.settings_language = QStringLiteral("de_DE");
    s.settings_sync_folder_location = m_data.filePath(QStringLiteral("Harvobox"));
    s.settings_local_device_name = QStringLiteral("test-pc");
    s.appdatadir = m_data.path();
    s.settings_initialsetup = initialSetup;
    return to_payload(s.to_json());
}

QByteArray TestEntrywayProgram::openidConfig() const
{
    // No port is given: the sign-in test reads the one the program listens on from redirect_uri
    // and expects the same number in the login request.
    return QByteArrayLiteral(
        R"({"url":"https://id.example/realms/r","callback":"/callback","clientid":"desktop",
        "ptr":{"authorization_endpoint":"https://id.example/realms/r/auth","response_types_supported":["code"],
        "scopes_supported":["openid"]}})");
}

void TestEntrywayProgram::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("warning");
    // Exit code 1 stands for a missing argument or a failed connection, 2 for an argument that is
    // no usable port, such as 70000, which is above 65535. The last row passes a valid number, so
    // it gets past the parsing and fails at connecting.
    QTest::newRow("no port") << QStringList() << 1 << QByteArray("Invalid arguments: [");
    QTest::newRow("not a number") << QStringList { "abc" } << 2 << QByteArray("Invalid argument: [");
    QTest::newRow("negative") << QStringList { "-1" } << 2 << QByteArray("Invalid argument: [");
    QTest::newRow("beyond 16 bits") << QStringList { "70000" } << 2 << QByteArray("Invalid argument: [");
    QTest::newRow("nobody listens") << QStringList { "1" } << 1
                                    << QByteArray("unable to connect to rpc server");
}

void TestEntrywayProgram::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, warning);
    startProgram(args);
    QVERIFY(m_program.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program.exitCode(), code);
    QVERIFY(m_program.readAllStandardError().contains(warning));
}

void TestEntrywayProgram::endsWhenTheMainProgramIsSilent()
{
    // A peer that accepts the connection and never sends its settings: the
    // program gives it 10 s, as the main program gives this side, and ends.
    startProgram({ QString::number(m_main->server.serverPort()) });
    QVERIFY(m_main->waitFor(link_hello));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_program.waitForFinished(40000));
    // The clock starts when the hello has been seen, which may be later than the moment the
    // program starts counting, so the lower bound leaves 2 s of room below the 10 s.
    QVERIFY(clock.elapsed() >= 8000);
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program.exitCode(), 1);
    const QByteArray err = m_program.readAllStandardError();
    QVERIFY2(err.contains("the main program sent nothing within 10000 ms"), err.constData());
    QVERIFY(err.contains("unable to connect to rpc server"));
}

void TestEntrywayProgram::linkAndWizard()
{
    // Arguments after the port are ignored.
    startProgram({ QString::number(m_main->server.serverPort()), QStringLiteral("extra") });
    Frame hello;
    QVERIFY(m_main->waitFor(link_hello, &hello));
    QCOMPARE(parse_payload(hello.payload).value("secret").toString().toLatin1(), Secret);
    QVERIFY(m_driver->connected());

    // Before the first app_config nothing has a wizard to go to.
    m_main->out->write(ping, QByteArray());
    m_main->out->write(login_response, "{}");
    m_main->out->write(setup_completed, QByteArray()); // never sent to this program
    m_main->sendBytewise(app_config, appConfig(true));
    QVERIFY(m_driver->waitForPage(0));
    QVERIFY(
        m_driver->setText(QStringLiteral("lineEdit"), QStringLiteral("edited")) == false); // page 4 is hidden
    m_main->sendBytewise(openid_config, openidConfig());
    // A second app_config starts a fresh wizard: here a reauthorisation.
    m_main->out->write(app_config, appConfig(false));
    QVERIFY(m_driver->waitForPage(7));
    m_main->out->write(ping, QByteArray());
    // A number that is no known message type has to be logged and skipped, not end the link: the
    // quit exchange below still runs over it.
    m_main->out->write(9999, "not json");
    QByteArray log;
    // Reading empties the process's buffer, so each try appends to log, and the two lines may
    // arrive in different reads. The append stands in the first operand, so it happens on every
    // try and the second operand sees the new text.
    QTRY_VERIFY_WITH_TIMEOUT((log += m_program.readAllStandardError()).contains("ping pong")
            && log.contains("invalid message received"),
        20000);
    QVERIFY(m_driver->ok({ { "cmd", "close" } }));
    Frame quit;
    // Closing the wizard makes the program ask for the end with an empty quitplease; the test then
    // closes the link as the main program's side.
    QVERIFY(m_main->waitFor(quitplease, &quit));
    QCOMPARE(quit.payload, QByteArray());
    m_main->socket->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_program.state(), QProcess::NotRunning, 20000);
    log += m_program.readAllStandardError();
    QVERIFY(log.contains("setup wizard was cancelled"));
    QVERIFY(log.contains("loaded translation [de_DE]"));
}

void TestEntrywayProgram::signInKeepsSecretsOutOfTheLog()
{
    startProgram({ QString::number(m_main->server.serverPort()) });
    QVERIFY(m_main->waitFor(link_hello));
    m_main->out->write(app_config, appConfig(true));
    m_main->out->write(openid_config, openidConfig());
    QVERIFY(m_driver->connected());
    QVERIFY(m_driver->waitForPage(0));
    QVERIFY(m_driver->clickWhenShown(QStringLiteral("welcomeloginfooterbutton"), 30000));
    // The address the program wants opened lands in the driver's list, and the test takes the
    // browser's part from there.
    QTRY_COMPARE_WITH_TIMEOUT(m_driver->opened.size(), 1, 10000);
    const QUrl url(m_driver->opened.first());
    const QUrlQuery query(url);
    // The port inside redirect_uri is where the program itself listens for the callback.
    const int port = QUrl(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port();
    const QByteArray code = "the-authorization-code-0123456789";
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(browser.waitForConnected(5000));
    // Imitates the provider's redirect, so it has to return the state from the URL. The write is
    // only buffered; the event loop inside the next waitFor sends it.
    browser.write("GET /callback?code=" + code + "&state=" + query.queryItemValue("state").toLatin1()
        + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n");
    Frame login;
    QVERIFY(m_main->waitFor(login_request, &login));
    const login_request_data data = login_request_data::from_json(parse_payload(login.payload));
    QCOMPARE(data.code.toLatin1(), code);
    // The configuration travels back with the code, because the exchange needs the verifier that
    // belongs to the challenge in the URL. Port and challenge are compared with that URL to show
    // both stem from the same request.
    QCOMPARE(data.cfg->port, port);
    QCOMPARE(data.cfg->code_challenge_method, QStringLiteral("S256"));
    QCOMPARE(data.cfg->code_verifier.size(), 64);
    QCOMPARE(data.cfg->code_challenge, query.queryItemValue(QStringLiteral("code_challenge")));

    QVERIFY(m_driver->ok({ { "cmd", "close" } }));
    QVERIFY(m_main->waitFor(quitplease));
    // The last window closed: the program ends by itself.
    QTRY_COMPARE_WITH_TIMEOUT(m_program.state(), QProcess::NotRunning, 20000);
    // Read after the program has ended, so both the error output and the log file are complete.
    QByteArray log = m_program.readAllStandardError();
    QFile file(m_data.filePath(QStringLiteral("log/setup.log")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    log += file.readAll();
    // Proves that there is a log to search; with an empty one the checks for secrets below would
    // pass without testing anything.
    QVERIFY(log.contains("Started with whitelabel: [Harvobox]"));
    for (const QByteArray &secret : { code, data.cfg->code_verifier.toLatin1(), Secret })
        QVERIFY2(!log.contains(secret), secret.constData());
}

void TestEntrywayProgram::endsWhenTheMainProgramGoes()
{
    startProgram({ QString::number(m_main->server.serverPort()) });
    QVERIFY(m_main->waitFor(link_hello));
    m_main->out->write(app_config, appConfig(true));
    QVERIFY(m_driver->connected());
    QVERIFY(m_driver->waitForPage(0));
    // Drops the connection at once, with no quitplease before it. The program must take this as a
    // failure and end with code 1.
    m_main->socket->abort();
    QTRY_COMPARE_WITH_TIMEOUT(m_program.state(), QProcess::NotRunning, 20000);
    QCOMPARE(m_program.exitCode(), 1);
}

void TestEntrywayProgram::refusesAnImpossibleFrame_data()
{
    QTest::addColumn<qint64>("length");
    QTest::newRow("negative") << qint64(-1);
    QTest::newRow("beyond the bound") << qint64(reader::MaxPayload + 1);
}

void TestEntrywayProgram::refusesAnImpossibleFrame()
{
    QFETCH(qint64, length);
    startProgram({ QString::number(m_main->server.serverPort()) });
    QVERIFY(m_main->waitFor(link_hello));
    // A frame header is 16 bytes: the payload length, then the type, each as a big-endian 64-bit
    // number. A length of -1 becomes eight 0xFF bytes, while just 2 bytes of payload follow.
    QByteArray header(16, '\0');
    qToBigEndian(length, header.data());
    qToBigEndian(qint64(app_config), header.data() + 8);
    m_main->socket->write(header + "{}");
    // The link is closed rather than a frame of that size awaited.
    QTRY_COMPARE_WITH_TIMEOUT(m_program.state(), QProcess::NotRunning, 20000);
    QCOMPARE(m_program.exitCode(), 1);
    QVERIFY(m_program.readAllStandardError().contains("frame refused"));
}

QTEST_GUILESS_MAIN(TestEntrywayProgram)
#include "tst_entrywayprogram.moc"
