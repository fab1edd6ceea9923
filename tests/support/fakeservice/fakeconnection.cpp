/*
 * Serves HTTP/1.1 on one socket by running a state machine over a byte buffer. Incoming bytes pass
 * through readIncoming() to step(), which works until a request is complete; answer() then gets a
 * reply from the dispatcher, prepare() cuts it into pieces and writeNext() sends them, perhaps
 * spread over timers. While a reply is under way, new bytes only pile up in the buffer, so replies
 * leave in request order. Code that ends the connection sets m_state to Closed before it shuts the
 * socket, because the disconnected signal can arrive inside that call.
 */
#include "fakeconnection.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// Bounds how far the buffer may grow without the blank line that ends a head, and how much
// offerUpgrade() peeks at. A head already complete in the buffer is not measured.
const int MaxHeadBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 416:
        return "Range Not Satisfiable";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The one range of "bytes=a-b", "bytes=a-" or "bytes=-n" within size;
// false when the header is not of that form or cannot be satisfied.
bool parseRange(const QByteArray &value, qint64 size, qint64 *first, qint64 *last)
{
    static const QRegularExpression form(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(value.trimmed()));
    if (!match.hasMatch() || (match.capturedRef(1).isEmpty() && match.capturedRef(2).isEmpty()))
        return false;
    // With no first number, the second counts from the end: for 100 bytes, "bytes=-10" gives 90 to
    // 99 and "bytes=-500" is clamped to 0 to 99.
    if (match.capturedRef(1).isEmpty()) {
        const qint64 suffix = match.capturedRef(2).toLongLong();
        if (suffix <= 0 || size == 0)
            return false;
        *first = qMax<qint64>(0, size - suffix);
        *last = size - 1;
        return true;
    }
    *first = match.capturedRef(1).toLongLong();
    *last = match.capturedRef(2).isEmpty() ? size - 1 : qMin(match.capturedRef(2).toLongLong(), size - 1);
    // For 100 bytes, "bytes=90-500" was clamped to 90 to 99 and passes, while "bytes=100-" fails
    // because the last byte is 99.
    return *first < size && *first <= *last;
}

} // namespace

FakeConnection::FakeConnection(
    QTcpSocket *socket, int serial, Dispatcher dispatcher, BodyWatch watch, QObject *parent, Upgrade upgrade)
    : QObject(parent)
    , m_socket(socket)
    , m_serial(serial)
    , m_dispatcher(std::move(dispatcher))
    , m_watch(std::move(watch))
    , m_upgrade(std::move(upgrade))
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &FakeConnection::readIncoming);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        // Must run before m_state changes, since it acts only in ReadingBody.
        takePartialBody();
        m_state = State::Closed;
        emit closed();
    });
}

void FakeConnection::takePartialBody()
{
    if (m_state != State::ReadingBody)
        return;
    // What the socket still holds arrived before the connection ended.
    m_buffer.append(m_socket->readAll());
    // Bytes beyond the announced length are not part of this body, so they are dropped with the
    // buffer.
    const qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
    m_request.body.append(m_buffer.left(int(take)));
    m_buffer.clear();
    // Closed is set before the callback, so a callback that calls close() does not report the same
    // cut twice.
    m_state = State::Closed;
    bodyEndedEarly();
}

void FakeConnection::bodyEndedEarly()
{
    if (m_watch.cut)
        m_watch.cut(m_request);
}

FakeConnection::~FakeConnection() = default;

void FakeConnection::close()
{
    // abort() discards what the socket still holds, so the partial body is collected first.
    takePartialBody();
    m_state = State::Closed;
    if (m_socket)
        m_socket->abort();
}

void FakeConnection::readIncoming()
{
    if (m_upgrade && offerUpgrade())
        return;
    m_buffer.append(m_socket->readAll());
    // One read may hold several requests. The loop stops at Answering, so a delayed or stalled
    // reply holds back those behind it until endReply() starts parsing again.
    while (m_state != State::Answering && m_state != State::Closed && step()) { }
}

bool FakeConnection::offerUpgrade()
{
    // Only the first head of a connection is looked at, and only peeked at:
    // the websocket server reads the handshake itself.
    const QByteArray start = m_socket->peek(MaxHeadBytes);
    const int end = start.indexOf("\r\n\r\n");
    // An incomplete head stays in the socket and is peeked at again on the next read. Once the
    // peek fills up without finding the end, ordinary parsing takes over.
    if (end < 0)
        return start.size() < MaxHeadBytes;
    Upgrade upgrade = std::move(m_upgrade);
    // A moved-from std::function has no specified content, so it is cleared explicitly; later
    // requests then skip this check.
    m_upgrade = nullptr;
    bool websocket = false;
    const QList<QByteArray> lines = start.left(end).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0 && lines.at(i).left(colon).trimmed().toLower() == "upgrade"
            && lines.at(i).mid(colon + 1).trimmed().toLower() == "websocket")
            websocket = true;
    }
    if (!websocket || !lines.first().startsWith("GET "))
        return false;
    // The signals are cut so that the socket's later disconnect does not reach this object, the
    // parent is cleared so that deleting this object leaves the socket alive, and m_socket is
    // emptied so that close() has nothing to abort.
    m_socket->disconnect(this);
    m_socket->setParent(nullptr);
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    m_state = State::Closed;
    upgrade(socket);
    emit closed();
    return true;
}

// One parsing step over the buffer; false when more bytes are needed.
bool FakeConnection::step()
{
    switch (m_state) {
    case State::ReadingHead: {
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > MaxHeadBytes)
                fail(431, "request head too large");
            return false;
        }
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        if (!parseHead(head))
            return false;
        // Chunked coding is checked first, so a Content-Length beside it is ignored. The limit and
        // arriving callbacks are not called for chunked bodies.
        const QByteArray coding = m_request.header("Transfer-Encoding").toLower();
        if (coding.contains("chunked")) {
            m_state = State::ReadingChunkSize;
            return true;
        }
        bool ok = true;
        const QByteArray length = m_request.header("Content-Length");
        m_remaining = length.isEmpty() ? 0 : length.trimmed().toLongLong(&ok);
        if (!ok || m_remaining < 0) {
            fail(400, "bad Content-Length");
            return false;
        }
        // Asked once per head, before any of the body is taken; a negative result means no limit.
        m_bodyLimit = m_watch.limit ? m_watch.limit(m_request) : -1;
        m_state = State::ReadingBody;
        return true;
    }
    case State::ReadingBody: {
        qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
        // With Content-Length 10, a limit of 4 and 6 bytes buffered, take becomes 4 and
        // m_remaining 6, so the connection is reset below. A limit equal to the length leaves
        // m_remaining at 0, and the request is answered normally.
        if (m_bodyLimit >= 0)
            take = qMin<qint64>(take, m_bodyLimit - m_request.body.size());
        m_request.body.append(m_buffer.left(int(take)));
        m_buffer.remove(0, int(take));
        m_remaining -= take;
        if (take > 0 && m_watch.arriving)
            m_watch.arriving(m_request, take);
        if (m_remaining > 0 && m_bodyLimit >= 0 && m_request.body.size() >= m_bodyLimit) {
            // A reset in the middle of the body.
            m_state = State::Closed;
            bodyEndedEarly();
            m_socket->abort();
            return false;
        }
        if (m_remaining > 0)
            return false;
        answer();
        return true;
    }
    case State::ReadingChunkSize: {
        const int end = m_buffer.indexOf("\r\n");
        if (end < 0)
            return false;
        bool ok = false;
        // Chunk extensions are ignored: "1a;x=y" is read as hexadecimal 1a, a chunk of 26 bytes.
        const QByteArray sizeText = m_buffer.left(end).split(';').first().trimmed();
        m_remaining = sizeText.toLongLong(&ok, 16);
        m_buffer.remove(0, end + 2);
        if (!ok || m_remaining < 0) {
            fail(400, "bad chunk size");
            return false;
        }
        m_state = m_remaining == 0 ? State::ReadingTrailer : State::ReadingChunk;
        return true;
    }
    case State::ReadingChunk: {
        // A chunk is taken only when whole, together with the two bytes of its line end, which are
        // dropped.
        if (m_buffer.size() < m_remaining + 2)
            return false;
        m_request.body.append(m_buffer.left(int(m_remaining)));
        m_buffer.remove(0, int(m_remaining) + 2);
        m_state = State::ReadingChunkSize;
        return true;
    }
    case State::ReadingTrailer: {
        const int end = m_buffer.indexOf("\r\n");
        if (end < 0)
            return false;
        m_buffer.remove(0, end + 2);
        // Trailer fields are discarded one line per step; the empty line completes the request.
        if (end == 0)
            answer();
        return true;
    }
    case State::Answering:
    case State::Closed:
        return false;
    }
    return false;
}

bool FakeConnection::parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        fail(400, "bad request line");
        return false;
    }
    m_request = FakeRequest();
    m_request.connection = m_serial;
    m_request.method = requestLine.at(0);
    m_request.target = requestLine.at(1);
    QByteArray target = m_request.target;
    if (target.startsWith("http://") || target.startsWith("https://"))
        target = QUrl::fromEncoded(target).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    // The split comes before percent-decoding, so "/a%3Fb?x=1" gives the path "/a?b" and the query
    // x=1.
    const int question = target.indexOf('?');
    m_request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
    if (question >= 0)
        m_request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0) {
            fail(400, "bad header line");
            return false;
        }
        m_request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    // HTTP/1.0 closes after the reply even if the client asked for keep-alive.
    m_closeAfter = m_request.header("Connection").toLower() == "close" || requestLine.at(2) == "HTTP/1.0";
    return true;
}

void FakeConnection::answer()
{
    // Set before the dispatcher runs, so bytes that arrive meanwhile are buffered and not parsed.
    m_state = State::Answering;
    FakeReply reply = m_dispatcher(m_request);
    if (reply.stall)
        return;
    prepare(reply);
    m_budget = reply.dropAfterBytes;
    m_interval = reply.chunkIntervalMs;
    m_closeAfter = m_closeAfter || reply.closeAfter;
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, &FakeConnection::writeNext);
    else
        writeNext();
}

// Turns the reply into the pieces to write: the head, then the body whole
// or in chunks.
void FakeConnection::prepare(FakeReply &reply)
{
    const bool head = m_request.method == "HEAD";
    QByteArray body = reply.body;
    if (reply.honourRange && reply.status == 200 && (m_request.method == "GET" || head)) {
        reply.header("Accept-Ranges", "bytes");
        const QByteArray range = m_request.header("Range");
        qint64 first = 0;
        qint64 last = 0;
        if (!range.isEmpty() && parseRange(range, body.size(), &first, &last)) {
            reply.status = 206;
            reply.header("Content-Range",
                QByteArray("bytes %1-%2/%3")
                    .replace("%1", QByteArray::number(first))
                    .replace("%2", QByteArray::number(last))
                    .replace("%3", QByteArray::number(body.size())));
            body = body.mid(int(first), int(last - first + 1));
        } else if (!range.isEmpty()) {
            // Malformed headers and lists of several ranges end here too, since parseRange()
            // accepts a single range only.
            reply.status = 416;
            reply.header("Content-Range", "bytes */" + QByteArray::number(body.size()));
            body.clear();
        }
    }

    QByteArray text
        = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    // A HEAD reply is not chunked, so it can announce the length of the body it leaves out.
    const bool chunked = reply.chunkSize > 0 && !head;
    for (const auto &header : qAsConst(reply.headers))
        text += header.first + ": " + header.second + "\r\n";
    if (chunked)
        text += "Transfer-Encoding: chunked\r\n";
    else if (reply.headerValue("Content-Length").isEmpty())
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    text += m_closeAfter || reply.closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    text += "\r\n";

    QList<QByteArray> &pieces = m_pieces;
    pieces.clear();
    if (head) {
        pieces.append(text);
        return;
    }
    if (!chunked) {
        pieces.append(text + body);
        return;
    }
    pieces.append(text);
    // A body of 25 bytes with chunkSize 10 gives chunks sized "a", "a" and "5"; with the head and
    // the closing zero chunk that makes five pieces.
    for (int at = 0; at < body.size(); at += reply.chunkSize) {
        const QByteArray piece = body.mid(at, reply.chunkSize);
        pieces.append(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    }
    pieces.append("0\r\n\r\n");
}

void FakeConnection::writeNext()
{
    // A timer may fire after the connection has closed, and then nothing may be written.
    if (m_state != State::Answering)
        return;
    while (!m_pieces.isEmpty()) {
        QByteArray piece = m_pieces.takeFirst();
        // With a budget of 50, a first piece of 30 bytes leaves 20, and a next piece of 25 is cut
        // to 20. A budget equal to the whole reply still closes the connection, and 0 sends
        // nothing.
        if (m_budget >= 0 && piece.size() >= m_budget) {
            m_socket->write(piece.left(int(m_budget)));
            m_state = State::Closed;
            // Unlike abort(), this sends the pending bytes first, so the budgeted part can still
            // reach the peer.
            m_socket->disconnectFromHost();
            return;
        }
        if (m_budget >= 0)
            m_budget -= piece.size();
        m_socket->write(piece);
        if (m_interval > 0 && !m_pieces.isEmpty()) {
            QTimer::singleShot(m_interval, this, &FakeConnection::writeNext);
            return;
        }
    }
    endReply();
}

void FakeConnection::endReply()
{
    if (m_closeAfter) {
        m_state = State::Closed;
        m_socket->disconnectFromHost();
        return;
    }
    // When step() led here directly, its loop simply goes on. After a timer no loop is running, so
    // the zero timer below resumes parsing; otherwise buffered requests would wait for new bytes.
    m_state = State::ReadingHead;
    m_request = FakeRequest();
    // Requests pipelined behind this one are already in the buffer.
    if (!m_buffer.isEmpty())
        QTimer::singleShot(0, this, &FakeConnection::readIncoming);
}

void FakeConnection::fail(int status, const QByteArray &message)
{
    // Bypasses the dispatcher and m_pieces, so a drop, delay or stall does not apply to these
    // errors.
    m_state = State::Closed;
    m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(message.size()) + "\r\n\r\n" + message);
    m_socket->disconnectFromHost();
}
