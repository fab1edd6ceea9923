#include "metricsreporter.h"

#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "whitelabel.h"

#include <QMutex>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>

namespace uplr {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("UPLR"));
    return logger;
}

struct Holder
{
    QMutex mutex;
    QThread *thread = nullptr;
    QPointer<networkthread> reporter;
};

Holder &holder()
{
    static Holder h;
    return h;
}

} // namespace

const char *const networkthread::ApiKeyHeader = "x-harvo-metrics-apikey";
const char *const networkthread::Path = "/stats/batch/desktop";

void networkthread::start(const QString &baseUrl, const QByteArray &userAgent)
{
    start(baseUrl, userAgent, Config());
}

void networkthread::start(const QString &baseUrl, const QByteArray &userAgent, const Config &config)
{
    Holder &h = holder();
    QMutexLocker lock(&h.mutex);
    if (h.thread)
        return;
    qRegisterMetaType<std::shared_ptr<uplr::report>>("std::shared_ptr<uplr::report>");
    auto *reporter = new networkthread(baseUrl, userAgent, config);
    h.thread = new QThread;
    h.thread->setObjectName(QStringLiteral("metrics"));
    h.thread->start(QThread::InheritPriority);
    reporter->moveToThread(h.thread);
    connect(h.thread, &QThread::finished, reporter, &QObject::deleteLater);
    h.reporter = reporter;
    QMetaObject::invokeMethod(reporter, "init", Qt::QueuedConnection);
}

void networkthread::shutdown()
{
    Holder &h = holder();
    QMutexLocker lock(&h.mutex);
    if (!h.thread)
        return;
    h.thread->quit();
    if (h.thread->wait(100))
        delete h.thread;
    else // still busy: left to the process exit
        log().warn(QStringLiteral("Metrics thread did not stop"));
    h.thread = nullptr;
    h.reporter = nullptr;
}

bool networkthread::submit(std::shared_ptr<uplr::report> data)
{
    Holder &h = holder();
    QMutexLocker lock(&h.mutex);
    if (!h.reporter || !data)
        return false;
    return QMetaObject::invokeMethod(
        h.reporter, "report", Qt::QueuedConnection, Q_ARG(std::shared_ptr<uplr::report>, std::move(data)));
}

bool networkthread::isRunning()
{
    Holder &h = holder();
    QMutexLocker lock(&h.mutex);
    return h.thread != nullptr;
}

networkthread::networkthread(const QString &baseUrl, const QByteArray &userAgent, const Config &config)
    : m_baseUrl(baseUrl)
    , m_userAgent(userAgent)
    , m_config(config)
{
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    if (m_config.apiKey.isEmpty())
        m_config.apiKey = WhiteLabel::instance()->metricsApiKey();
}

networkthread::~networkthread() = default;

void networkthread::init()
{
    if (m_timerId != -1)
        return;
    if (!m_config.token)
        m_config.token = telemetry::signInTokens();
    m_network = std::make_shared<HNetworkAccessManager>();
    m_timerId = startTimer(m_config.periodMs, Qt::CoarseTimer);
}

void networkthread::report(std::shared_ptr<uplr::report> data)
{
    if (m_queue.size() >= m_config.maxQueued) {
        // The endpoint cannot keep up, or nothing is sent: keep the memory bounded.
        ++m_dropped;
        return;
    }
    m_queue.append(std::move(data));
}

void networkthread::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    if (m_queue.isEmpty())
        return;
    QList<std::shared_ptr<uplr::report>> batch;
    batch.swap(m_queue);
    if (m_dropped > 0) {
        log().warn(QStringLiteral("Dropped %1 upload reports over the queue's limit").arg(m_dropped));
        m_dropped = 0;
    }
    send_batch(batch);
}

void networkthread::send_batch(const QList<std::shared_ptr<uplr::report>> &batch)
{
    if (m_config.apiKey.isEmpty())
        return;
    QPointer<networkthread> self(this);
    m_config.token([self, batch](QString accessToken, QString error) {
        if (!self)
            return;
        if (accessToken.isEmpty()) {
            log().trace(QStringLiteral("No token for upload metrics (%1); %2 reports dropped")
                            .arg(error)
                            .arg(batch.size()));
            return;
        }
        const QByteArray body = batchToJson(batch);
        QNetworkRequest request(QUrl(self->m_baseUrl + QLatin1String(Path)));
        request.setRawHeader("User-Agent", self->m_userAgent);
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Content-Length", QByteArray::number(body.size()));
        request.setRawHeader(ApiKeyHeader, self->m_config.apiKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        QNetworkReply *reply = self->m_network->post(request, body);
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    });
}

} // namespace uplr
