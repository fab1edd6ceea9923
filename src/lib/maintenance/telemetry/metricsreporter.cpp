/*
 * Collects finished upload reports and posts them as JSON batches from a thread of its own. The
 * uploader's handler calls submit(), which queues report() on that thread; report() appends to
 * m_queue, and a timer tick swaps the queue out and gives it to send_batch(), which asks for a
 * token and posts. Work reaches the queue, the drop counter and the timer on the reporter's
 * thread, so they need no lock. A batch is not kept for another try.
 */
#include "metricsreporter.h"

#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "telemetrythread.h"
#include "transfer/transferreports.h"
#include "whitelabel.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimerEvent>

namespace uplr {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("UPLR"));
    return logger;
}

telemetry::TelemetryThread &holder()
{
    static telemetry::TelemetryThread thread(QStringLiteral("metrics"));
    return thread;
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
    qRegisterMetaType<std::shared_ptr<uplr::report>>("std::shared_ptr<uplr::report>");
    holder().start([&] { return new networkthread(baseUrl, userAgent, config); },
        [](QObject *object) { static_cast<networkthread *>(object)->init(); });
    // Every finished transfer of the uploader comes here.
    hupl::set_report_handler([](std::shared_ptr<uplr::report> data) { submit(std::move(data)); });
}

void networkthread::shutdown()
{
    // The handler goes first, so the uploader is detached before the thread ends; reports still in
    // m_queue are lost with the reporter.
    hupl::set_report_handler({});
    holder().shutdown();
}

bool networkthread::submit(std::shared_ptr<uplr::report> data)
{
    if (!data)
        return false;
    // The holder's lock is held while this lambda runs, so shutdown() cannot end the reporter
    // before the call is queued. The lambda runs at most once, before submit() returns, so it can
    // move data out through the reference.
    return holder().invoke([&data](QObject *reporter) {
        auto *target = static_cast<networkthread *>(reporter);
        return QMetaObject::invokeMethod(
            target, [target, data = std::move(data)] { target->report(data); }, Qt::QueuedConnection);
    });
}

bool networkthread::isRunning()
{
    return holder().isRunning();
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

// Has to run on the reporter's thread, since a QObject's timer can only be started from the thread
// it lives in. The -1 test makes a second call do nothing.
void networkthread::init()
{
    if (m_timerId != -1)
        return;
    if (!m_config.token)
        m_config.token = telemetry::signInTokens();
    m_network = std::make_shared<HNetworkAccessManager>();
    m_timerId = startTimer(m_config.periodMs, Qt::CoarseTimer);
}

// The newest reports are the ones turned away: with maxQueued 1000 and 1003 reports in one period,
// 1000 stay queued and m_dropped reaches 3, which the next tick logs and resets.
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
    // Swapping empties m_queue at once, so reports arriving while the token is awaited join the
    // next batch.
    batch.swap(m_queue);
    if (m_dropped > 0) {
        log().warn(QStringLiteral("Dropped %1 upload reports over the queue's limit").arg(m_dropped));
        m_dropped = 0;
    }
    send_batch(batch);
}

void networkthread::send_batch(const QList<std::shared_ptr<uplr::report>> &batch)
{
    // Without a key the batch is discarded here, before a token is asked for.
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
