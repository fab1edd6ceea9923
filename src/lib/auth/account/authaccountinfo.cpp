/*
 * Keeps one shared customer record and answers callers waiting for it. startPolling creates the
 * instance, whose timer calls poll once the record is too old; a good answer fills the fields
 * under infoMutex and then push runs the waiting callbacks. request queues a callback and, if a
 * record is already there, schedules a push with it. Timers and callbacks run on the instance's
 * thread, while the static getters may be called from others.
 */
#include "account/authaccountinfo.h"

#include "clientcontext.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "logger.h"
#include "requestsettings.h"
#include "stub.h"
#include "timeutils.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QThread>
#include <QTimerEvent>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("ACCINFO"));
    return l;
}

// Recursive because startPolling holds it while calling poll: an answer delivered inside that call
// would lock it again on the same thread.
QRecursiveMutex infoMutex;
std::shared_ptr<accountinfo> &instanceSlot()
{
    static std::shared_ptr<accountinfo> slot;
    return slot;
}

struct Config
{
    std::function<std::shared_ptr<Hftp::stub>()> makeStub;
    accountinfo::timing timing;
};
Config &config()
{
    static Config c;
    return c;
}

qint64 wholeNumber(const QJsonValue &v)
{
    const double d = v.toDouble();
    // JSON numbers arrive as doubles, and converting one outside the qint64 range is undefined. So
    // 1e19 and NaN (the only value unequal to itself) give 0, while 5e18 is kept.
    return (d > 9.2e18 || d < -9.2e18 || d != d) ? 0 : qint64(d);
}

} // namespace

void accountinfo::configure(std::function<std::shared_ptr<Hftp::stub>()> makeStub, const timing &t)
{
    QMutexLocker lock(&infoMutex);
    config() = { std::move(makeStub), t };
}

void accountinfo::startPolling()
{
    QMutexLocker lock(&infoMutex);
    auto &slot = instanceSlot();
    // With an instance present this is just a request for a refresh, still subject to the spacing
    // in poll.
    if (slot) {
        slot->poll();
        return;
    }
    const Config &c = config();
    slot = std::make_shared<accountinfo>(c.makeStub ? c.makeStub() : Hftp::make_stub(), c.timing);
    log().trace(QStringLiteral("started polling"));
    slot->poll();
    // Ties the instance to the calling thread, which needs a running event loop for the timer to
    // fire.
    slot->m_pollTimer = slot->startTimer(c.timing.poll_timer_ms, Qt::CoarseTimer);
}

void accountinfo::stopPolling()
{
    // Declared outside the locked block, so the instance and the callbacks it holds are destroyed
    // after the lock is released.
    std::shared_ptr<accountinfo> dropped;
    {
        QMutexLocker lock(&infoMutex);
        dropped = std::move(instanceSlot());
        instanceSlot().reset();
    }
}

void accountinfo::request(std::function<void()> callback)
{
    QMutexLocker lock(&infoMutex);
    const auto &slot = instanceSlot();
    // Without an instance the callback is dropped and not called.
    if (!slot)
        return;
    slot->m_waiting.append(std::move(callback));
    // No record yet: the callback stays queued until the first successful answer pushes it.
    if (slot->m_lastUpdate == 0)
        return;
    // Qt starts a timer only on the object's own thread, so other threads post the call there. Qt
    // drops it if the instance is destroyed first.
    if (QThread::currentThread() == slot->thread()) {
        slot->schedulePush();
    } else {
        accountinfo *info = slot.get();
        QMetaObject::invokeMethod(
            info, [info]() { info->schedulePush(); }, Qt::QueuedConnection);
    }
}

QString accountinfo::brandCode()
{
    QMutexLocker lock(&infoMutex);
    const auto &slot = instanceSlot();
    return slot ? slot->m_brandCode : QString();
}

QString accountinfo::customerGroup()
{
    QMutexLocker lock(&infoMutex);
    const auto &slot = instanceSlot();
    return slot ? slot->m_customerGroup : QString();
}

QString accountinfo::email()
{
    QMutexLocker lock(&infoMutex);
    const auto &slot = instanceSlot();
    return slot ? slot->m_email : QString();
}

accountinfo::OriginRecord accountinfo::current()
{
    return { HCSettings::instance()->uname(), QCoreApplication::applicationVersion(), clientcontext::osName(),
        HCSettings::instance()->updateChannel() };
}

accountinfo::accountinfo(std::shared_ptr<Hftp::stub> stub, const timing &t)
    : m_stub(std::move(stub))
    , m_timing(t)
{
}

accountinfo::~accountinfo() = default;

qint64 accountinfo::now() const
{
    return m_timing.now_secs ? m_timing.now_secs() : currentTimeSecs();
}

void accountinfo::poll()
{
    const qint64 n = now();
    const qint64 since = n - m_lastRequest;
    // A negative difference means the clock was set back; the request then goes out instead of
    // waiting for the clock to catch up.
    if (since >= 0 && since < m_timing.spacing_secs)
        return;
    // Set before the answer is known, so failed requests are spaced too. A failure leaves the
    // waiting callbacks queued for a later success.
    m_lastRequest = n;
    const QString base = Hftp::server_roots().value(QStringLiteral("api")).value(QStringLiteral("api"));
    m_stub->get_and_process(
        base + QStringLiteral("/account/v1/customer"), [this](QByteArray data, Error err) {
            if (err.code() != Error::NoError) {
                log().trace(QStringLiteral("Error updating customer information : %1").arg(err.message()));
                return;
            }
            {
                QMutexLocker lock(&infoMutex);
                const QJsonObject o = QJsonDocument::fromJson(data).object();
                m_customerGroup = o.value(QLatin1String("customer_group_code")).toString();
                m_brandCode = o.value(QLatin1String("brand_code")).toString();
                m_name = o.value(QLatin1String("name")).toString();
                m_languageCode = o.value(QLatin1String("language_code")).toString();
                m_countryCode = o.value(QLatin1String("country_code")).toString();
                m_usage = wholeNumber(o.value(QLatin1String("usage")));
                m_quota = wholeNumber(o.value(QLatin1String("quota")));
                m_email = o.value(QLatin1String("email")).toString();
                m_lastUpdate = now();
                // With a spacing of 60 and an answer at 1000 this stores 970, so the next request
                // is allowed from 1030.
                m_lastRequest = m_lastUpdate - m_timing.spacing_secs / 2;
            }
            push();
        });
}

void accountinfo::schedulePush()
{
    // Requests made while the timer is pending share one push, and request returns before its
    // callback runs.
    if (m_pushTimer == -1)
        m_pushTimer = startTimer(1);
}

void accountinfo::push()
{
    QList<std::function<void()>> taken;
    {
        QMutexLocker lock(&infoMutex);
        // Taking the list under the lock and calling outside it keeps a slow callback from
        // blocking other threads.
        taken.swap(m_waiting);
    }
    log().trace(QStringLiteral("Pushing info [%1]").arg(taken.size()));
    // A callback that asks again lands in the fresh list: answered by the
    // next push, never twice by this one.
    for (const auto &callback : taken)
        callback();
}

void accountinfo::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_pushTimer) {
        // Qt timers repeat, so this one is killed after its first shot. The id is reset before
        // push, so that a callback calling request can arm a new timer.
        killTimer(m_pushTimer);
        m_pushTimer = -1;
        push();
        return;
    }
    // With a record from 1000 and a maximum age of 3600, polling resumes at 4601.
    if (event->timerId() == m_pollTimer && m_lastUpdate + m_timing.max_age_secs < now())
        poll();
}
