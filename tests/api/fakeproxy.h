/*
 * Plays a proxy so that a test can watch how a client asks for a tunnel. Each accepted socket
 * feeds onData, which gathers bytes per socket until a request head is complete, records it and
 * lets answer() reply as the current mode says. The mode is read when a head is complete, so
 * setMode takes effect with the next head, even on a connection already open. The owning thread
 * must run its event loop for anything to be accepted or answered.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// A small HTTP proxy on 127.0.0.1 that answers CONNECT as scripted and
// records each request head. Nothing is tunnelled.
class FakeProxy
{
public:
    enum class Mode {
        Accept, // 200 Connection established
        Refuse, // 403
        RequireAuth, // 407 unless the Basic credentials match
        Silent, // accepts TCP and never answers
    };

    FakeProxy()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // With no port given the system picks a free one, so port() is useful only after this has
    // returned true.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    void setMode(Mode mode) { m_mode = mode; }
    void setCredentials(const QByteArray &user, const QByteArray &password)
    {
        // User "u" with password "p" gives "Basic dTpw", the Base64 form of "u:p".
        m_expectedAuth = "Basic " + (user + ':' + password).toBase64();
    }
    // Request heads received, in order.
    QList<QByteArray> heads() const { return m_heads; }
    void clear() { m_heads.clear(); }

private:
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        int end;
        // TCP may split a head over several reads or join two in one, so whatever follows the last
        // blank line stays buffered for the next call.
        while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            m_heads.append(head);
            answer(socket, head);
        }
    }

    void answer(QTcpSocket *socket, const QByteArray &head)
    {
        switch (m_mode) {
        case Mode::Silent:
            return;
        case Mode::Refuse:
            socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        case Mode::RequireAuth:
            // onData cuts the head before its final blank line, so a header in last place has no
            // line end after it and needs the second test.
            if (!head.contains("Proxy-Authorization: " + m_expectedAuth + "\r\n")
                && !head.endsWith("Proxy-Authorization: " + m_expectedAuth)) {
                socket->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"fake\"\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            break;
        case Mode::Accept:
            break;
        }
        socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
    }

    QTcpServer m_server;
    Mode m_mode = Mode::Accept;
    QByteArray m_expectedAuth;
    QList<QByteArray> m_heads;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
