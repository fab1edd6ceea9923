/*
 * Posts a user's attributes with the sign-in token from a thread held by one static
 * TelemetryThread. start() builds the worker and queues initialize(), which makes the network
 * manager; push() and notify() then ask for a token and carry on in its callback. A push gets one
 * attempt, with nothing kept for later.
 */
#include "attributeworker.h"

#include "clientcontext.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "telemetrythread.h"
#include "whitelabel.h"

#include <QNetworkReply>

namespace intercom {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("INTERCOM"));
    return logger;
}

telemetry::TelemetryThread &holder()
{
    static telemetry::TelemetryThread thread(QStringLiteral("intercom"));
    return thread;
}

} // namespace

const char *const worker::Path = "/hooks/intercom/user";

void worker::start()
{
    start(Config());
}

void worker::start(const Config &config)
{
    qRegisterMetaType<intercom::data>("intercom::data");
    // The first lambda runs inside this call, so it may hold config by reference; the second runs
    // later, on the new thread.
    holder().start([&config] { return new worker(config); },
        [](QObject *object) { static_cast<worker *>(object)->initialize(); });
}

void worker::shutdown()
{
    holder().shutdown();
}

QPointer<worker> worker::current()
{
    return qobject_cast<worker *>(holder().object().data());
}

worker::worker(const Config &config)
    : m_config(config)
{
    if (m_config.baseUrl.isEmpty())
        m_config.baseUrl = clientcontext::hostUrl(WhiteLabel::instance()->apiHost());
    // Path begins with a slash, so the base must not end in one; a base ending in two loses both.
    while (m_config.baseUrl.endsWith(QLatin1Char('/')))
        m_config.baseUrl.chop(1);
}

worker::~worker() = default;

// Runs on the worker's thread, because the network manager has to belong to the thread that uses
// it. push() and notify() call it again, which does nothing once m_network is set.
void worker::initialize()
{
    if (m_network)
        return;
    if (!m_config.token)
        m_config.token = telemetry::signInTokens();
    m_network = std::make_shared<HNetworkAccessManager>();
}

void worker::push(intercom::data data)
{
    initialize();
    QPointer<worker> self(this);
    m_config.token([self, data](QString accessToken, QString error) {
        // The answer can come after the worker is destroyed, so self is tested before a member is
        // read.
        if (!self)
            return;
        if (accessToken.isEmpty()) {
            log().trace(QStringLiteral("invalid token for intercom push : %1").arg(error));
            return;
        }
        QNetworkRequest request(QUrl(self->m_config.baseUrl + QLatin1String(Path)));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        QNetworkReply *reply = self->m_network->post(request, data.toJson());
        connect(reply, &QNetworkReply::finished, self, [self, reply] {
            if (self)
                self->onReply(reply);
        });
    });
}

void worker::onReply(QNetworkReply *reply)
{
    // The status is logged as 0 when no HTTP response arrived.
    log().trace(QStringLiteral("Got %1 %2")
                    .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
                    .arg(reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    reply->deleteLater();
}

// Asks for a token as push() does, but sends no request: it logs the record and emits notified().
void worker::notify(QString key, intercom::data data)
{
    initialize();
    QPointer<worker> self(this);
    m_config.token([self, key, data](QString accessToken, QString error) {
        if (accessToken.isEmpty()) {
            log().trace(QStringLiteral("invalid tokenf or intercom notify : %1").arg(error));
            return;
        }
        log().trace(QStringLiteral("pretending to push intercom key: %1 => %2")
                        .arg(key, QString::fromUtf8(data.toJson())));
        if (self)
            emit self->notified(key, data);
    });
}

} // namespace intercom
