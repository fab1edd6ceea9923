/*
 * Answers one request per TLS connection and then closes it: a POST has its body counted and
 * dropped, anything else gets a generated body of the size set in the constructor. readyRead
 * drives receive, which collects the head and then leads to answerUpload or serve. For a download,
 * pump refills the socket each time encrypted bytes have gone out. The progress of a connection is
 * kept in properties on its socket, so connections do not disturb each other.
 */
#include "streamserver.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>

namespace {
constexpr int BlockSize = 1 << 20;
// pump adds whole blocks while less than this is waiting, so up to just under 5 MiB can be queued.
constexpr qint64 HighWater = 4 << 20;
} // namespace

StreamServer::StreamServer(qint64 bodySize, QList<QSslCertificate> chain, QSslKey key)
    : m_size(bodySize)
    , m_chain(std::move(chain))
    , m_key(std::move(key))
{
}

QByteArray StreamServer::block()
{
    static const QByteArray data = [] {
        QByteArray b(BlockSize, Qt::Uninitialized);
        QRandomGenerator generator(42);
        generator.fillRange(reinterpret_cast<quint32 *>(b.data()), BlockSize / 4);
        return b;
    }();
    return data;
}

// Must cut the data as pump does: 2.5 MiB is two whole blocks and the first half of a third.
QByteArray StreamServer::md5Of(qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    const QByteArray b = block();
    for (qint64 done = 0; done < size; done += BlockSize)
        hash.addData(b.constData(), int(qMin<qint64>(BlockSize, size - done)));
    return hash.result().toHex();
}

void StreamServer::incomingConnection(qintptr handle)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    socket->setLocalCertificateChain(m_chain);
    socket->setPrivateKey(m_key);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { receive(socket); });
    socket->startServerEncryption();
}

void StreamServer::receive(QSslSocket *socket)
{
    if (socket->property("upload").toBool()) {
        const qint64 got = socket->property("got").toLongLong() + socket->readAll().size();
        socket->setProperty("got", got);
        if (got >= socket->property("length").toLongLong())
            answerUpload(socket);
        return;
    }
    QByteArray head = socket->property("head").toByteArray();
    // The head was complete before, so a reply is under way; further input is dropped and cannot
    // start a second one.
    if (head.contains("\r\n\r\n")) {
        socket->readAll();
        return;
    }
    head += socket->readAll();
    socket->setProperty("head", head);
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    if (!head.startsWith("POST")) {
        serve(socket);
        return;
    }
    // An upload: its body is counted and dropped.
    qint64 length = 0;
    // Without this header length stays 0 and the upload is answered at once.
    for (const QByteArray &line : head.left(end).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    socket->setProperty("upload", true);
    socket->setProperty("length", length);
    // Body bytes that came with the head count too: 100 bytes read with the blank line at 80 leave
    // 16.
    socket->setProperty("got", qint64(head.size() - end - 4));
    if (head.size() - end - 4 >= length)
        answerUpload(socket);
}

void StreamServer::answerUpload(QSslSocket *socket)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void StreamServer::serve(QSslSocket *socket)
{
    const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + QByteArray::number(m_size) + "\r\nConnection: close\r\n\r\n";
    socket->write(reply);
    socket->setProperty("sent", qint64(0));
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { pump(socket); });
    pump(socket);
}

void StreamServer::pump(QSslSocket *socket)
{
    qint64 sent = socket->property("sent").toLongLong();
    const QByteArray b = block();
    while (sent < m_size && socket->encryptedBytesToWrite() + socket->bytesToWrite() < HighWater) {
        const qint64 n = qMin<qint64>(BlockSize, m_size - sent);
        socket->write(b.constData(), n);
        sent += n;
    }
    socket->setProperty("sent", sent);
    // Both the plain and the encrypted buffer must be empty before closing.
    if (sent >= m_size && socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0)
        socket->disconnectFromHost();
}
