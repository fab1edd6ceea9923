/*
 * Accepts browser connections on the loopback interface, collects each request head up to its
 * blank line, and checks it before answering with a page. serve() registers a socket in m_clients,
 * read_client() fills its buffer there and removes it once the head is complete, and answer_head()
 * parses, filters and replies. An entry in m_clients therefore means a connection still waiting
 * for its head. For a sign-in, call start() once, then expect() with the state; later sign-ins
 * need both resume() and a new expect().
 */
#include "httpserver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace hauth {

namespace {

const char FaviconPath[] = "/favicon.ico";

bool isMethod(const QByteArray &m)
{
    return m == "HEAD" || m == "GET" || m == "PUT" || m == "POST" || m == "DELETE";
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// What parse() extracts from a head. The host is trimmed and lower-cased, so it can be compared
// directly.
struct httpserver::Head
{
    QByteArray method;
    QUrl url;
    QByteArray host;
};

httpserver::httpserver(QObject *parent)
    : QObject(parent)
{
}

httpserver::~httpserver() = default;

bool httpserver::start(const QString &path)
{
    if (m_started)
        return false;
    // Set before listening is tried, so a failed start cannot be repeated on this object.
    m_started = true;
    m_path = path;
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &httpserver::serve);
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        qDebug("%s Could not start %s", Q_FUNC_INFO, qPrintable(m_server->errorString()));
        m_server->deleteLater();
        // With no server and m_port still -1, is_listening() reports false and resume() refuses
        // instead of following a null pointer.
        m_server = nullptr;
        return false;
    }
    m_port = m_server->serverPort();
    qDebug("%s %s %d", Q_FUNC_INFO, qPrintable(m_server->serverAddress().toString()), m_port);
    return true;
}

bool httpserver::resume()
{
    if (!m_started || m_port < 0)
        return false;
    if (m_server->isListening())
        return true;
    // The same port keeps redirect addresses already handed out valid.
    if (!m_server->listen(QHostAddress::LocalHost, quint16(m_port))
        && !m_server->listen(QHostAddress::LocalHost, 0)) {
        qWarning("callback server cannot listen again: %s", qPrintable(m_server->errorString()));
        return false;
    }
    // This differs from the earlier port when the second attempt was needed, so build a new
    // redirect address from port() only after resuming.
    m_port = m_server->serverPort();
    return true;
}

bool httpserver::is_listening() const
{
    return m_server && m_server->isListening();
}

// The accepted callback clears this value and resume() does not restore it, so it has to be set
// for each sign-in.
void httpserver::expect(const QString &state)
{
    m_expected = state;
}

void httpserver::close_listener()
{
    // Only stops new connections. Sockets already accepted stay open and are still answered.
    if (m_server)
        m_server->close();
}

void httpserver::serve()
{
    // One signal can stand for several waiting connections, so the queue is drained.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // Counts only connections whose head is still incomplete: with 16 of those, the 17th is
        // cut off, while answered ones no longer take a place.
        if (m_clients.size() >= MaxClients) {
            qWarning("too many open callback connections");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        qDebug("%s CONNECTION FROM %s %d", Q_FUNC_INFO, qPrintable(socket->peerAddress().toString()),
            int(socket->peerPort()));
        m_clients.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_clients.remove(socket);
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_client(socket); });
        // A browser sends its head at once; a peer that idles is dropped.
        QTimer::singleShot(m_idleMs, socket, [this, socket] {
            // The time runs from the connection and is not extended by arriving data, so a slow
            // trickle is cut off too. An answered socket has left m_clients and may finish sending
            // its page. The socket is the timer's context, so the timer cannot fire after its
            // deletion.
            if (m_clients.contains(socket)) {
                qWarning("callback connection idle, closed");
                m_clients.remove(socket);
                socket->abort();
            }
        });
    }
}

void httpserver::read_client(QTcpSocket *socket)
{
    auto it = m_clients.find(socket);
    if (it == m_clients.end()) {
        socket->readAll(); // answered already: the rest is not looked at
        return;
    }
    // The buffer never exceeds 8196 bytes, room for a head of 8192 and its blank line. With 8000
    // bytes held, at most 196 more are read.
    it->append(socket->read(MaxHeadBytes + 4 - it->size()));
    const int end = it->indexOf("\r\n\r\n");
    if (end < 0) {
        if (it->size() > MaxHeadBytes) {
            qWarning("Invalid Header: request head too large");
            m_clients.remove(socket);
            socket->abort();
        }
        return;
    }
    // Keeps the last header's line end, so that every header line still ends in "\r\n" for
    // parse(). The copy must be made before the entry is removed, since that invalidates the
    // iterator.
    const QByteArray head = it->left(end + 2);
    m_clients.remove(socket);
    answer_head(socket, head);
}

bool httpserver::parse(const QByteArray &head, Head *out, QString *why) const
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        // Splitting "GET / HTTP/1.1\r\nHost: x\r\n" leaves an empty last piece, the only one
        // allowed to lack "\r". A bare line feed inside the head is refused.
        if (!line.endsWith('\r') && &line != &lines.last()) {
            *why = QStringLiteral("Invalid Header");
            return false;
        }
        line.chop(line.endsWith('\r') ? 1 : 0);
    }
    if (lines.last().isEmpty())
        lines.removeLast();
    const QList<QByteArray> parts = lines.value(0).split(' ');
    out->method = parts.value(0);
    if (!isMethod(out->method)) {
        *why = QStringLiteral("Invalid Method");
        return false;
    }
    const QByteArray target = parts.value(1);
    if (parts.size() < 2 || !target.startsWith('/')) {
        *why = QStringLiteral("Invalid URL");
        return false;
    }
    out->url = QUrl(
        QStringLiteral("http://localhost:%1").arg(m_port) + QString::fromUtf8(target), QUrl::TolerantMode);
    if (!out->url.isValid()) {
        *why = QStringLiteral("Invalid URL");
        return false;
    }
    const QByteArray version = parts.value(2);
    // Exactly three parts are required, and the version must end in digit, character, digit, as
    // "HTTP/1.1" does. The length test keeps at() within range.
    if (parts.size() != 3 || version.size() < 3 || !isDigit(version.at(version.size() - 3))
        || !isDigit(version.at(version.size() - 1))) {
        *why = QStringLiteral("Invalid Status");
        return false;
    }
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon < 0) {
            *why = QStringLiteral("Invalid Header");
            return false;
        }
        // Header names are compared without regard to case, and a repeated Host overwrites the
        // earlier one.
        if (lines.at(i).left(colon).trimmed().toLower() == "host")
            out->host = lines.at(i).mid(colon + 1).trimmed().toLower();
    }
    // A loopback name the browser was sent to; anything else is a page of
    // another site reaching the port through a rebound name.
    const QByteArray portText = ':' + QByteArray::number(m_port);
    if (out->host != "localhost" + portText && out->host != "127.0.0.1" + portText) {
        *why = QStringLiteral("Invalid Host");
        return false;
    }
    return true;
}

void httpserver::answer_head(QTcpSocket *socket, const QByteArray &head)
{
    Head parsed;
    QString why;
    // A malformed head is closed without any page, and the expected state stays in force.
    if (!parse(head, &parsed, &why)) {
        qWarning("%s", qPrintable(why));
        socket->disconnectFromHost();
        return;
    }
    const QString path = parsed.url.path(QUrl::FullyDecoded);
    if (path == QLatin1String(FaviconPath)) {
        // Browsers ask for the icon on their own, so it is answered without a state and does not
        // use up the sign-in.
        reply(socket, "200 OK", m_page.isEmpty() ? default_page(QString()) : m_page);
        return;
    }
    if (path != m_path) {
        qWarning("invalid callback [%s]", qPrintable(path));
        reply(socket, "404 Not Found", default_page(QStringLiteral("Not found.")));
        return;
    }
    QVariantMap params;
    const auto items = QUrlQuery(parsed.url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items)
        params.insert(item.first, item.second);
    // The empty test is needed because a request without a state yields an empty string, which
    // would equal an empty expectation.
    if (m_expected.isEmpty() || params.value(QStringLiteral("state")).toString() != m_expected) {
        // Not the sign-in this program started: a stale tab or a forged request.
        qWarning("callback with an unexpected state refused");
        reply(socket, "400 Bad Request",
            default_page(QStringLiteral("This sign-in was not started here. Start it again from the "
                                        "setup window.")));
        return;
    }
    // State and listener are closed before the signal goes out, so a directly connected slot may
    // call expect() and resume() without having it undone here. A second callback on an already
    // open socket now fails the state test.
    m_expected.clear();
    close_listener();
    reply(socket, "200 OK",
        m_page.isEmpty() ? default_page(QStringLiteral("Callback received. Feel free to close this page."))
                         : m_page);
    emit request(QStringLiteral("GET"), path, params);
}

QByteArray httpserver::default_page(const QString &text) const
{
    // Escaping keeps the name and the text from being read as markup.
    return "<html><head><title>" + QCoreApplication::applicationName().toHtmlEscaped().toUtf8()
        + "</title></head><body>" + text.toHtmlEscaped().toUtf8() + "</body></html>";
}

void httpserver::reply(QTcpSocket *socket, const QByteArray &status, const QByteArray &body)
{
    // The length is that of the UTF-8 bytes, not of the characters.
    socket->write("HTTP/1.0 " + status + " \r\nContent-Type: text/html; charset=\"utf-8\"\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Unlike abort(), this sends what is still buffered before closing.
    socket->disconnectFromHost();
}

QByteArray login_success_page()
{
    // Styles are inline and nothing else is referenced, so the page displays even though the
    // listener has closed.
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Login successful</title><style>"
        "body{font-family:'Helvetica Neue',Helvetica,Arial,sans-serif;font-size:16px;"
        "line-height:1.42857143;color:#333;font-weight:300}"
        "h2{font-weight:300;font-style:normal;font-size:2rem;text-align:center;margin:0}"
        "p{font-size:1.5rem;opacity:.5;margin-top:.4375rem;margin-bottom:3.125rem}"
        "section{margin-left:auto;margin-right:auto;padding-left:15px;padding-right:15px;"
        "text-align:center;margin-top:5rem;margin-bottom:4.625rem}"
        "</style></head><body><section><h2>Login successful</h2>"
        "<p>You can close this window now.</p></section></body></html>");
}

} // namespace hauth
