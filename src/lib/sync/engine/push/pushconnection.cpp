/*
 * Keeps a web socket to the push service open and turns its text frames into signals.
 * start_if_not_started() fetches a token and hands it to connectToHost(); once the socket is up,
 * connected() subscribes, the first frame is read as the answer and later ones as events. Events
 * gather in m_pendingEvents until flushEvents() hands them over as a batch. Failures lead to
 * disconnected(), which resets the state and starts the retry timer that begins the round again.
 * m_mutex guards m_connected for is_connected(); the timers and the socket belong to the object's
 * own thread.
 */
#include "push/pushconnection.h"

#include "push/jsonkeys.h"

#include "logger.h"
#include "lowdelaysockets.h"
#include "requestsettings.h"
#include "sslverify.h"
#include "tlsconfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QWebSocket>

namespace HNote {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HNOTC"));
    return logger;
}

// Frames are logged, but a line of a megabyte helps nobody.
QString forLog(const QString &frame)
{
    constexpr int limit = 2048;
    return frame.size() <= limit
        ? frame
        : frame.left(limit) + QStringLiteral("... (%1 characters)").arg(frame.size());
}

// A peer that ignores our close frame must not keep the socket half open.
constexpr int CloseGraceMs = 5000;

// Records a batch keeps room for ahead of the next burst.
constexpr int MaxBatchReserve = 4096;

// How long at most a delivered batch is kept after its hand-over.
constexpr int ReleaseDeliveredMs = 1000;

} // namespace

connection::connection(const QString &userAgent, const QString &baseUrl, bool setupCompleted,
    const pushtiming &timing, TokenSourceFactory tokens)
    : m_baseUrl(baseUrl)
    , m_userAgent(userAgent)
    , m_setupCompleted(setupCompleted)
    , m_timing(timing)
    , m_tokenFactory(std::move(tokens))
{
    // Monotonic: a change of the wall clock must neither stop the pings nor
    // hide a dead link.
    m_clock.start();
    // now() reads m_clock, so the clock has to be started before this.
    m_lastPing = now() - m_timing.pingIntervalMs;
    m_lastPong = now() - m_timing.pingIntervalMs;
    if (!m_tokenFactory)
        m_tokenFactory = [] { return Hftp::make_token_source(); };
}

connection::~connection()
{
    // Qt lets a timer be killed only from the thread it runs in, so a destructor called from
    // another thread leaves this out.
    if (thread() == QThread::currentThread()) {
        stopTimer(m_pingTimer);
        stopTimer(m_retryTimer);
        stopTimer(m_credentialsWatchdog);
        stopTimer(m_releaseTimer);
    }
}

bool connection::is_connected() const
{
    QMutexLocker lock(&m_mutex);
    return m_connected;
}

// Milliseconds since this object was made, not a time of day; only differences between two values
// mean something.
qint64 connection::now() const
{
    return m_clock.elapsed();
}

// Starts nothing itself: an attempt that was put off goes on at the next tick of the retry timer.
void connection::setup_ok()
{
    m_setupCompleted = true;
}

// Meant as final: with m_shutDown set, start_if_not_started() and connectToHost() return early and
// disconnected() starts no retry timer.
void connection::shutdown()
{
    m_shutDown = true;
    stopTimer(m_pingTimer);
    stopTimer(m_retryTimer);
    stopTimer(m_credentialsWatchdog);
    stopTimer(m_releaseTimer);
    m_delivered.clear();
    m_tokenSource.reset();
    if (m_socket) {
        // Signals are cut first, or a disconnected signal from abort() would run disconnected() in
        // the middle of the shutdown.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
    QMutexLocker lock(&m_mutex);
    m_connected = false;
}

// Sends nothing to the service: it repeats the subscribed signal with the uuid of the last event
// in place of the one from the answer. A new record is made so that a receiver still holding the
// old one does not see it change. Without a live subscription it does nothing.
void connection::send_subscription()
{
    if (!m_subscribed || !m_subscription)
        return;
    auto again = std::make_shared<subscription>();
    again->path = m_subscription->path;
    again->uuid = m_lastEventUuid;
    m_subscription = again;
    flushEvents();
    emit subscribed(m_subscription);
}

// Also the target of the retry and watchdog timers, so it must bear repeated calls. m_started
// covers the wait for the token and m_connected the open link. The handshake in between is covered
// by neither: a call then fetches a token again and ends in the attempt count of connectToHost().
void connection::start_if_not_started()
{
    if (m_clientDisabled || m_shutDown)
        return;
    if (!m_setupCompleted) {
        log().trace(QStringLiteral("Setup not finished. deferring hnote connect"));
        if (m_retryTimer == -1)
            startRetryTimer(m_timing.setupRetryMs);
        return;
    }
    // The flag is copied so that the token request and the signals that may follow run without the
    // lock.
    bool connectedNow = false;
    {
        QMutexLocker lock(&m_mutex);
        connectedNow = m_connected;
    }
    if (connectedNow || m_started) {
        log().trace(QStringLiteral("Already started"));
        return;
    }
    log().trace(QStringLiteral("start_if_not_started"));
    // The factory is asked once and its result kept for later connects.
    if (!m_tokenSourceLoaded) {
        log().trace(QStringLiteral("loading hauth store"));
        m_tokenSourceLoaded = true;
        m_tokenSource = m_tokenFactory();
    }
    // Set before get(), because the callback clears it: set afterwards, it would stay true if the
    // callback ran before get() returned.
    m_started = true;
    if (m_credentialsWatchdog == -1)
        m_credentialsWatchdog = startTimer(m_timing.credentialsWatchdogMs);
    // No source takes the same way as a failed token request, so that the retry timer gets
    // started.
    if (!m_tokenSource) {
        m_started = false;
        log().trace(QStringLiteral("error getting credentials %1").arg(QStringLiteral("no token source")));
        disconnected();
        return;
    }
    m_tokenSource->get([this](const QString &accessToken, const Error &failure) {
        m_started = false;
        // An empty token counts as a failure even when no error code came with it.
        if (failure.code() != Error::NoError || accessToken.isEmpty()) {
            log().trace(QStringLiteral("error getting credentials %1").arg(failure.message()));
            disconnected();
            return;
        }
        log().trace(QStringLiteral("got credentials"));
        stopTimer(m_credentialsWatchdog);
        Credentials credentials;
        credentials.username = m_tokenSource->username();
        credentials.accessToken = accessToken;
        connectToHost(credentials);
    });
}

void connection::connectToHost(Credentials credentials)
{
    // Checked again here, since the client may have been disabled or shut down while the token was
    // on its way.
    if (m_clientDisabled) {
        flushEvents();
        emit client_disabled();
        return;
    }
    if (m_shutDown)
        return;
    const QUrl base(m_baseUrl, QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    // The path built below carries the access token, so an unencrypted ws is accepted only towards
    // a loopback host.
    const bool secure = scheme == QLatin1String("wss");
    if (!base.isValid()
        || (!secure && !(scheme == QLatin1String("ws") && Hftp::isLoopbackHost(base.host())))) {
        log().error(QStringLiteral("Refusing to open push endpoint %1: only wss, or ws to a loopback host")
                        .arg(base.toString(QUrl::RemoveUserInfo)));
        disconnected();
        return;
    }
    // Kept for the life of the link: readEvent() compares user names with it and redacted() looks
    // for its token.
    m_credentials = credentials;
    // The socket is made once and reused for later opens, so its signals are connected only here;
    // connecting them at each open would run every slot several times.
    if (!m_socket) {
        log().info(QStringLiteral("created"));
        m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
        m_socket->setMaxAllowedIncomingMessageSize(quint64(MaxFrameBytes));
        m_socket->setMaxAllowedIncomingFrameSize(quint64(MaxFrameBytes));
        connect(m_socket, &QWebSocket::connected, this, &connection::connected);
        connect(m_socket, &QWebSocket::disconnected, this, &connection::disconnected);
        // Whole messages only: a receiver of the frame signals would cost a
        // call for every frame.
        connect(m_socket, &QWebSocket::binaryMessageReceived, this, &connection::binaryMessageReceived);
        connect(m_socket, &QWebSocket::textMessageReceived, this, &connection::textMessageReceived);
        connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &connection::error);
        // Only logs. As ignoreSslErrors() is not called, Qt itself ends a handshake that has TLS
        // errors.
        connect(m_socket, &QWebSocket::sslErrors, this, [](const QList<QSslError> &errors) {
            for (const QSslError &e : errors)
                log().warn(QStringLiteral("TLS error %1: %2").arg(int(e.error())).arg(e.errorString()));
        });
    }
    // Each segment on its own: a "/" or "?" in a name must not change the path.
    QUrl url = base;
    QString path = base.path(QUrl::FullyEncoded);
    // A base with or without a slash at its end gives the same path. User "a/b" then becomes
    // /ws/a%2Fb/ followed by the token.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path += QStringLiteral("/ws/") + QString::fromLatin1(QUrl::toPercentEncoding(credentials.username))
        + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(credentials.accessToken));
    // TolerantMode keeps the %2F as written; the default mode would encode its percent sign once
    // more, to %252F.
    url.setPath(path, QUrl::TolerantMode);
    // One open at a time: m_connecting stays true until connected() or disconnected() clears it,
    // or the attempts below run out.
    if (!m_connecting) {
        m_connecting = true;
        m_attempts = 0;
        // Set only before an open: set during a handshake, it would replace
        // the configuration that holds the peer's chain.
        if (secure) {
            TLSConfig::ensure_loaded();
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
            m_socket->setSslConfiguration(tls);
        }
        log().trace(QStringLiteral("Connecting to websocket"));
        m_socket->open(url);
        // Nothing else ends an open that the network never answers.
        const int serial = ++m_openSerial;
        // The serial ties the timer to its own open, so one left over from an earlier open does
        // nothing to a later handshake. abort() may already have run disconnected() through the
        // signal; m_connecting, cleared there, keeps it from being counted twice.
        QTimer::singleShot(m_timing.pongTimeoutMs, this, [this, serial] {
            if (serial != m_openSerial || !m_connecting || !m_socket)
                return;
            log().trace(QStringLiteral("Failed connect. Disconnecting"));
            m_socket->abort();
            if (m_connecting)
                disconnected();
        });
        return;
    }
    // Reached when a retry falls into a running handshake. The count starts at 0 with the open, so
    // three such calls only log and the fourth gives the handshake up.
    ++m_attempts;
    if (m_attempts > 3) {
        m_connecting = false;
        m_attempts = 0;
        log().trace(QStringLiteral("Failed connect. Disconnecting"));
        m_socket->abort();
    } else {
        log().trace(QStringLiteral("Already connecting"));
    }
}

void connection::connected()
{
    const QUrl url = m_socket->requestUrl();
    if (url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0) {
        const QString host = url.host(QUrl::FullyDecoded);
        const QList<QSslCertificate> chain = m_socket->sslConfiguration().peerCertificateChain();
        // Done before SUBSCRIBE goes out and before m_connected is set, so a refused chain never
        // counts as a connection. The abort leads to disconnected() and so to a retry.
        if (!verify_peer_chain(chain, host)) {
            log().warn(QStringLiteral("Untrusted certificate chain for %1: %2")
                           .arg(host,
                               chain.isEmpty() ? QStringLiteral("empty certificate chain")
                                               : sslverify::instance()->last_error()));
            m_socket->abort();
            return;
        }
    }
    // QWebSocket keeps its socket to itself; its small frames should not
    // wait for acknowledgements either.
    platform::setLowDelayOnTcpSockets();
    stopTimer(m_retryTimer);
    // Set only where disconnected_from_host was emitted, so a short drop that disconnected() kept
    // quiet raises neither signal.
    if (m_wasDisconnected) {
        m_wasDisconnected = false;
        flushEvents();
        emit reconnected_to_host();
    }
    // Gives the new link the full pong timeout, however old the last pong is.
    m_lastPong = now();
    m_started = false;
    m_connecting = false;
    m_consecutiveDisconnects = 0;
    {
        QMutexLocker lock(&m_mutex);
        m_connected = true;
    }
    log().info(QStringLiteral("connected"));
    // m_subscribed is still false here, so the next text frame is read as the answer to this one.
    QJsonObject subscribe;
    subscribe.insert(QStringLiteral("path"), QStringLiteral("ALL"));
    subscribe.insert(QStringLiteral("UA"), m_userAgent);
    sendFrame(QJsonObject { { QStringLiteral("SUBSCRIBE"), subscribe } });
}

void connection::sendFrame(const QJsonObject &frame)
{
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void connection::closeSocket()
{
    if (!m_socket)
        return;
    m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    // Becomes null if shutdown() deletes the socket before the grace time is over.
    QPointer<QWebSocket> socket = m_socket;
    QTimer::singleShot(CloseGraceMs, this, [socket] {
        if (socket && socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    });
}

void connection::textMessageReceived(const QString &data)
{
    // Counts UTF-16 units, while the limits set on the socket count bytes.
    if (data.size() > MaxFrameBytes) {
        log().warn(QStringLiteral("Frame of %1 characters refused").arg(data.size()));
        closeSocket();
        return;
    }
    if (!m_subscribed)
        readSubscriptionAnswer(data);
    else
        readEvent(data);
}

void connection::readSubscriptionAnswer(const QString &data)
{
    const QByteArray bytes = data.toUtf8();
    // Refused before parsing, as an answer that is no subscription: Qt leaks
    // for every repeated key.
    const QJsonObject frame = repeatsKeys(bytes) ? QJsonObject() : QJsonDocument::fromJson(bytes).object();
    const QJsonObject answer = frame.value(QLatin1String("SUBSCRIBE")).toObject();
    auto record = std::make_shared<subscription>();
    // A path that is missing or no string becomes "Invalid", and a uuid that cannot be read
    // becomes null; either one fails the check below.
    const QJsonValue path = answer.value(QLatin1String("PATH"));
    record->path = path.isString() ? path.toString() : QStringLiteral("Invalid");
    record->uuid = QUuid(answer.value(QLatin1String("LAST_UUID")).toString());
    // Stored even when it is refused below; send_subscription() looks at m_subscribed first.
    m_subscription = record;
    if (!record->uuid.isNull() && record->path == QLatin1String("ALL")) {
        m_subscribed = true;
        if (m_pingTimer == -1)
            m_pingTimer = startTimer(m_timing.pingTickMs, Qt::CoarseTimer);
        // The first ping goes out only after a full interval from here.
        m_lastPing = now();
        log().info(QStringLiteral("subscribed"));
        // Null until the first subscription, so this concerns reconnects. If the last event seen
        // was A and the service now names B, events went by in between, and missed_events gives
        // both ends of the gap.
        if (!m_lastEventUuid.isNull()) {
            if (m_lastEventUuid == record->uuid) {
                log().trace(QStringLiteral("Reconnected @ %1").arg(record->uuid.toString()));
            } else {
                log().trace(QStringLiteral("Reconnected @ %1 but last was %2")
                                .arg(record->uuid.toString(), m_lastEventUuid.toString()));
                // Events from before the break have to reach the receivers ahead of the report of
                // the gap.
                flushEvents();
                emit missed_events(m_lastEventUuid, record->uuid);
            }
        }
        m_lastEventUuid = record->uuid;
        flushEvents();
        emit subscribed(m_subscription);
        return;
    }
    const QJsonValue refusal = frame.value(QLatin1String("error"));
    if (refusal.isString() && refusal.toString() == QLatin1String("401 - Unauthorized")) {
        log().warn(QStringLiteral("Invalid credentials"));
    } else if (refusal.isString()
        && refusal.toString() == QLatin1String("483 - Disabled client. Please Upgrade")) {
        log().warn(QStringLiteral("Client has beed disabled. No further "));
        // From here on start_if_not_started() returns at once, so the retry timer that follows the
        // close opens nothing.
        m_clientDisabled = true;
        flushEvents();
        emit client_disabled();
    } else {
        log().warn(QStringLiteral("Invalid subscription %1").arg(forLog(data)));
    }
    // The close ends in disconnected(), so after wrong credentials the next retry asks the token
    // source again.
    closeSocket();
}

void connection::readEvent(const QString &data)
{
    static const QLatin1String pong("{\"PONG\":\"ok\"}");
    // The length is compared first, so an ordinary event costs no text comparison here.
    if (data.size() == pong.size() && data.compare(pong, Qt::CaseInsensitive) == 0) {
        // keepAlive() measures the silence of the peer from this moment.
        m_lastPong = now();
        return;
    }
    auto record = std::make_shared<HNotification>(HNotification::fromText(data));
    // A flood of bad frames must not cost a log line's text each when the
    // level is off.
    if (!record->isValid()) {
        if (log().isEnabled(hlog::Level::Trace))
            log().trace(QStringLiteral("Invalid event : %1").arg(forLog(data)));
        return;
    }
    // User names are compared as the service treats them, without regard to case.
    if (record->user() != m_credentials.username
        && record->user().compare(m_credentials.username, Qt::CaseInsensitive) != 0) {
        if (log().isEnabled(hlog::Level::Warn))
            log().warn(QStringLiteral("Refused an event for another user (%1): %2")
                           .arg(record->user(), record->toString()));
        return;
    }
    // Moved on only by accepted events, as this is what a later subscription answer is compared
    // with to find a gap.
    m_lastEventUuid = record->uuid();
    emit new_event(record);
    // Only the first event of a batch queues a flush. If 50 frames are read before the event loop
    // gets to it, new_event is emitted 50 times and new_events once, with 50 records.
    if (m_pendingEvents.isEmpty())
        QMetaObject::invokeMethod(this, &connection::flushEvents, Qt::QueuedConnection);
    m_pendingEvents.append(record);
}

// Called before each signal about the state of the link, so that receivers get earlier events
// first. The queued call may then find nothing left and returns.
void connection::flushEvents()
{
    if (m_pendingEvents.isEmpty())
        return;
    QVector<std::shared_ptr<HNotification>> events;
    // The list is emptied before the signal, so an event or flush caused by a receiver works on a
    // new batch and delivers nothing twice.
    events.swap(m_pendingEvents);
    // Room for a burst as long as this one: growing moves every record.
    m_pendingEvents.reserve(qMin(events.size(), MaxBatchReserve));
    // The batch's last reference stays here until the next batch or a
    // second later, so that the records are mostly freed by this thread,
    // which made them: freed by the client's thread, each of their
    // allocations would contend with this thread's next ones for the
    // allocator's lock.
    m_delivered = events;
    // Not restarted while it runs: of two batches at 0 and 900 ms, the second is let go about 100
    // ms after its delivery.
    if (m_releaseTimer == -1)
        m_releaseTimer = startTimer(ReleaseDeliveredMs, Qt::CoarseTimer);
    emit new_events(events);
}

void connection::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    if (id == m_pingTimer) {
        keepAlive();
    } else if (id == m_releaseTimer) {
        // Stopped by hand, because Qt timers repeat; the ping, retry and watchdog timers run on
        // until some other step stops them.
        stopTimer(m_releaseTimer);
        m_delivered.clear();
    } else if (id == m_retryTimer || id == m_credentialsWatchdog) {
        start_if_not_started();
    }
}

// Runs at each tick but acts only when a ping is due, so a silent peer is noticed at a ping and
// not the moment the timeout passes. With ticks of 10 s, an interval of 60 s, a timeout of 150 s
// and the last ping and pong at 0, it pings at 70 and 140 s and closes at 210 s.
void connection::keepAlive()
{
    if (now() - m_lastPing <= m_timing.pingIntervalMs)
        return;
    m_lastPing = now();
    if (now() <= m_lastPong + m_timing.pongTimeoutMs) {
        sendFrame(QJsonObject { { QStringLiteral("PING"), QStringLiteral("Ok") } });
    } else {
        log().info(QStringLiteral("ping timeout"));
        closeSocket();
    }
}

// Both the slot for the socket's signal and the direct call for failures before a socket exists.
// Two drops in a row stay quiet and the third emits disconnected_from_host; connected() sets the
// count back to 0. A refused connection is reported at once.
void connection::disconnected()
{
    ++m_consecutiveDisconnects;
    if (m_consecutiveDisconnects >= 3) {
        log().trace(QStringLiteral("disconnected %1").arg(socketError()));
        flushEvents();
        emit disconnected_from_host();
        m_wasDisconnected = true;
    } else if (m_socket && m_socket->error() == QAbstractSocket::ConnectionRefusedError) {
        log().info(QStringLiteral("disconnected: connection refused"));
        m_wasDisconnected = true;
        flushEvents();
        emit disconnected_from_host();
    } else if (m_socket) {
        log().trace(QStringLiteral("socket disconnnected [%1/%2] => %3")
                        .arg(m_consecutiveDisconnects)
                        .arg(3)
                        .arg(socketError()));
    } else {
        log().trace(QStringLiteral("no socket to disconnect. Probably an auth error"));
    }
    m_lastPong = now();
    // Without this the next connectToHost() would count an attempt instead of opening the socket.
    m_connecting = false;
    {
        QMutexLocker lock(&m_mutex);
        m_started = false;
        m_connected = false;
    }
    // The first frame of the next link must be read as a subscription answer again.
    m_subscribed = false;
    stopTimer(m_pingTimer);
    // The timer repeats until connected() stops it, so a second one is not started.
    if (m_retryTimer == -1 && !m_shutDown)
        startRetryTimer(m_timing.retryMs);
}

void connection::error(QAbstractSocket::SocketError code)
{
    log().trace(QStringLiteral("error from socket: [%1] %2").arg(int(code)).arg(socketError()));
    // A refused handshake (an HTTP error answer, a failed TLS check) can leave
    // the socket open without a disconnect: end it, so the retry runs.
    if (m_connecting && m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) {
        QPointer<QWebSocket> socket = m_socket;
        // Put off to the event loop, so that the socket is not aborted inside its own error
        // signal. By then it may have disconnected by itself, which the checks inside find out.
        QTimer::singleShot(0, this, [this, socket] {
            if (!socket || socket != m_socket || !m_connecting)
                return;
            socket->abort();
            if (m_connecting)
                disconnected();
        });
    }
}

// The frame is dropped and the link stays open, unlike with a text frame that is too long.
void connection::binaryMessageReceived(const QByteArray &data)
{
    log().warn(QStringLiteral("Refused a binary frame of %1 bytes").arg(data.size()));
}

// Callers check for -1 first: overwriting the id of a running timer would leave it with no way to
// be stopped.
void connection::startRetryTimer(int ms)
{
    m_retryTimer = startTimer(ms);
}

// Takes the id by reference and sets it to -1, the mark for "not running" that the start checks
// rely on; a second call does nothing.
void connection::stopTimer(int &id)
{
    if (id != -1) {
        killTimer(id);
        id = -1;
    }
}

QString connection::socketError() const
{
    return m_socket ? redacted(m_socket->errorString()) : QString();
}

QString connection::redacted(const QString &text) const
{
    const QString &token = m_credentials.accessToken;
    // Replacing an empty text would put the marker between all characters.
    if (token.isEmpty())
        return text;
    QString out = text;
    out.replace(token, QStringLiteral("<redacted>"));
    // The request URL holds the token percent-encoded: "a+b" stands there as "a%2Bb", which the
    // first replacement does not find.
    out.replace(QString::fromLatin1(QUrl::toPercentEncoding(token)), QStringLiteral("<redacted>"));
    return out;
}

} // namespace HNote
