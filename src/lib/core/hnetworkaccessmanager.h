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

class HNetworkReply;
class QIODevice;

// The HTTP access object of one thread. Every request of the program goes
// through one of these: it runs the program's own certificate chain check on
// each encrypted session and aborts the reply when that fails, keeps track
// of the replies it issued, and replaces its inner QNetworkAccessManager once
// that one fails requests with "Network access is disabled".
//
//   Healthy --a reply fails "Network access is disabled"--> Stuck
//   Stuck --next send while replies are alive--> Stuck (sent on the old manager)
//   Stuck --next send, no reply alive--> Healthy (a new inner manager)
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

    int tracked_count() const { return m_tracked.size(); }
    bool is_stuck() const { return m_stuck; }
    const QNetworkAccessManager *current_manager() const { return m_current.get(); }

private slots:
    void encrypted(QNetworkReply *reply);
    void finished();

private:
    struct Tracked
    {
        QNetworkReply *reply = nullptr; // only compared, never dereferenced
        QString url;
    };

    void watchdog();
    void install(QNetworkAccessManager *manager);
    QNetworkReply *track(QNetworkReply *reply);
    QNetworkReply *refused(const QNetworkRequest &request, QNetworkAccessManager::Operation operation);
    void forget(const QByteArray &key, const QNetworkReply *reply);

    ManagerFactory m_factory;
    std::function<QByteArray(QNetworkReply *)> m_key;
    QMap<QByteArray, Tracked> m_tracked;
    bool m_stuck = false;
    std::shared_ptr<QNetworkAccessManager> m_current;
};
