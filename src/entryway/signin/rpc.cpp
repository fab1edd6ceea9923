/*
 * Holds the client end of the local link to the main program. connect() opens the socket, sends
 * the secret as the first message and starts a timer that the first message received stops.
 * Incoming bytes pass through m_reader to the handler, and send() writes through m_writer. A
 * non-null m_socket marks a live link, which ends with either timed_out or disconnected, not both.
 */
#include "rpc.h"

#include "link/messages.h"
#include "link/messagetype.h"
#include "link/writer.h"

#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

namespace entryway {

rpc::rpc(int port, QByteArray secret)
    : m_port(port)
    , m_secret(std::move(secret))
{
}

rpc::~rpc()
{
    if (m_socket) {
        // Detached first, because abort() would otherwise run on_disconnected() and emit from an
        // object being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

bool rpc::connect(handler fn)
{
    qDebug("ipc::connecting on %d", m_port);
    auto *socket = new QTcpSocket;
    socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
    // Blocks the calling thread for up to ConnectMs. On failure no member has changed, so
    // connect() may be tried again.
    if (!socket->waitForConnected(ConnectMs)) {
        qDebug("ipc::error could not connect %s", qPrintable(socket->errorString()));
        delete socket;
        return false;
    }
    qDebug("ipc::connected to server");
    m_socket = socket;
    m_handler = std::move(fn);
    m_writer = std::make_shared<login_ipc::writer>(socket);
    QObject::connect(socket, &QTcpSocket::readyRead, this, &rpc::read_available);
    QObject::connect(socket, &QTcpSocket::disconnected, this, &rpc::on_disconnected);
    m_writer->write(login_ipc::link_hello,
        login_ipc::to_payload(QJsonObject { { QStringLiteral("secret"), QString::fromLatin1(m_secret) } }));
    // Overwrites the bytes but keeps their number, so connecting again after a success would send
    // zeros.
    m_secret.fill('\0');
    m_answerTimer = new QTimer(this);
    m_answerTimer->setSingleShot(true);
    QObject::connect(m_answerTimer, &QTimer::timeout, this, &rpc::no_answer);
    m_answerTimer->start(m_answerMs);
    return true;
}

bool rpc::send(qint64 type, const QByteArray &payload)
{
    if (!m_socket) {
        qWarning("ipc::error write with no active socket");
        return false;
    }
    m_writer->write(type, payload);
    return true;
}

void rpc::read_available()
{
    // Tested on each round because the handler's work may end the link and clear m_socket.
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->readAll();
        const bool ok = m_reader.read(bytes, [this](login_ipc::message_type type, const QByteArray &payload) {
            if (m_answerTimer)
                m_answerTimer->stop();
            if (m_handler)
                m_handler(type, payload);
        });
        if (!ok) {
            qWarning("ipc::error frame refused, closing the link");
            // abort() triggers on_disconnected(), so a refused frame reaches the owner as
            // disconnected().
            if (m_socket)
                m_socket->abort();
            return;
        }
    }
}

void rpc::no_answer()
{
    if (!m_socket)
        return;
    qWarning("ipc::error the main program sent nothing within %d ms, closing the link", m_answerMs);
    // Keeps on_disconnected() from running during abort(), so only timed_out() is emitted.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    m_writer.reset();
    emit timed_out();
}

void rpc::on_disconnected()
{
    qDebug("ipc::disconnected");
    if (!m_socket)
        return;
    if (m_answerTimer)
        m_answerTimer->stop();
    // The socket is still emitting the signal that led here, so it must not be deleted at once.
    m_socket->deleteLater();
    m_socket = nullptr;
    m_writer.reset();
    emit disconnected();
}

} // namespace entryway
