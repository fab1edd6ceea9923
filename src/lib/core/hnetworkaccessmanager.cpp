#include "hnetworkaccessmanager.h"
#include "networkthreads.h"

#include "lowdelaysockets.h"

#include "disablednetworkreply.h"
#include "hnetworkreply.h"
#include "logger.h"
#include "sslverify.h"
#include "tlsconfig.h"

#include <QAtomicInt>
#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>

#include <utility>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HNAM"));
    return logger;
}

QAtomicInt exiting;
QAtomicInt networkDisabled;
QAtomicInt untrustedChain;

QMutex uncheckedHostMutex;
QString &uncheckedHost()
{
    static QString host;
    return host;
}

} // namespace

const char *const HNetworkAccessManager::ChainRejectedProperty = "harvoChainRejected";

namespace {
// On an inner manager that sent a request: it has a thread of its own.
const char *const UsedProperty = "harvoSent";
} // namespace

HNetworkAccessManager::HNetworkAccessManager()
    : HNetworkAccessManager([] { return new QNetworkAccessManager; })
{
}

HNetworkAccessManager::HNetworkAccessManager(ManagerFactory factory)
    : m_factory(std::move(factory))
{
    // Without a bundle every chain check fails and each reply would be aborted.
    TLSConfig::ensure_loaded();
    install(m_factory());
}

HNetworkAccessManager::~HNetworkAccessManager()
{
    // Replies still parented to an inner manager die with it; their hooks
    // must find the bookkeeping intact, so the managers go first.
    int used = m_current && m_current->property(UsedProperty).toBool() ? 1 : 0;
    for (const auto &manager : m_retired)
        used += manager->property(UsedProperty).toBool() ? 1 : 0;
    const bool ended = networkthreads::removeAndWait(used, [this] {
        m_current.reset();
        auto retired = std::exchange(m_retired, {});
        retired.clear();
    });
    if (!ended)
        log().warn(QStringLiteral("A network thread did not end in time"));
    m_tracked.clear();
}

void HNetworkAccessManager::install(QNetworkAccessManager *manager)
{
    if (m_current)
        retire(std::move(m_current));
    m_current.reset(manager);
    m_handshakes = 0;
    connect(manager, &QNetworkAccessManager::encrypted, this, &HNetworkAccessManager::encrypted);
    // One connection per manager rather than one per reply.
    connect(manager, &QNetworkAccessManager::finished, this, &HNetworkAccessManager::finished);
}

void HNetworkAccessManager::retire(std::unique_ptr<QNetworkAccessManager> manager)
{
    // Never deleted at once: a send may come from inside the destruction of
    // one of its replies (a retry), and that reply is still its child.
    if (hasReplies(manager.get()))
        m_retired.push_back(std::move(manager));
    else
        manager.release()->deleteLater();
}

bool HNetworkAccessManager::hasReplies(const QNetworkAccessManager *manager) const
{
    for (const Tracked &entry : m_tracked) {
        if (entry.manager == manager)
            return true;
    }
    return false;
}

void HNetworkAccessManager::watchdog()
{
    if (m_stuck) {
        if (hasReplies(m_current.get()))
            return;
        log().trace(QStringLiteral("Replacing stuck qnam"));
        install(m_factory());
        m_stuck = false;
    } else if (m_handshakes >= m_handshakeLimit) {
        log().trace(QStringLiteral("Renewing qnam after %1 tls sessions").arg(m_handshakes));
        install(m_factory());
    }
}

QNetworkReply *HNetworkAccessManager::refused(
    const QNetworkRequest &request, QNetworkAccessManager::Operation operation)
{
    // Not made by the inner manager, so its finished signal does not tell.
    auto *reply = new DisabledNetworkReply(request, operation, m_current.get());
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
    return reply;
}

void HNetworkAccessManager::markSending(const QNetworkRequest &request)
{
    // Qt runs HTTP of a manager on a thread of its own, made for its first request.
    if (request.url().scheme().startsWith(QLatin1String("http")))
        m_current->setProperty(UsedProperty, true);
}

QNetworkReply *HNetworkAccessManager::get(const QNetworkRequest &request)
{
    watchdog();
    if (networkDisabled.loadRelaxed())
        return track(refused(request, QNetworkAccessManager::GetOperation));
    markSending(request);
    return track(m_current->get(request));
}

QNetworkReply *HNetworkAccessManager::post(const QNetworkRequest &request, const QByteArray &body)
{
    watchdog();
    if (networkDisabled.loadRelaxed())
        return track(refused(request, QNetworkAccessManager::PostOperation));
    markSending(request);
    return track(m_current->post(request, body));
}

QNetworkReply *HNetworkAccessManager::post_device(const QNetworkRequest &request, QIODevice *device)
{
    watchdog();
    if (networkDisabled.loadRelaxed())
        return track(refused(request, QNetworkAccessManager::PostOperation));
    markSending(request);
    return track(m_current->post(request, device));
}

HNetworkReply *HNetworkAccessManager::post_reply(const QNetworkRequest &request, const QByteArray &body)
{
    return new HNetworkReply(request, post(request, body));
}

HNetworkReply *HNetworkAccessManager::post_device_reply(const QNetworkRequest &request, QIODevice *device)
{
    return new HNetworkReply(request, post_device(request, device));
}

QNetworkReply *HNetworkAccessManager::track(QNetworkReply *reply)
{
    QString url = reply->url().toString();
    const QByteArray key = QByteArray::number(quintptr(reply), 16).append(':').append(url.toUtf8());
    m_tracked.insert(key, Tracked { reply, std::move(url), m_current.get() });
    // Whether or not it finished, a destroyed reply leaves the map, so the
    // map never holds a dangling pointer and a stuck manager can be replaced.
    if (!exiting.loadRelaxed())
        connect(reply, &QObject::destroyed, this, [this, key, reply] { forget(key, reply); });
    return reply;
}

void HNetworkAccessManager::forget(const QByteArray &key, const QNetworkReply *reply)
{
    if (exiting.loadRelaxed())
        return;
    const auto it = m_tracked.find(key);
    if (it == m_tracked.end() || it->reply != reply)
        return;
    const QNetworkAccessManager *manager = it->manager;
    m_tracked.erase(it);
    if (manager == m_current.get() || hasReplies(manager))
        return;
    for (auto retired = m_retired.begin(); retired != m_retired.end(); ++retired) {
        if (retired->get() == manager) {
            // Later: the reply going now is still its child.
            retired->release()->deleteLater();
            m_retired.erase(retired);
            return;
        }
    }
}

void HNetworkAccessManager::finished(QNetworkReply *reply)
{
    // A plain connection gives no sign of being new, so the one Qt opened for
    // this reply is caught after it, before it carries the next one.
    // Encrypted ones are caught at their handshake.
    if (reply->url().scheme() != QLatin1String("https"))
        platform::setLowDelayOnTcpSockets();
    // Qt's refusal of a manager its bearer handling left "not accessible"
    // (its text is translated, so the reply's class and code decide).
    if (reply->error() != QNetworkReply::NetworkSessionFailedError || !DisabledNetworkReply::isRefusal(reply))
        return;
    log().warn(QStringLiteral("Detected stuck qnam on : %1 [%2]")
                   .arg(reply->url().toString())
                   .arg(m_tracked.size()));
    for (const Tracked &entry : qAsConst(m_tracked))
        log().trace(QStringLiteral(" => %1").arg(entry.url));
    m_stuck = true;
}

void HNetworkAccessManager::encrypted(QNetworkReply *reply)
{
    // A handshake means a new connection, and Qt waits for this slot before
    // it sends the request, so even the first one leaves without delay.
    platform::setLowDelayOnTcpSockets();
    if (reply->manager() == m_current.get())
        ++m_handshakes;
    const QString host = reply->url().host(QUrl::FullyDecoded);
    {
        QMutexLocker lock(&uncheckedHostMutex);
        if (!uncheckedHost().isEmpty() && host.compare(uncheckedHost(), Qt::CaseInsensitive) == 0)
            return;
    }
    const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
    if (verify_peer_chain(chain, host))
        return;
    untrustedChain.testAndSetRelaxed(0, 1);
    const QString reason
        = chain.isEmpty() ? QStringLiteral("empty certificate chain") : sslverify::instance()->last_error();
    log().warn(QStringLiteral("Untrusted certificate chain for %1: %2").arg(host, reason));
    reply->setProperty(ChainRejectedProperty, reason);
    reply->abort();
}

void HNetworkAccessManager::set_exiting()
{
    exiting.storeRelaxed(1);
}

void HNetworkAccessManager::disable_network()
{
    networkDisabled.storeRelaxed(1);
}

void HNetworkAccessManager::set_unchecked_host(const QString &host)
{
    QMutexLocker lock(&uncheckedHostMutex);
    uncheckedHost() = host;
}

bool HNetworkAccessManager::untrusted_chain_seen()
{
    return untrustedChain.loadRelaxed() != 0;
}

bool HNetworkAccessManager::network_disabled()
{
    return networkDisabled.loadRelaxed() != 0;
}

void HNetworkAccessManager::note_untrusted_chain()
{
    untrustedChain.testAndSetRelaxed(0, 1);
}
