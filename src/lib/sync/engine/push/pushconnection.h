#pragma once

#include "push/hnotification.h"
#include "push/pushtiming.h"
#include "push/subscription.h"
#include "tokensource.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QUuid>
#include <QVector>

#include <functional>
#include <memory>

class QWebSocket;

namespace HNote {

// The client's one websocket to the service's push endpoint: takes the
// signed-in user's token, opens <base>/ws/<user>/<token>, subscribes to every
// event of the account, pings every 10 s, closes after 30 s without a pong,
// reconnects after every loss and announces each valid event frame. Lives in
// the notification thread; reached only by queued calls and signals.
//
//   waiting for set-up --setup_ok, next start--> fetching credentials
//   fetching credentials --token--> connecting --connected--> connected
//   connected --valid answer--> subscribed (ping timer runs)
//   connected --401 / other answer: close--> disconnected
//   connected --483--> disabled (final: starts return, connects only announce it)
//   connecting / connected / subscribed --disconnected, no pong--> disconnected
//   disconnected --retry timer (10 s)--> fetching credentials
//
// The token stays in the URL path because the service takes it only there:
// it never reaches a log line or an error text. Only wss:// is opened, or
// ws:// to a loopback host; TLS is checked against the program's CA bundle
// and by the program's own chain check, and never waived.
class connection : public QObject
{
    Q_OBJECT

public:
    using TokenSourceFactory = std::function<std::unique_ptr<Hftp::TokenSource>()>;

    // Frames longer than this are refused (the socket is closed).
    static constexpr qint64 MaxFrameBytes = 1024 * 1024;

    connection(const QString &userAgent, const QString &baseUrl, bool setupCompleted,
        const pushtiming &timing = pushtiming(), TokenSourceFactory tokens = {});
    ~connection() override;

    // Read under the mutex; safe from any thread.
    bool is_connected() const;

signals:
    void client_disabled();
    void missed_events(QUuid last, QUuid now);
    void disconnected_from_host();
    void reconnected_to_host();
    void new_event(std::shared_ptr<HNote::HNotification> event);
    void subscribed(std::shared_ptr<HNote::subscription> subscription);
    // The same records, several at a time, for receivers in other threads:
    // one queued hand-over per burst instead of one per event. Always
    // emitted before any other signal that follows the events.
    void new_events(QVector<std::shared_ptr<HNote::HNotification>> events);

public slots:
    void setup_ok();
    // Stops timers and closes the socket for good; the end of the process.
    void shutdown();
    void send_subscription();
    void start_if_not_started();

private slots:
    void connectToHost(Credentials credentials);
    void connected();
    void disconnected();
    void error(QAbstractSocket::SocketError error);
    void binaryMessageReceived(const QByteArray &data);
    void textMessageReceived(const QString &data);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void readSubscriptionAnswer(const QString &data);
    // Hands the events read so far on; before every other announcement.
    void flushEvents();
    void readEvent(const QString &data);
    void keepAlive();
    void sendFrame(const QJsonObject &frame);
    void closeSocket();
    void startRetryTimer(int ms);
    void stopTimer(int &id);
    qint64 now() const;
    // The text with the access token in every form it may appear in replaced.
    QString redacted(const QString &text) const;
    QString socketError() const;

    bool m_subscribed = false;
    QWebSocket *m_socket = nullptr;
    bool m_clientDisabled = false;
    int m_pingTimer = -1;
    int m_retryTimer = -1;
    int m_credentialsWatchdog = -1;
    qint32 m_consecutiveDisconnects = 0;
    bool m_tokenSourceLoaded = false;
    std::unique_ptr<Hftp::TokenSource> m_tokenSource;
    std::shared_ptr<subscription> m_subscription;
    qint64 m_lastPing = 0;
    qint64 m_lastPong = 0;
    QString m_baseUrl;
    QString m_userAgent;
    bool m_started = false;
    bool m_connecting = false;
    bool m_connected = false;
    mutable QMutex m_mutex;
    QUuid m_lastEventUuid;
    bool m_setupCompleted = false;
    bool m_wasDisconnected = false;
    // Opens asked for while one is still pending.
    qint32 m_attempts = 0;
    int m_openSerial = 0;

    pushtiming m_timing;
    TokenSourceFactory m_tokenFactory;
    QElapsedTimer m_clock;
    Credentials m_credentials;
    bool m_shutDown = false;
    QVector<std::shared_ptr<HNotification>> m_pendingEvents;
    // The last batch handed over, released by this thread.
    QVector<std::shared_ptr<HNotification>> m_delivered;
    int m_releaseTimer = -1;
};

} // namespace HNote
