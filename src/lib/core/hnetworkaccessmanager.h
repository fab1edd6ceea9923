#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class HNetworkReply;
class QIODevice;

// The HTTP access object of one thread. Every request of the program goes
// through one of these: it runs the program's own certificate chain check on
// each encrypted session and aborts the reply when that fails, keeps track
// of the replies it issued, and replaces its inner QNetworkAccessManager once
// that one fails requests with "Network access is disabled".
//
// It also renews the inner manager after a number of TLS handshakes. Qt turns
// on OpenSSL's client session cache in the one SSL context that all sockets
// of a connection share, and OpenSSL keeps there every session ticket a
// server sends (two per handshake from an OpenSSL server), each with the
// server's parsed certificate chain, until the ticket expires (hours) or the
// connection goes; a connection in steady use never goes. Against a server
// that closes after each request that is about 9 KiB held per request.
//
//   Healthy --a reply fails "Network access is disabled"--> Stuck
//   Stuck --next send while its replies are alive--> Stuck (sent on the old manager)
//   Stuck --next send, none of its replies alive--> Healthy (a new inner manager)
//   Healthy --next send after the handshake limit--> Healthy (a new inner manager;
//           the old one is retired and deleted once its last reply is gone)
//
// Use it only from the thread that created it. A reply it returns is a child
// of the inner manager; the caller deletes it (deleteLater) when done.
class HNetworkAccessManager : public QObject
{
    Q_OBJECT

public:
    using ManagerFactory = std::function<QNetworkAccessManager *()>;

    // Dynamic property set on a reply aborted by the chain check: the reason.
    static const char *const ChainRejectedProperty;
    // TLS handshakes an inner manager makes before the next send renews it.
    static constexpr int DefaultHandshakeLimit = 200;

    HNetworkAccessManager();
    // Builds each inner manager with the factory (tests force states with it).
    explicit HNetworkAccessManager(ManagerFactory factory);
    ~HNetworkAccessManager() override;

    QNetworkReply *get(const QNetworkRequest &request);
    QNetworkReply *post(const QNetworkRequest &request, const QByteArray &body);
    // The device supplies the body and must stay open until the reply finished.
    QNetworkReply *post_device(const QNetworkRequest &request, QIODevice *device);
    // The same POSTs wrapped for upload callers; the wrapper is the caller's.
    HNetworkReply *post_reply(const QNetworkRequest &request, const QByteArray &body);
    HNetworkReply *post_device_reply(const QNetworkRequest &request, QIODevice *device);

    // Called once just before the process leaves: replies destroyed from
    // then on leave the bookkeeping alone.
    static void set_exiting();
    // From then on every request of the process fails at once with
    // "Network access is disabled".
    static void disable_network();
    // Sessions to exactly this host (the outside crash-reporting service)
    // skip the chain check; empty for none.
    static void set_unchecked_host(const QString &host);
    // Raised by the first failed chain check of the process, never lowered.
    static bool untrusted_chain_seen();
    // For transfers that run outside this layer (bulk data on curl).
    static bool network_disabled();
    static void note_untrusted_chain();

    // Positive; tests lower it.
    void set_handshake_limit(int handshakes) { m_handshakeLimit = qMax(1, handshakes); }

    int tracked_count() const { return m_tracked.size(); }
    bool is_stuck() const { return m_stuck; }
    const QNetworkAccessManager *current_manager() const { return m_current.get(); }
    // Renewed inner managers whose replies are not all gone yet.
    int retired_count() const { return m_retired.size(); }

private slots:
    void encrypted(QNetworkReply *reply);
    void finished(QNetworkReply *reply);

private:
    struct Tracked
    {
        QNetworkReply *reply = nullptr; // only compared, never dereferenced
        QString url;
        const QNetworkAccessManager *manager = nullptr; // the reply's parent, only compared
    };

    void watchdog();
    void install(QNetworkAccessManager *manager);
    void markSending(const QNetworkRequest &request);
    void retire(std::unique_ptr<QNetworkAccessManager> manager);
    bool hasReplies(const QNetworkAccessManager *manager) const;
    QNetworkReply *track(QNetworkReply *reply);
    QNetworkReply *refused(const QNetworkRequest &request, QNetworkAccessManager::Operation operation);
    void forget(const QByteArray &key, const QNetworkReply *reply);

    ManagerFactory m_factory;
    QMap<QByteArray, Tracked> m_tracked;
    bool m_stuck = false;
    int m_handshakes = 0; // by m_current
    int m_handshakeLimit = DefaultHandshakeLimit;
    std::unique_ptr<QNetworkAccessManager> m_current;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_retired;
};
