#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

class QTcpSocket;

// Accepts connections and hands each socket on, encrypted when a server
// identity is set.
class FakeListener : public QTcpServer
{
    Q_OBJECT

public:
    explicit FakeListener(QObject *parent = nullptr);
    // An empty chain means plain TCP.
    void setIdentity(const QList<QSslCertificate> &chain, const QSslKey &key);

signals:
    void socketAccepted(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
};
