/*
 * Wraps each incoming connection in a plain or a TLS socket, depending on whether a certificate
 * chain is set, and passes it on through socketAccepted.
 */
#include "fakelistener.h"

#include <QSslSocket>

FakeListener::FakeListener(QObject *parent)
    : QTcpServer(parent)
{
}

void FakeListener::setIdentity(const QList<QSslCertificate> &chain, const QSslKey &key)
{
    m_chain = chain;
    m_key = key;
}

void FakeListener::incomingConnection(qintptr descriptor)
{
    if (m_chain.isEmpty()) {
        // Made without a parent, so whoever receives the signal takes over its lifetime.
        auto *socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        emit socketAccepted(socket);
        return;
    }
    auto *socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificateChain(m_chain);
    socket->setPrivateKey(m_key);
    socket->setProtocol(QSsl::TlsV1_2OrLater);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    // Sent before the handshake starts, so a directly connected receiver misses none of its
    // signals.
    emit socketAccepted(socket);
    socket->startServerEncryption();
}
