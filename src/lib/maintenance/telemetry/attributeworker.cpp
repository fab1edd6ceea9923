#include "attributeworker.h"

#include "clientcontext.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "whitelabel.h"

#include <QMutex>
#include <QNetworkReply>
#include <QThread>

namespace intercom {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("INTERCOM"));
    return logger;
}

struct Holder
{
    QMutex mutex;
    QThread *thread = nullptr;
    QPointer<worker> instance;
};

Holder &holder()
{
    static Holder h;
    return h;
}

} // namespace

const char *const worker::Path = "/hooks/intercom/user";

void worker::start()
{
    start(Config());
}

void worker::start(const Config &config)
{
    Holder &h = holder();
    QMutexLocker lock(&h.mutex);
    if (h.thread)
        return;
    qRegisterMetaType<intercom::data>("intercom::data");
    h.thread = new QThread;
    h.thread->setObjectName(QStringLiteral("intercom"));
    h.thread->start(QThread::InheritPriority);
    auto *w = new worker(config);
    w->moveToThread(h.thread);
    connect(h.thread, &QThread::finished, w, &QObject::deleteLater);
    h.instance = w;
    QMetaObject::invokeMethod(w, "initialize", Qt::QueuedConnection);
}

void worker::shutdown()
{
    Holder &h = holder();
    QMutexLocker lock(&h.mutex);
    if (!h.thread)
        return;
    h.thread->quit();
    if (h.thread->wait(100))
        delete h.thread;
    else // still busy: left to the process exit
        log().warn(QStringLiteral("Intercom thread did not stop"));
    h.thread = nullptr;
    h.instance = nullptr;
}

QPointer<worker> worker::current()
{
    Holder &h = holder();
    QMutexLocker lock(&h.mutex);
    return h.instance;
}

worker::worker(const Config &config)
    : m_config(config)
{
    if (m_config.baseUrl.isEmpty())
        m_config.baseUrl = clientcontext::hostUrl(WhiteLabel::instance()->apiHost());
    while (m_config.baseUrl.endsWith(QLatin1Char('/')))
        m_config.baseUrl.chop(1);
}

worker::~worker() = default;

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
    log().trace(QStringLiteral("Got %1 %2")
                    .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
                    .arg(reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    reply->deleteLater();
}

void worker::notify(QString key, intercom::data data)
{
    initialize();
    m_config.token([key, data](QString accessToken, QString error) {
        if (accessToken.isEmpty()) {
            log().trace(QStringLiteral("invalid tokenf or intercom notify : %1").arg(error));
            return;
        }
        log().trace(QStringLiteral("pretending to push intercom key: %1 => %2")
                        .arg(key, QString::fromUtf8(data.toJson())));
    });
}

} // namespace intercom
