#pragma once

#include "error.h"

#include <QObject>
#include <QString>
#include <functional>

class QTcpSocket;
class QTimer;

// Checks manual proxy settings before they are applied: opens a TCP
// connection through the HTTP proxy to the service's web host and answers,
// once per check, whether the tunnel was established. Nothing is sent over it.
//
//   idle --start()--> checking --connected / refused / timeout--> answered (idle)
//                        |
//                        +--start() again or release(): the open check answers Cancelled
class ProxyVerifier : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(Error)>;

    static constexpr int DefaultTimeoutMs = 10000;

    // Probes the brand's "web" host on port 443 (or the port the host names).
    explicit ProxyVerifier(QObject *parent = nullptr);
    ProxyVerifier(const QString &targetHost, quint16 targetPort, int timeoutMs, QObject *parent = nullptr);
    ~ProxyVerifier() override;

    void setHost(const QString &host);
    void setPort(int port);
    void setCredentials(const QString &user, const QString &password);

    // done gets an empty Error once the tunnel stands, else UnkownError with
    // the reason. It is always called exactly once, never from within start().
    void start(Callback done);
    // Drops the probe socket; a check still open answers Cancelled. Destroying
    // the verifier drops it without an answer.
    void release();

private:
    void onStateChanged();
    void onTimeout();
    void answer(const Error &error);
    void dropSocket();

    QString m_host;
    int m_port = 0;
    bool m_authenticate = false;
    QString m_user;
    QString m_password;
    QString m_targetHost;
    quint16 m_targetPort = 443;
    int m_timeoutMs = DefaultTimeoutMs;

    QTcpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    Callback m_done;
    bool m_timedOut = false;
};
