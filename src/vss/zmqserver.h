#pragma once

#include "snapshotprovider.h"
#include "vss/channelkeys.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <zmq.hpp>

#include <memory>
#include <vector>

class HarvoVssRequest;
class QTimer;

// The service's end of the shadow-copy channel: a ROUTER socket on the first
// free port from the start port, polled from the main thread, running one
// work request at a time on its worker thread.
//
//   Initialised --startServer--> Listening --stopServer--> Stopping --tick--> Stopped
//        |  ^                                                                   |
//        |  +---- bind failed: socketInUse, next port            startServer ---+
//        +-- no port left --> Failed
//
// Only a client holding the user's channel keys gets through the handshake;
// a bind failure leaves startServer as an exception that the application
// turns into socketInUse.
class ZmqServer : public QObject
{
    Q_OBJECT
public:
    enum State { Initialised = 1, Listening = 2, Failed = 3, Stopping = 4, Stopped = 5 };
    Q_ENUM(State)

    ZmqServer(int startPort, int portBound, const HVss::ChannelKeys &keys, QObject *parent = nullptr);
    ~ZmqServer() override;

    State state() const { return m_state; }
    int currentPort() const { return m_currentPort; }
    int errorCode() const { return m_errorCode; }
    QString errorMessage() const { return m_errorMessage; }

    // Tests hand in snapshot providers that fail or stall on demand.
    void setProviderFactory(SnapshotProviderFactory factory) { m_providerFactory = std::move(factory); }
    // More waiting requests than this are refused at once.
    static constexpr int maxWaiting = 64;

public slots:
    void startServer();
    void stopServer();

private slots:
    void vssRequestFinished();
    void socketInUse();
    void pollSockets();

private:
    void openSocket();
    void answerAuthentication();
    void handleFrame(const QByteArray &identity, const QString &peer, const QByteArray &frame);
    bool sendReply(const QByteArray &identity, const QString &body, const QString &peer);
    void startWork(std::unique_ptr<HarvoVssRequest> request);

    int m_currentPort;
    int m_portBound;
    int m_startPort;
    int m_errorCode = 0;
    QString m_errorMessage;
    State m_state = Initialised;
    HVss::ChannelKeys m_keys;
    SnapshotProviderFactory m_providerFactory;
    QThread m_worker;
    zmq::context_t m_context;
    std::unique_ptr<zmq::socket_t> m_socket;
    zmq::socket_t m_authentication;
    QPointer<QTimer> m_pollTimer;
    // The running request lives on the worker thread, the waiting ones here;
    // a finished one goes by deleteLater() on its own thread.
    std::unique_ptr<HarvoVssRequest> m_running;
    std::vector<std::unique_ptr<HarvoVssRequest>> m_waiting;
};
