/*
 * Accepts TLS connections and parses just enough HTTP to know where each request ends. The state
 * of a connection is a heap-allocated Incoming, attached to the socket as a property and freed on
 * disconnect. Each readyRead runs receive, which alternates between collecting a head and counting
 * down body bytes, and calls answer when the count reaches zero.
 */
#include "uploadsink.h"

#include <QSslSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

struct Incoming
{
    QByteArray head;
    QByteArray path;
    qint64 remaining = -1; // body bytes still due; -1 while reading the head
};

} // namespace

// Lets a QVariant carry the raw pointer in a socket property. The variant does not own the object,
// so the disconnected handler deletes it.
Q_DECLARE_METATYPE(Incoming *)

UploadSink::UploadSink(QList<QSslCertificate> chain, QSslKey key, bool quickAck)
    : m_chain(std::move(chain))
    , m_key(std::move(key))
    , m_quickAck(quickAck)
{
}

void UploadSink::incomingConnection(qintptr handle)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setLocalCertificateChain(m_chain);
    socket->setPrivateKey(m_key);
    auto *state = new Incoming;
    socket->setProperty("state", QVariant::fromValue(state));
    connect(socket, &QSslSocket::disconnected, socket, [socket, state] {
        delete state;
        socket->deleteLater();
    });
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { receive(socket); });
    socket->startServerEncryption();
}

void UploadSink::receive(QSslSocket *socket)
{
    if (m_quickAck) {
        // Linux leaves quick-ACK mode on its own; set it again after each read.
        const int on = 1;
        setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    auto *state = socket->property("state").value<Incoming *>();
    QByteArray data = socket->readAll();
    // One read can hold the end of one request and the start of the next, so the loop runs until
    // the data is used up.
    while (!data.isEmpty()) {
        if (state->remaining < 0) {
            // The blank line that ends the head can itself be split between two reads, so the head
            // is collected and searched as a whole.
            state->head += data;
            data.clear();
            const int end = state->head.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            data = state->head.mid(end + 4);
            const QByteArray head = state->head.left(end);
            state->head.clear();
            state->path = head.left(head.indexOf('\n')).split(' ').value(1);
            // A head without a Content-Length counts as having no body and is answered in this
            // same pass, even when no data follows it.
            state->remaining = 0;
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    state->remaining = line.mid(15).trimmed().toLongLong();
            }
        }
        // With 1,000 bytes due and 1,500 in hand, 1,000 are dropped and the other 500 are read as
        // the next request's head.
        const qint64 take = qMin<qint64>(state->remaining, data.size());
        state->remaining -= take;
        data.remove(0, int(take));
        if (state->remaining == 0) {
            state->remaining = -1;
            answer(socket, state->path);
        }
    }
}

// The exact Content-Length lets the client find the end of a reply on a connection that stays
// open. Each allocate request raises m_uploads, so the first URL ends in /files/v1/upload/1 and
// the next in /2.
void UploadSink::answer(QSslSocket *socket, const QByteArray &path)
{
    QByteArray body = "{}";
    QByteArray status = "200 OK";
    if (path.endsWith("/files/v1/allocate")) {
        status = "202 Accepted";
        body = "{\"upload_url\":\"https://localhost:" + QByteArray::number(serverPort()) + "/files/v1/upload/"
            + QByteArray::number(++m_uploads) + "\",\"resume_pos\":0}";
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
}
