/*
 * Runs the setup wizard as a child process and serves its requests over a local TCP connection. A
 * session loads the OpenID configuration, opens a listener, starts the wizard with the port and a
 * secret, and accepts messages once a connection has presented that secret. Sign-in, device,
 * backup and sync requests are then handed to their handlers, whose answers return through the
 * connection's writer. Every end of a session passes through complete(), which clears the shared
 * state before it calls the caller's callback.
 */
#include "login/login.h"

#include "computername.h"
#include "hcsettings.h"
#include "hnetworkaccessmanager.h"
#include "link/messages.h"
#include "link/reader.h"
#include "link/writer.h"
#include "logger.h"
#include "login/loginrequest.h"
#include "login/setuprequests.h"
#include "oidc/openidcconfigmaintainer.h"
#include "records/openidcconfig.h"
#include "tokens/store.h"
#include "whitelabel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace hauth {

const char *const login::SecretVariable = "HARVO_LINK_SECRET";

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("LOGIN"));
    return l;
}

// Frames before the secret are small; anything bigger is not our child.
constexpr int MaxUnauthenticatedBytes = 4096;
// A line of the wizard's output that never ends is logged in pieces of this size.
constexpr int MaxOutputLineBytes = 16384;

// Goes through all bytes even after a difference, so the duration does not tell where the first
// mismatch is. Empty values never match, which also refuses every hello while no secret has been
// made.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

// 32 random bytes become 64 hex characters. Being plain ASCII, they survive the conversions to the
// environment and back from JSON unchanged.
QByteArray newSecret()
{
    QByteArray bytes(32, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(QRandomGenerator::system()->bounded(256));
    return bytes.toHex();
}

std::shared_ptr<login> &instanceSlot()
{
    static std::shared_ptr<login> slot;
    return slot;
}

} // namespace

// State of one accepted socket. The readyRead handler holds it by shared_ptr, while the hello
// timer only looks at it through a weak one. Reader and byte count belong to this socket alone, so
// connections cannot mix their partial frames.
struct login::Connection
{
    QTcpSocket *socket = nullptr;
    std::shared_ptr<login_ipc::writer> writer;
    login_ipc::reader reader;
    bool authenticated = false;
    qint64 received = 0;
};

std::shared_ptr<login> login::instance()
{
    auto &slot = instanceSlot();
    if (!slot)
        slot = std::make_shared<login>();
    return slot;
}

// Drops only the slot's reference. If it was the last, the destructor closes the listener and
// kills the wizard without calling the session's callback.
void login::release()
{
    instanceSlot().reset();
}

bool login::isRunning()
{
    // True from launch_session() until complete(), so it includes the time in which the
    // configuration is still loading. It looks at the slot directly to avoid creating an instance.
    const auto &slot = instanceSlot();
    return slot && slot->m_session;
}

void login::bringToFront()
{
    const auto &slot = instanceSlot();
    // The writer exists only between a successful hello and the end of the session or a crash;
    // outside that time the call does nothing.
    if (slot && slot->m_writer)
        slot->m_writer->write(login_ipc::ping, "{}");
}

login::login()
    : m_access(std::make_shared<HNetworkAccessManager>())
{
}

login::~login()
{
    stop_listening();
    drop_process();
}

quint16 login::port() const
{
    // Also 0 once the wizard has introduced itself, because the listener is closed then.
    return m_server ? m_server->serverPort() : 0;
}

Error login::start(const QString &brandCode, done_fn done)
{
    // A refused call does not invoke its callback; the returned error is the only answer.
    // startSetup() replaces the running session instead.
    if (m_session) {
        log().warn(QStringLiteral("double login ?"));
        return Error(Error::AlreadyStarted, QString());
    }
    return launch_session(brandCode, std::move(done), false);
}

Error login::startSetup(const QString &brandCode, done_fn done)
{
    if (m_session && !m_session->ended)
        // The earlier caller still gets an answer.
        complete(Error(Error::Cancelled, QString()));
    return launch_session(brandCode, std::move(done), true);
}

// Returns success once the launch is under way. Later failures, such as a configuration that
// cannot be loaded, reach the caller through the callback.
Error login::launch_session(const QString &brandCode, done_fn done, bool initialSetup)
{
    auto session = std::make_shared<SetupConfig>();
    session->brandCode = brandCode;
    session->completion = std::move(done);
    session->initialSetup = initialSetup;
    // Must be set before launch(), which takes the brand code and the session for its callback
    // from here.
    m_session = session;
    m_signedIn = false;
    launch();
    return Error();
}

// Serves both a new session and a restart after a crash. A restart keeps m_session and with it the
// original callback, but clears flags, buffers, process and listener. The process object is
// created here and started only in config_loaded().
void login::launch()
{
    m_expectedExit = false;
    m_cancelled = false;
    drop_process();
    stop_listening();
    m_stderr.clear();
    m_stdout.clear();
    m_process = new QProcess;
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &login::finished);
    connect(m_process, &QProcess::readyReadStandardError, this, &login::readyReadStdError);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &login::readyReadStdOut);
    const auto session = m_session;
    // The load may finish after its session has ended or been replaced. Comparing with m_session
    // keeps an old result from launching a wizard for the newer session.
    std::weak_ptr<SetupConfig> weak = session;
    openidcconfigmaintainer::instance()->load(
        m_access.get(), session->brandCode,
        [this, weak](std::shared_ptr<openidcconfig> cfg, bool loaded) {
            const auto s = weak.lock();
            if (s && s == m_session && !s->ended)
                config_loaded(cfg, loaded);
        },
        0);
}

void login::config_loaded(std::shared_ptr<openidcconfig> cfg, bool loaded)
{
    if (!loaded) {
        log().warn(QStringLiteral("Fail load config"));
        complete(Error(Error::UnkownError,
            QCoreApplication::translate("login", "Unable to load config for setup wizard")));
        return;
    }
    log().trace(QStringLiteral("Loaded config. Launching setup wizard"));
    m_config = cfg;
    // The wizard needs no client secret: the exchange is made here.
    openidcconfig forWizard(*cfg);
    // Only the copy loses the secret. m_config keeps the full configuration, which dispatch()
    // passes to the login request.
    forWizard.clientsecret.clear();
    m_configDocument = forWizard.to_json_bytes();
    // Made anew for each launch, so a secret from before a restart no longer opens a connection.
    m_secret = newSecret();

    m_server = new QTcpServer;
    // Port 0 lets the system choose a free one, which the wizard receives as its only argument.
    // Listening on the loopback address keeps other machines out.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        log().warn(QStringLiteral("Could not start tcpserver"));
        complete(Error(Error::UnkownError,
            QCoreApplication::translate("login", "Unable to launch ipc server for setup wizard")));
        return;
    }
    log().trace(QStringLiteral("Started ipc server"));
    connect(m_server, &QTcpServer::newConnection, this, &login::accept_connections);

    const QString program = m_program.isEmpty() ? QCoreApplication::applicationDirPath() + QLatin1Char('/')
            + WhiteLabel::instance()->setupHelperExeName()
                                                : m_program;
    if (!QFileInfo::exists(program))
        log().warn(QStringLiteral("Unable to locate setup helper @ %1").arg(program));
    QProcessEnvironment env = m_environment;
    env.insert(QLatin1String(SecretVariable), QString::fromLatin1(m_secret));
    m_process->setProcessEnvironment(env);
    m_process->setProgram(program);
    m_process->setArguments({ QString::number(m_server->serverPort()) });
    m_process->start(QIODevice::ReadWrite);
    if (m_process->waitForStarted(2000)) {
        log().debug(QStringLiteral("Started setup wizard %1").arg(program));
        return;
    }
    // The error text has to be read before complete(), which sets m_process to null.
    log().warn(QStringLiteral("Failed to start setup wizard %1").arg(m_process->errorString()));
    // A wizard that never ran cannot end the session: end it here.
    complete(
        Error(Error::UnkownError, QCoreApplication::translate("login", "Unable to start the setup wizard")));
}

void login::accept_connections()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // The listener goes once the wizard has introduced itself; its socket stays.
        socket->setParent(this);
        log().debug(QStringLiteral("setupwizard connected"));
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        c->writer = std::make_shared<login_ipc::writer>(socket);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Our child introduces itself at once; a connection that stays
        // silent is not it and is not held.
        std::weak_ptr<Connection> weak = c;
        // With the socket as context the timer is dropped when the socket is destroyed, so the raw
        // pointer used below is still valid when it fires.
        QTimer::singleShot(m_helloTimeoutMs, socket, [weak]() {
            const auto connection = weak.lock();
            if (!connection || connection->authenticated)
                return;
            log().warn(QStringLiteral("dropped a connection that did not introduce itself"));
            connection->socket->abort();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, c]() {
            const QByteArray bytes = c->socket->readAll();
            c->received += bytes.size();
            // Counted before the bytes are parsed: 4096 pass, 4097 close the connection. A correct
            // hello is dropped too if it is read together with enough data to exceed the limit.
            if (!c->authenticated && c->received > MaxUnauthenticatedBytes) {
                c->socket->abort();
                return;
            }
            const bool ok = c->reader.read(bytes, [this, c](login_ipc::message_type t, const QByteArray &p) {
                // One chunk can hold several frames, and the reader goes on to the next even if
                // dispatch() has just aborted the socket. This test discards those remaining
                // frames.
                if (c->socket->state() == QAbstractSocket::ConnectedState)
                    dispatch(c, t, p);
            });
            if (!ok)
                c->socket->abort();
        });
    }
}

// Switches a connection to full use after its hello. The flag lifts the byte limit and the hello
// timeout, and m_writer makes bringToFront() work. The wizard then gets its settings first and the
// OpenID configuration second.
void login::authenticated(const std::shared_ptr<Connection> &c)
{
    c->authenticated = true;
    // One wizard, one connection: nobody else may connect from now on.
    stop_listening();
    m_writer = c->writer;
    login_ipc::app_settings s;
    const WhiteLabel *brand = WhiteLabel::instance();
    HCSettings *settings = HCSettings::instance();
    s.whitelabel_shortname = brand->productName();
    s.whitelabel_syncfolder_clsid = brand->shellFolderClsid().toString(QUuid::WithBraces);
    s.whitelabel_syncfolder_name = brand->syncFolderName();
    s.whitelabel_link_color = brand->linkColour();
    s.settings_cid = settings->clientId();
    s.settings_language = settings->language();
    s.settings_sync_folder_location = settings->syncFolderLocation();
    s.settings_sync_database_path = settings->syncDbPath();
    s.settings_syncfolder_should_check_capabilities = settings->syncFolderShouldCheckCapabilities();
    s.settings_local_device_name = platform::computerName();
    s.settings_initialsetup = m_session && m_session->initialSetup;
    s.upgradeurl = brand->upgradeUrl();
    s.appdatadir = app_dir_path();
    c->writer->write(login_ipc::app_config, login_ipc::to_payload(s.to_json()));
    c->writer->write(login_ipc::openid_config, m_configDocument);
}

// Handles one frame. Before authentication only a hello with the right secret is accepted, and
// anything else closes the socket. Afterwards requests are answered through the connection's own
// writer, possibly later than this call returns.
void login::dispatch(const std::shared_ptr<Connection> &c, qint64 type, const QByteArray &payload)
{
    if (!c->authenticated) {
        const QByteArray secret
            = login_ipc::parse_payload(payload).value(QLatin1String("secret")).toString().toLatin1();
        if (type == login_ipc::link_hello && m_session && !m_session->ended && sameSecret(secret, m_secret)) {
            authenticated(c);
        } else {
            log().warn(QStringLiteral("refused a connection without the session's secret"));
            c->socket->abort();
        }
        return;
    }
    // complete() resets m_session, so frames that were still on their way are dropped here without
    // an answer.
    if (!m_session || m_session->ended) {
        log().trace(QStringLiteral("message after the session ended"));
        return;
    }
    const QJsonObject body = login_ipc::parse_payload(payload);
    const auto writer = c->writer;
    // Builds a callback that sends an error object under the given type. It owns a reference to
    // the writer, so an answer that comes after m_writer was reset still has a valid object to
    // call.
    const auto answer = [writer](qint64 responseType) {
        return [writer, responseType](Error err) {
            writer->write(responseType, login_ipc::to_payload(login_ipc::error_response(err)));
        };
    };
    const bool initialSetup = m_session->initialSetup;
    switch (type) {
    case login_ipc::login_request: {
        loginrequest::context ctx { m_access, m_config, initialSetup };
        std::weak_ptr<SetupConfig> session = m_session;
        loginrequest::start(
            login_ipc::login_request_data::from_json(body), ctx,
            [this, writer, session](Error err, QString url, QStringList devices) {
                if (err.code() == Error::NoError) {
                    m_signedIn = true;
                    store::create()->rename_session(QStringLiteral("setup wizard session"), [](Error) {});
                }
                writer->write(login_ipc::login_response,
                    login_ipc::to_payload(login_ipc::login_response_data { err, url, devices }.to_json()));
            },
            [this, session](Error err) {
                // Guards against a login whose session is over: its late error must not end a
                // session started since.
                const auto s = session.lock();
                if (!s || s != m_session || s->ended)
                    return;
                m_expectedExit = true;
                complete(err);
            },
            m_notice);
        return;
    }
    case login_ipc::create_device_request:
    case login_ipc::add_backup_folders_request:
    case login_ipc::setup_sync_request: {
        // Each response follows its request in the enum: 5 gives 6, 7 gives 8 and 9 gives 10. New
        // requests handled here must keep that pairing.
        const qint64 responseType = type + 1;
        // The flag is set by a successful login of this session and cleared by complete(), so a
        // sign-in from an earlier session does not count. The wizard still gets a reply of the
        // matching response type.
        if (!m_signedIn) {
            answer(responseType)(Error(Error::NotSetup, QStringLiteral("Sign in first")));
            return;
        }
        if (type == login_ipc::create_device_request)
            setuprequests::create_device(
                login_ipc::create_device_request_data::from_json(body), m_access, answer(responseType));
        else if (type == login_ipc::add_backup_folders_request)
            setuprequests::add_backup_folders(
                login_ipc::add_backup_folders_request_data::from_json(body), answer(responseType));
        else
            setuprequests::setup_sync(
                login_ipc::setup_sync_request_data::from_json(body), answer(responseType));
        return;
    }
    case login_ipc::setup_completed: {
        m_expectedExit = true;
        log().debug(QStringLiteral("setup completed received from setupwizard"));
        const QString device = HCSettings::instance()->devName();
        // The session ends without waiting for the rename. The callback therefore captures the
        // device name by value and touches no member, and the setting is written only if the
        // rename succeeded.
        store::create()->rename_session(device, [device](Error err) {
            if (err.code() != Error::NoError)
                return;
            HCSettings::instance()->setHthValue(QStringLiteral("session_renamed"), "true");
            log().trace(QStringLiteral("Session renamed to %1").arg(device));
        });
        complete(Error());
        return;
    }
    case login_ipc::quitplease:
        m_expectedExit = true;
        log().debug(QStringLiteral("Close received from setupwizard"));
        complete(Error(Error::Cancelled, QString()));
        return;
    case login_ipc::need_new_config:
        log().warn(QStringLiteral("setupwizard requested new config"));
        // Sends the document prepared in config_loaded() again; nothing is loaded anew.
        writer->write(login_ipc::openid_config, m_configDocument);
        return;
    default:
        log().trace(QStringLiteral("invalid message?"));
    }
}

// Does nothing without a listener, so callers need not check. Accepted sockets survive because
// accept_connections() gave them another parent.
void login::stop_listening()
{
    if (!m_server)
        return;
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
}

void login::drop_process()
{
    if (!m_process)
        return;
    QProcess *p = m_process;
    // Clearing the member and disconnecting come before the kill. Otherwise the forced exit would
    // arrive in finished() and could be taken for a crash.
    m_process = nullptr;
    p->disconnect(this);
    if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(2000);
    }
    // Deletion is deferred because this can run inside the process's own finished signal.
    p->deleteLater();
}

// Ends the session once; later calls find no session and return. The local pointer keeps the
// callback alive after m_session is reset. The callback runs last, when all state is cleared, so
// it can call start() again without being told that a session is running.
void login::complete(const Error &err)
{
    const auto session = m_session;
    if (!session || session->ended) {
        log().trace(QStringLiteral("session already ended"));
        return;
    }
    session->ended = true;
    m_expectedExit = true;
    drop_process();
    stop_listening();
    m_session.reset();
    m_writer.reset();
    m_signedIn = false;
    if (session->completion)
        session->completion(err);
}

void login::finished(int code, QProcess::ExitStatus status)
{
    // Remaining output is processed first because the last line on the error channel may still set
    // m_cancelled, which the next test reads.
    log_lines(&m_stderr, true, true);
    log_lines(&m_stdout, false, true);
    // Only a crash that nobody announced leads to the prompt. A crash after the cancel line counts
    // as a cancellation and is handled at the end.
    if (!m_expectedExit && !m_cancelled && status == QProcess::CrashExit && m_process && m_session) {
        log().warn(QStringLiteral("Setup wizard crashed with code: %1").arg(code));
        drop_process();
        m_writer.reset();
        const bool restart = m_crashPrompt && m_crashPrompt();
        // The session may have ended while the prompt was open, and then there is nothing left to
        // restart or complete.
        if (!m_session || m_session->ended)
            return;
        if (restart) {
            log().debug(QStringLiteral("Restarting setup"));
            launch();
        } else {
            log().debug(QStringLiteral("Stopping application after setup wizard crash"));
            complete(Error(Error::Cancelled, QString()));
        }
        return;
    }
    log().trace(QStringLiteral("Setup wizard exit %1")
                    .arg(m_expectedExit ? QStringLiteral(":)") : QStringLiteral(":(")));
    // A wizard that exits normally without announcing completion also ends here, so the caller is
    // told Cancelled and is not left waiting.
    if (m_session && !m_session->ended && (!m_expectedExit || m_cancelled))
        complete(Error(Error::Cancelled, QString()));
}

void login::log_lines(QByteArray *buffer, bool errorChannel, bool flush)
{
    // Output may arrive in pieces: only whole lines are looked at, and the
    // rest waits for the next piece (or the end of the process).
    while (true) {
        int end = buffer->indexOf('\n');
        int consumed = end + 1;
        if (end < 0) {
            // Output without a newline must not grow without bound.
            if (buffer->size() >= MaxOutputLineBytes)
                end = MaxOutputLineBytes;
            else if (!flush || buffer->isEmpty())
                return;
            else
                end = buffer->size();
            // There is no newline to skip in this case, so exactly the logged bytes are removed.
            consumed = end;
        }
        QString line = QString::fromUtf8(buffer->left(end));
        buffer->remove(0, consumed);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (errorChannel) {
            if (line.startsWith(QLatin1Char('"')))
                line.remove(0, 1);
            if (line.endsWith(QLatin1Char('"')))
                line.chop(1);
            // This text steers finished(): it turns off the crash prompt. If the wizard's wording
            // changes, this has to change with it.
            if (line.contains(QLatin1String("setup wizard was cancelled")))
                m_cancelled = true;
        }
        log().trace(QStringLiteral("login::remote> %1").arg(line));
    }
}

void login::readyReadStdError()
{
    if (!m_process)
        return;
    // Raw bytes are collected and decoded only in log_lines(), so a UTF-8 character split between
    // two reads is joined again first.
    m_stderr += m_process->readAllStandardError();
    log_lines(&m_stderr, true, false);
}

void login::readyReadStdOut()
{
    if (!m_process)
        return;
    m_stdout += m_process->readAllStandardOutput();
    log_lines(&m_stdout, false, false);
}

} // namespace hauth
