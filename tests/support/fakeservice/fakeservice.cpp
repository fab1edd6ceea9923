/*
 * Listens on two local ports, one for HTTP and one for websockets, and turns what arrives into
 * recorded requests and scripted replies. An accepted socket is wrapped in a connection that calls
 * back into dispatch() for the answer and into the body functions while a body comes in; a
 * websocket is recorded as a GET and handed on by signal. One mutex guards routes, handlers, the
 * record and the connection counter, and it is released before handlers run or signals go out. The
 * listeners and the lists of open sockets are not guarded and belong to the service's own thread.
 */
#include "fakeservice.h"

#include "fakeconnection.h"
#include "fakelistener.h"

#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>

FakeService::FakeService(QObject *parent)
    : QObject(parent)
{
}

FakeService::~FakeService()
{
    // Must run while the members still exist: the connections' callbacks capture this and use the
    // mutex and the lists.
    stop();
}

bool FakeService::start(Scheme scheme, Identity identity, quint16 port, quint16 webSocketPort)
{
    // A second start() replaces the running listeners. Routes, handlers and recorded requests
    // survive, so a test may script the service before starting it.
    stop();
    m_scheme = scheme;
    m_listener = new FakeListener(this);
    const bool secure = scheme == Scheme::Https;
    m_webSockets = new QWebSocketServer(QStringLiteral("harvo-fakeservice"),
        secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (secure) {
        const QList<QSslCertificate> chain = FakeCertificates::chain(identity);
        const QSslKey key = FakeCertificates::privateKey(identity);
        if (chain.first().isNull() || key.isNull()) {
            qWarning("fake service: the test certificates are missing");
            stop();
            return false;
        }
        m_listener->setIdentity(chain, key);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificateChain(chain);
        config.setPrivateKey(key);
        // Clients are not asked for a certificate of their own.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_webSockets->setSslConfiguration(config);
    }
    // Connected before listening, so no early connection is missed.
    connect(m_listener, &FakeListener::socketAccepted, this, &FakeService::accept);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &FakeService::acceptWebSocket);
    // The websocket port is tried only once the first one is open. If either fails, stop() takes
    // down both, so the service never stays half started.
    if (!m_listener->listen(QHostAddress::LocalHost, port)
        || !m_webSockets->listen(QHostAddress::LocalHost, webSocketPort)) {
        qWarning("fake service: cannot listen on 127.0.0.1");
        stop();
        return false;
    }
    return true;
}

void FakeService::stop()
{
    // Connections that ended by themselves have left null pointers here. The others are deleted at
    // once instead of through deleteLater(), so nothing waits for an event loop that may no longer
    // run; Qt drops a deferred deletion already posted to a deleted object.
    for (const QPointer<FakeConnection> &connection : qAsConst(m_open)) {
        if (connection) {
            connection->close();
            delete connection;
        }
    }
    m_open.clear();
    for (const QPointer<QWebSocket> &socket : qAsConst(m_openWebSockets)) {
        if (socket) {
            socket->abort();
            delete socket;
        }
    }
    m_openWebSockets.clear();
    delete m_listener;
    m_listener = nullptr;
    delete m_webSockets;
    m_webSockets = nullptr;
}

bool FakeService::isRunning() const
{
    return m_listener && m_listener->isListening();
}

quint16 FakeService::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

QUrl FakeService::baseUrl() const
{
    QUrl url;
    url.setScheme(m_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("localhost"));
    url.setPort(port());
    return url;
}

quint16 FakeService::webSocketPort() const
{
    return m_webSockets ? m_webSockets->serverPort() : 0;
}

QUrl FakeService::webSocketUrl() const
{
    QUrl url;
    url.setScheme(m_scheme == Scheme::Https ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(QStringLiteral("localhost"));
    url.setPort(webSocketPort());
    return url;
}

void FakeService::route(const QByteArray &method, const QString &pathAndQuery, const FakeReply &reply)
{
    // The handler keeps its own copy of the reply, so each match gets the same answer whatever the
    // caller does with the original later.
    route(method, pathAndQuery, [reply](const FakeRequest &) { return reply; });
}

void FakeService::route(const QByteArray &method, const QString &pathAndQuery, Handler handler)
{
    Route route;
    route.method = method;
    // "/a?x=1&y=2" gives path "/a" and two query items. Without a question mark the index is -1,
    // and left(-1) keeps the whole string.
    const int question = pathAndQuery.indexOf(QLatin1Char('?'));
    route.path = pathAndQuery.left(question);
    if (question >= 0)
        route.query = QUrlQuery(pathAndQuery.mid(question + 1)).queryItems(QUrl::FullyDecoded);
    route.handler = std::move(handler);
    QMutexLocker lock(&m_mutex);
    // dispatch() takes the first match from the front, so prepending is what lets a newer route
    // override an older one.
    m_routes.prepend(route);
}

void FakeService::clearRoutes()
{
    QMutexLocker lock(&m_mutex);
    m_routes.clear();
}

void FakeService::addHandler(std::shared_ptr<FakeHandler> handler)
{
    QMutexLocker lock(&m_mutex);
    m_handlers.append(std::move(handler));
}

QList<FakeRequest> FakeService::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int FakeService::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests.size();
}

FakeRequest FakeService::lastRequest() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests.isEmpty() ? FakeRequest() : m_requests.last();
}

void FakeService::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

int FakeService::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

int FakeService::openConnectionCount() const
{
    // Reads m_open without the lock. A closed connection still counts until its deleteLater() has
    // run.
    int open = 0;
    for (const QPointer<FakeConnection> &connection : m_open)
        open += connection ? 1 : 0;
    return open;
}

void FakeService::accept(QTcpSocket *socket)
{
    // Serials start at 1 and share their counter with acceptWebSocket(), so a socket upgraded on
    // this port is counted here and again there.
    int serial = 0;
    {
        QMutexLocker lock(&m_mutex);
        serial = ++m_connections;
    }
    FakeConnection::BodyWatch watch;
    watch.limit = [this](const FakeRequest &head) { return bodyLimit(head); };
    watch.cut = [this](const FakeRequest &partial) { bodyCut(partial); };
    watch.arriving = [this](const FakeRequest &head, qint64 bytes) { bodyArriving(head, bytes); };
    // One address serves every host group, the push channel included: a
    // websocket upgrade on this port goes to the websocket server.
    const QPointer<QWebSocketServer> webSockets = m_webSocketsOnServicePort ? m_webSockets : nullptr;
    auto *connection = new FakeConnection(
        socket, serial, [this](const FakeRequest &request) { return dispatch(request); }, std::move(watch),
        this,
        [webSockets](QTcpSocket *upgraded) {
            if (webSockets)
                webSockets->handleConnection(upgraded);
            else
                upgraded->deleteLater();
        });
    connect(connection, &FakeConnection::closed, connection, &QObject::deleteLater);
    // Drops the entries of deleted connections, which keeps the list from growing over a long run.
    m_open.removeAll(nullptr);
    m_open.append(connection);
}

void FakeService::acceptWebSocket()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
        // Takes the socket over from the websocket server, so its lifetime no longer hangs on that
        // object.
        socket->setParent(this);
        FakeRequest request;
        request.method = "GET";
        const QUrl url = socket->requestUrl();
        request.target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        request.path = url.path(QUrl::FullyDecoded);
        request.query = QUrlQuery(url);
        const QNetworkRequest handshake = socket->request();
        for (const QByteArray &name : handshake.rawHeaderList())
            request.headers.append({ name, handshake.rawHeader(name) });
        {
            // The scope ends before record(), which locks the same non-recursive mutex and would
            // otherwise deadlock.
            QMutexLocker lock(&m_mutex);
            request.connection = ++m_connections;
        }
        record(request);
        m_openWebSockets.removeAll(nullptr);
        m_openWebSockets.append(socket);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // Comes last, so a directly connected slot already finds the handshake in the record and
        // the socket among the open ones.
        emit webSocketConnected(socket);
    }
}

bool FakeService::matches(const Route &route, const FakeRequest &request)
{
    if (route.method != "*" && route.method != request.method)
        return false;
    if (route.path.endsWith(QLatin1Char('*'))) {
        if (!request.path.startsWith(route.path.chopped(1)))
            return false;
    } else if (route.path != request.path) {
        return false;
    }
    // The order of the items does not matter. With the count check below, a route for "?a=1" takes
    // a request with a=1 but not one with a=1&b=2, where 2 items stand against 1.
    for (const auto &item : route.query) {
        if (!request.query.hasQueryItem(item.first) || request.queryItem(item.first) != item.second)
            return false;
    }
    // A route that names query fields takes no others (the service would answer
    // otherwise); a route without any takes every query.
    return route.query.isEmpty() || request.query.queryItems().size() == route.query.size();
}

FakeReply FakeService::dispatch(const FakeRequest &request)
{
    // Recorded before an answer is sought, so requests that end in 404 are in the record too, and
    // a handler sees its own request as received.
    record(request);
    Handler chosen;
    QList<std::shared_ptr<FakeHandler>> handlers;
    {
        QMutexLocker lock(&m_mutex);
        for (const Route &route : qAsConst(m_routes)) {
            if (matches(route, request)) {
                chosen = route.handler;
                break;
            }
        }
        // Copying the shared pointers keeps the handlers alive for this call even if the list
        // changes meanwhile.
        handlers = m_handlers;
    }
    // Called without the lock: a handler may script the service itself.
    if (chosen)
        return chosen(request);
    // One reply is passed down the line: what a handler writes before it declines is still there
    // for the next.
    FakeReply reply;
    for (const auto &handler : qAsConst(handlers)) {
        if (handler->handle(request, &reply))
            return reply;
    }
    return FakeReply::withStatus(404, "no route for " + request.method + ' ' + request.path.toUtf8());
}

qint64 FakeService::bodyLimit(const FakeRequest &head)
{
    QList<std::shared_ptr<FakeHandler>> handlers;
    {
        QMutexLocker lock(&m_mutex);
        handlers = m_handlers;
    }
    for (const auto &handler : qAsConst(handlers)) {
        // The first handler to return zero or more decides, so 0 is a real limit and a negative
        // value passes the question on. Routes have no say.
        const qint64 limit = handler->bodyLimit(head);
        if (limit >= 0)
            return limit;
    }
    return -1;
}

void FakeService::bodyCut(const FakeRequest &partial)
{
    QList<std::shared_ptr<FakeHandler>> handlers;
    {
        QMutexLocker lock(&m_mutex);
        handlers = m_handlers;
    }
    // Unlike dispatch(), this tells every handler. The partial request is not added to the record
    // here.
    for (const auto &handler : qAsConst(handlers))
        handler->bodyCut(partial);
}

void FakeService::bodyArriving(const FakeRequest &head, qint64 bytes)
{
    QList<std::shared_ptr<FakeHandler>> handlers;
    {
        QMutexLocker lock(&m_mutex);
        handlers = m_handlers;
    }
    // Every handler gets the progress report; as elsewhere, they run on a copy of the list with
    // the mutex released.
    for (const auto &handler : qAsConst(handlers))
        handler->bodyArriving(head, bytes);
}

void FakeService::record(const FakeRequest &request)
{
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
    }
    // Emitted after the lock is released, so a directly connected slot may call requests() or
    // lastRequest() without deadlock.
    emit requestReceived();
}
