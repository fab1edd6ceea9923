#include "abstractnetworkmanagerworker.h"

#include "hnetworkaccessmanager.h"
#include "logger.h"

#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

QMutex baseMutex;
QUrl &baseUrl()
{
    static QUrl url;
    return url;
}

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("AMW"));
    return logger;
}

} // namespace

AbstractNetworkManagerWorker::AbstractNetworkManagerWorker(
    const QString &userName, const QString &password, const Harvo::AccountDevice &device)
    : m_accepted(userName, password)
    , m_current(userName, password)
    , m_device(device)
{
}

AbstractNetworkManagerWorker::~AbstractNetworkManagerWorker() = default;

void AbstractNetworkManagerWorker::setProbeBaseUrl(const QUrl &base)
{
    QMutexLocker lock(&baseMutex);
    baseUrl() = base;
}

QUrl AbstractNetworkManagerWorker::probeBaseUrl()
{
    QMutexLocker lock(&baseMutex);
    return baseUrl();
}

QNetworkRequest AbstractNetworkManagerWorker::probeRequest(const QUrl &base, const Credentials &credentials)
{
    const QString user = credentials.first.toLower();
    QUrl url(base);
    // The name is one path segment: a "/", "?" or "#" in it must not change
    // where the credentials are sent.
    const QByteArray segment = QUrl::toPercentEncoding(user, "@!$&'()*+,;=:");
    url.setPath(base.path() + QStringLiteral("/hfs/") + QString::fromLatin1(segment), QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/xml");
    request.setRawHeader("User-Agent", "Desktop_Client");
    request.setRawHeader(
        "Authorization", "Basic " + (user + QLatin1Char(':') + credentials.second).toUtf8().toBase64());
    return request;
}

HNetworkAccessManager *AbstractNetworkManagerWorker::network()
{
    if (!m_network)
        m_network = std::make_unique<HNetworkAccessManager>();
    return m_network.get();
}

void AbstractNetworkManagerWorker::checkCredentials()
{
    if (m_current == m_accepted)
        return;
    switch (m_checkState) {
    case CheckIdle: {
        const QUrl base = probeBaseUrl();
        // The password travels in the request: never over plain HTTP.
        if (!base.isValid() || base.host().isEmpty() || base.scheme() != QLatin1String("https")) {
            log().warn(QStringLiteral("No HTTPS service host for the credential check"));
            m_checkState = CheckFailed;
            return;
        }
        // "/hfs/", "/hfs/." or "/hfs/.." would address another resource.
        const QString user = m_current.first.toLower();
        if (user.isEmpty() || user == QLatin1String(".") || user == QLatin1String("..")) {
            log().warn(QStringLiteral("No user name to check the credentials of"));
            m_checkState = CheckFailed;
            return;
        }
        m_reply = network()->get(probeRequest(base, m_current));
        if (!m_reply) {
            m_checkState = CheckFailed;
            return;
        }
        connect(m_reply, &QNetworkReply::finished, this, &AbstractNetworkManagerWorker::checkFinished);
        m_checkState = CheckPending;
        return;
    }
    case CheckSucceeded:
        m_accepted = m_current;
        m_checkState = CheckIdle;
        return;
    case CheckFailed:
        log().info(QStringLiteral("Credential check for %1 failed, next one in %2 ms")
                       .arg(m_current.first.toLower())
                       .arg(m_quarantineInterval));
        m_checkState = CheckQuarantined;
        m_quarantine.start();
        return;
    case CheckQuarantined:
        // A deadline rather than a timer: it also holds across a stop and
        // start of the thread, which drops the thread's timers.
        if (m_quarantine.hasExpired(m_quarantineInterval))
            unquarantineCheck();
        return;
    default:
        return;
    }
}

void AbstractNetworkManagerWorker::checkFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    m_checkState = reply->error() == QNetworkReply::NoError ? CheckSucceeded : CheckFailed;
    disconnect(reply, &QNetworkReply::finished, this, &AbstractNetworkManagerWorker::checkFinished);
    reply->deleteLater();
}

void AbstractNetworkManagerWorker::unquarantineCheck()
{
    m_checkState = CheckIdle;
}

void AbstractNetworkManagerWorker::onThreadExit()
{
    // The access object belongs to this thread; it goes with it, and a probe
    // it still carried is sent again after the next start.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply = nullptr;
        m_checkState = CheckIdle;
    }
    m_network.reset();
}
