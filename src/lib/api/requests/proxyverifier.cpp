/*
 * Opens one socket through the configured HTTP proxy and turns its first decisive event,
 * connected, unconnected or timed out, into a single callback. The setters only store values, so a
 * change takes effect at the next start(). The socket handler and the timer both end in answer(),
 * which clears m_done, so m_done is set only while a check is open. The socket stays after its
 * answer until the next start(), release() or the destructor drops it.
 */
#include "proxyverifier.h"

#include "whitelabel.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

void registerSocketState()
{
    static const bool registered = [] {
        qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

ProxyVerifier::ProxyVerifier(QObject *parent)
    : ProxyVerifier(QString(), 443, DefaultTimeoutMs, parent)
{
    // The brand's host may name a port of its own (a local service).
    const QUrl web(QStringLiteral("https://") + WhiteLabel::instance()->host(QStringLiteral("web")));
    // A host of "localhost:8443" gives localhost and 8443; without a port the second value is 443.
    m_targetHost = web.host();
    m_targetPort = quint16(web.port(443));
}

ProxyVerifier::ProxyVerifier(const QString &targetHost, quint16 targetPort, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_targetHost(targetHost)
    , m_targetPort(targetPort)
    , m_timeoutMs(timeoutMs > 0 ? timeoutMs : DefaultTimeoutMs)
    , m_timer(new QTimer(this))
{
    registerSocketState();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &ProxyVerifier::onTimeout);
}

ProxyVerifier::~ProxyVerifier()
{
    // The owner is going away: nobody is left to hear an answer.
    m_done = nullptr;
    dropSocket();
}

void ProxyVerifier::setHost(const QString &host)
{
    m_host = host;
}

void ProxyVerifier::setPort(int port)
{
    m_port = port;
}

void ProxyVerifier::setCredentials(const QString &user, const QString &password)
{
    m_user = user;
    m_password = password;
    m_authenticate = true;
}

void ProxyVerifier::start(Callback done)
{
    // The old callback must be served before m_done is overwritten, or its caller would never hear
    // back.
    if (m_done)
        answer(Error(Error::Cancelled, QStringLiteral("Proxy check replaced by a new one")));
    dropSocket();
    m_done = std::move(done);
    m_timedOut = false;

    if (m_host.trimmed().isEmpty() || m_port <= 0 || m_port > 65535) {
        // A zero timer puts this answer off to the event loop, after start() has returned.
        QTimer::singleShot(0, this,
            [this] { answer(Error(Error::UnkownError, QStringLiteral("Proxy host or port is not valid"))); });
        return;
    }

    QNetworkProxy proxy(QNetworkProxy::HttpProxy, m_host, quint16(m_port));
    if (m_authenticate) {
        proxy.setUser(m_user);
        proxy.setPassword(m_password);
    }
    m_socket = new QTcpSocket(this);
    m_socket->setProxy(proxy);
    connect(m_socket, &QAbstractSocket::stateChanged, this, &ProxyVerifier::onStateChanged);
    m_socket->connectToHost(m_targetHost, m_targetPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    m_timer->start(m_timeoutMs);
}

void ProxyVerifier::onStateChanged()
{
    if (!m_socket || sender() != m_socket)
        return;
    const QAbstractSocket::SocketState state = m_socket->state();
    if (state == QAbstractSocket::ConnectedState) {
        answer(Error());
    } else if (state == QAbstractSocket::UnconnectedState) {
        answer(Error(Error::UnkownError,
            m_timedOut ? QStringLiteral("No answer from the proxy within %1 ms").arg(m_timeoutMs)
                       : m_socket->errorString()));
    }
}

void ProxyVerifier::onTimeout()
{
    if (!m_done || !m_socket)
        return;
    // In every state, a host lookup that never ends included.
    m_timedOut = true;
    // abort() can bring the socket to UnconnectedState at once, so onStateChanged() may answer
    // during this call. That is why m_timedOut is set first, to give the timeout text, and m_done
    // is checked again afterwards.
    m_socket->abort();
    if (m_done)
        answer(Error(
            Error::UnkownError, QStringLiteral("No answer from the proxy within %1 ms").arg(m_timeoutMs)));
}

void ProxyVerifier::answer(const Error &error)
{
    m_timer->stop();
    // Emptied before the call, so the callback can start a new check without being called twice.
    Callback done = std::exchange(m_done, nullptr);
    if (m_socket) {
        // Cut first, so the closing socket's state changes don't come back as another result.
        disconnect(m_socket, nullptr, this, nullptr);
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->disconnectFromHost();
    }
    if (done)
        done(error);
}

void ProxyVerifier::dropSocket()
{
    if (!m_socket)
        return;
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    // Deferred because this can run inside the socket's own signal, when a callback calls start()
    // or release().
    m_socket->deleteLater();
    m_socket = nullptr;
}

void ProxyVerifier::release()
{
    if (m_done)
        answer(Error(Error::Cancelled, QStringLiteral("Proxy check released")));
    dropSocket();
}
