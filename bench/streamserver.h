#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

class QSslSocket;

// A minimal HTTPS server for the transfer benchmarks: every GET is answered
// with a generated body of the configured size, streamed as the socket
// drains, so a gigabyte never sits in memory; a POST body is counted and
// dropped. One request per connection.
class StreamServer : public QTcpServer
{
    Q_OBJECT

public:
    StreamServer(qint64 bodySize, QList<QSslCertificate> chain, QSslKey key);

    // The repeating block the body is made of.
    static QByteArray block();
    static QByteArray md5Of(qint64 size);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void receive(QSslSocket *socket);
    void answerUpload(QSslSocket *socket);
    void serve(QSslSocket *socket);
    void pump(QSslSocket *socket);

    qint64 m_size;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
};
