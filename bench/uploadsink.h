#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

class QSslSocket;

// A minimal HTTPS server for the upload benchmark: keep-alive connections,
// every POST body counted and dropped as it arrives, so a gigabyte never
// sits in memory. The allocate request is answered 202 with an upload URL
// on this server; every other POST with 200. With quickAck the sink
// acknowledges every segment at once: Qt's client sends a request's head and
// body in separate segments with Nagle on, so against a delayed ACK each
// request waits about 40 ms for nothing.
class UploadSink : public QTcpServer
{
    Q_OBJECT

public:
    UploadSink(QList<QSslCertificate> chain, QSslKey key, bool quickAck);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void receive(QSslSocket *socket);
    void answer(QSslSocket *socket, const QByteArray &path);

    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    bool m_quickAck = false;
    int m_uploads = 0;
};
