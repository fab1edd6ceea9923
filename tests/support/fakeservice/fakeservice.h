#pragma once

#include "fakecertificates.h"
#include "fakehandler.h"
#include "fakereply.h"
#include "fakerequest.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class FakeConnection;
class FakeListener;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The service on 127.0.0.1 that tests and the local run talk to: HTTPS (or
// plain HTTP) on one ephemeral port and a websocket endpoint on another.
// A test scripts it with routes; handler objects add stateful behaviour
// behind them; every request received is recorded.
//
// It lives in the thread that created it and works from that thread's event
// loop. Routes, handlers and the record are guarded, so a test may read and
// change them from another thread when the service runs in a thread of its
// own (create it there, start it there).
//
//   Stopped --start()--> Listening --stop() / destruction--> Stopped
class FakeService : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeReply(const FakeRequest &)>;
    using Identity = FakeCertificates::Identity;
    enum class Scheme { Https, Http };

    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    // webSocketPort 0: any free one.
    bool start(Scheme scheme = Scheme::Https, Identity identity = Identity::Trusted, quint16 port = 0,
        quint16 webSocketPort = 0);
    void stop();
    bool isRunning() const;

    quint16 port() const;
    QUrl baseUrl() const; // https://localhost:<port> or http://...
    quint16 webSocketPort() const;
    QUrl webSocketUrl() const; // wss://localhost:<port> or ws://...
    // A websocket upgrade as the first request on the service's own port goes
    // to the websocket server too (one host for every host group, as the
    // program serves); off by default, where such a handshake gets an HTTP answer.
    void setWebSocketsOnServicePort(bool on) { m_webSocketsOnServicePort = on; }

    // A route answers "METHOD path[?query]": the method may be "*", a path
    // ending in "*" matches by prefix, and query items given must all be in
    // the request. The newest matching route wins, so a test can override.
    void route(const QByteArray &method, const QString &pathAndQuery, const FakeReply &reply);
    void route(const QByteArray &method, const QString &pathAndQuery, Handler handler);
    void clearRoutes();
    // Asked in order after the routes; unanswered requests get 404.
    void addHandler(std::shared_ptr<FakeHandler> handler);

    QList<FakeRequest> requests() const;
    int requestCount() const;
    FakeRequest lastRequest() const;
    void clearRequests();
    // Connections accepted since start; those still open (ask this one
    // from the service's own thread).
    int connectionCount() const;
    int openConnectionCount() const;

signals:
    void requestReceived();
    // The socket stays the service's; it is closed by stop().
    void webSocketConnected(QWebSocket *socket);

private:
    struct Route
    {
        QByteArray method;
        QString path;
        QList<QPair<QString, QString>> query;
        Handler handler;
    };

    void accept(QTcpSocket *socket);
    void acceptWebSocket();
    FakeReply dispatch(const FakeRequest &request);
    qint64 bodyLimit(const FakeRequest &head);
    void bodyCut(const FakeRequest &partial);
    void bodyArriving(const FakeRequest &head, qint64 bytes);
    void record(const FakeRequest &request);
    static bool matches(const Route &route, const FakeRequest &request);

    mutable QMutex m_mutex;
    QList<Route> m_routes;
    QList<std::shared_ptr<FakeHandler>> m_handlers;
    QList<FakeRequest> m_requests;
    int m_connections = 0;

    Scheme m_scheme = Scheme::Https;
    FakeListener *m_listener = nullptr;
    QWebSocketServer *m_webSockets = nullptr;
    bool m_webSocketsOnServicePort = false;
    QList<QPointer<FakeConnection>> m_open;
    QList<QPointer<QWebSocket>> m_openWebSockets;
};
