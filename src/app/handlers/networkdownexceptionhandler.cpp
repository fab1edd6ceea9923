/*
 * Finds out whether the network is back by sending a small HTTP request to one host until
 * something answers. startProbe opens a socket and a time limit; the first of answer, socket error
 * or timeout goes to probeDone, which closes the socket and sets the next timer. That timer either
 * starts another probe or, after a success, reports outcome 0 and returns to idle. The state, the
 * current socket and the two timers are shared by all these steps.
 */
#include "networkdownexceptionhandler.h"

#include "exception.h"
#include "logger.h"
#include "tray/hcsystemtray.h"
#include "whitelabel.h"

#include <QTcpSocket>
#include <QUrl>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("NDEH"));
    return logger;
}

} // namespace

NetworkDownExceptionHandler::NetworkDownExceptionHandler(QObject *parent)
    : ExceptionHandler(parent)
{
    m_name = QStringLiteral("NetworkDownExceptionHandler");
    // A scheme is put in front so that QUrl can split the brand's host text; a port written in it
    // is used, else 80.
    const QUrl web(QStringLiteral("http://") + WhiteLabel::instance()->host(QStringLiteral("web")));
    m_host = web.host();
    m_port = quint16(web.port(80));
    m_timeout.setSingleShot(true);
    m_next.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { probeDone(false, QStringLiteral("timeout")); });
}

NetworkDownExceptionHandler::~NetworkDownExceptionHandler() = default;

void NetworkDownExceptionHandler::setTarget(const QString &host, quint16 port)
{
    m_host = host;
    m_port = port;
}

void NetworkDownExceptionHandler::setIntervals(int retryMs, int resolvedDelayMs, int timeoutMs)
{
    m_retryMs = retryMs;
    m_resolvedDelayMs = resolvedDelayMs;
    m_timeoutMs = timeoutMs;
}

bool NetworkDownExceptionHandler::canHandle(Exception *exception)
{
    return exception && exception->type == Exception::NetworkDown;
}

// The delay after a successful probe still counts as handling, until the outcome is reported.
bool NetworkDownExceptionHandler::isHandling(int type)
{
    return type == Exception::NetworkDown && m_state != State::Idle;
}

void NetworkDownExceptionHandler::handle(Exception *exception)
{
    // Owned before the state check, so an exception that arrives during a running cycle is freed
    // on return.
    std::unique_ptr<Exception> taken(exception);
    if (m_state != State::Idle) {
        log().warn(QStringLiteral("Already handling"));
        return;
    }
    ++m_cycle;
    log().trace(QStringLiteral("Handling NetworkDownErrorException exception"));
    m_current = std::move(taken);
    if (HCSystemTray *tray = tray_icon())
        tray->setTransitionText(HCSystemTray::BothEnabled);
    startProbe();
}

void NetworkDownExceptionHandler::startProbe()
{
    m_state = State::Probing;
    const int id = ++m_probes;
    log().trace(QStringLiteral("[%1]Ping").arg(id));
    m_clock.start();
    m_socket = new QTcpSocket(this);
    // The lambdas keep their own socket pointer and compare it with the member, so a signal from
    // an earlier socket cannot end the current probe.
    QTcpSocket *socket = m_socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        const QByteArray request = "GET /index.html HTTP/1.1\r\nHost: " + m_host.toUtf8()
            + "\r\nUser-Agent: Harvo-reachability-probe\r\nConnection: close\r\n\r\n";
        socket->write(request);
    });
    // Any answer, even an error page, shows the service can be reached.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket == m_socket)
            probeDone(true, QString());
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (socket == m_socket)
            probeDone(false, QStringLiteral("socket error %1").arg(int(error)));
    });
    // The limit covers the connection and the wait for the first bytes. With the defaults, an
    // address that swallows packets is tried every 15 s: 10 s of timeout and 5 s of waiting.
    m_timeout.start(m_timeoutMs);
    socket->connectToHost(m_host, m_port);
}

void NetworkDownExceptionHandler::probeDone(bool ok, const QString &error)
{
    m_timeout.stop();
    if (m_socket) {
        // Disconnected before the abort, so that closing the socket cannot report a second result.
        // It may be the sender of the signal being handled, hence deleteLater.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    const qint64 ms = m_clock.elapsed();
    // The timer's previous target is removed first. Otherwise a second failure would leave two
    // connections, and one timeout would start two probes.
    m_next.disconnect(this);
    if (ok) {
        log().trace(QStringLiteral("[%1]Ping ok in %2ms").arg(m_probes).arg(ms));
        log().trace(QStringLiteral("[%1]Pong").arg(m_probes));
        m_state = State::Resolved;
        connect(&m_next, &QTimer::timeout, this, [this] {
            // Idle before the signal, so a listener that reports a new network failure from its
            // slot starts a new cycle.
            m_state = State::Idle;
            m_current.reset();
            emit outcome(ExceptionOutcome(0));
        });
    } else {
        log().trace(QStringLiteral("[%1]Ping fail in %2ms [%3]").arg(m_probes).arg(ms).arg(error));
        m_state = State::Waiting;
        connect(&m_next, &QTimer::timeout, this, &NetworkDownExceptionHandler::startProbe);
    }
    m_next.start(ok ? m_resolvedDelayMs : m_retryMs);
}
