#pragma once

#include "exceptionhandler.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <memory>

class Exception;
class QTcpSocket;

// Takes network-down exceptions and probes the service's web front end until
// it answers, then reports the cause resolved.
//
//   idle --handle--> probing --answer--> resolved --delay--> idle (outcome 0)
//                      ^  |
//                      |  '--no answer / timeout--> waiting --retry delay--+
//                      +---------------------------------------------------+
//
// One probe at a time, each bounded by a timeout, so a black-holed address
// never piles up probes.
class NetworkDownExceptionHandler : public ExceptionHandler
{
    Q_OBJECT
public:
    enum class State { Idle, Probing, Waiting, Resolved };

    explicit NetworkDownExceptionHandler(QObject *parent = nullptr);
    ~NetworkDownExceptionHandler() override;

    // The probed host and port (the brand's web host on port 80 by default).
    void setTarget(const QString &host, quint16 port);
    // Retry after a failed probe, delay before reporting, time limit of one probe.
    void setIntervals(int retryMs, int resolvedDelayMs, int timeoutMs);

    bool canHandle(Exception *exception) override;
    void handle(Exception *exception) override;
    bool isHandling(int type) override;

    State state() const { return m_state; }
    int probes() const { return m_probes; }

private:
    void startProbe();
    void probeDone(bool ok, const QString &error);

    State m_state = State::Idle;
    std::unique_ptr<Exception> m_current;
    QString m_host;
    quint16 m_port = 80;
    int m_retryMs = 5000;
    int m_resolvedDelayMs = 5000;
    int m_timeoutMs = 10000;
    int m_probes = 0;
    int m_cycle = 0;
    QTcpSocket *m_socket = nullptr;
    QTimer m_timeout;
    QTimer m_next;
    QElapsedTimer m_clock;
};
