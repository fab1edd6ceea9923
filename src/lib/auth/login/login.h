#pragma once

#include "error.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

class HNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

namespace login_ipc {
class writer;
}

namespace hauth {

class openidcconfig;

// A sign-in session with the sign-in program: starts it, serves the link on
// a loopback server, answers the wizard's requests and reports one Error to
// whoever started the session. Only the child this session started may
// speak: it gets a fresh secret through its environment and must send it in
// its first frame; the first connection that does is the only one served and
// the listener closes then. A connection that has not done so within 10 s
// is dropped, and the wizard's output is logged in bounded lines. GUI-free:
// the shell supplies the crash question and the notice about a different
// account. Main thread only.
//
//   Idle --start/startSetup--> WaitingForConfig --loaded, listening, started--> WizardRunning
//   WaitingForConfig --no config / no listener / no start--> Idle (error)
//   WizardRunning --authenticated connection--> Connected
//   Connected --setup_completed--> Idle (ok);  --quitplease / exit / cancelled--> Idle (Cancelled)
//   WizardRunning|Connected --crash--> ask: restart --> WaitingForConfig (new port, new secret)
//                                           quit    --> Idle (Cancelled)
class login : public QObject
{
    Q_OBJECT

public:
    using done_fn = std::function<void(Error)>;
    // True: restart the crashed wizard.
    using crash_prompt_fn = std::function<bool()>;
    // Shown before a re-authentication into another account resets the client.
    using notice_fn = std::function<void()>;

    static const char *const SecretVariable;

    struct SetupConfig
    {
        QString brandCode;
        done_fn completion;
        bool initialSetup = false;
        bool ended = false;
    };

    static std::shared_ptr<login> instance();
    // Drops the process-wide session object (its wizard is stopped) before
    // the program's objects go; call it before main returns.
    static void release();
    static bool isRunning();
    static void bringToFront();

    login();
    ~login() override;

    Error start(const QString &brandCode, done_fn done);
    Error startSetup(const QString &brandCode, done_fn done);

    // The sign-in program; the brand's file beside this program by default.
    void set_program(const QString &path) { m_program = path; }
    void set_program_environment(const QProcessEnvironment &env) { m_environment = env; }
    void set_crash_prompt(crash_prompt_fn fn) { m_crashPrompt = std::move(fn); }
    void set_notice(notice_fn fn) { m_notice = std::move(fn); }
    // How long a new connection may take to introduce itself (tests shorten it).
    void set_hello_timeout(int ms) { m_helloTimeoutMs = ms; }
    quint16 port() const;
    bool has_session() const { return bool(m_session); }

private slots:
    void finished(int code, QProcess::ExitStatus status);
    void readyReadStdError();
    void readyReadStdOut();

private:
    struct Connection;

    void launch();
    void config_loaded(std::shared_ptr<openidcconfig> cfg, bool loaded);
    void accept_connections();
    void authenticated(const std::shared_ptr<Connection> &c);
    void dispatch(const std::shared_ptr<Connection> &c, qint64 type, const QByteArray &payload);
    void complete(const Error &err);
    void stop_listening();
    void drop_process();
    void log_lines(QByteArray *buffer, bool errorChannel, bool flush);
    Error launch_session(const QString &brandCode, done_fn done, bool initialSetup);

    bool m_expectedExit = false;
    bool m_cancelled = false;
    std::shared_ptr<HNetworkAccessManager> m_access;
    QProcess *m_process = nullptr;
    std::shared_ptr<SetupConfig> m_session;
    std::shared_ptr<login_ipc::writer> m_writer;
    QTcpServer *m_server = nullptr;
    std::shared_ptr<openidcconfig> m_config;
    QByteArray m_configDocument;
    QByteArray m_secret;
    bool m_signedIn = false;
    QByteArray m_stderr;
    QByteArray m_stdout;
    QString m_program;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    crash_prompt_fn m_crashPrompt;
    notice_fn m_notice;
    int m_helloTimeoutMs = 10000;
};

} // namespace hauth
