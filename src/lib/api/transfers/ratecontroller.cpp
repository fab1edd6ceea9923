/*
 * Shares a byte budget per timer tick among the registered upload devices. A device calls grant
 * before it reads; the call charges m_spent, borrows from the next tick through m_overflow, or
 * refuses and counts the refusal. tick turns the loan into the new m_spent, adjusts the load
 * counter and posts wake-ups. m_mutex covers this state and is not recursive, so code holding it
 * must not call a method that locks it again; instanceMutex covers just the shared instance
 * pointer.
 */
#include "ratecontroller.h"

#include "logger.h"
#include "uploaddevice.h"

#include <QTimer>

namespace {

const hlog::Logger &rc()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("RC"));
    return log;
}

QMutex &instanceMutex()
{
    static QMutex mutex;
    return mutex;
}

// Hands out a reference so that create and the destructor can assign through it; hold
// instanceMutex meanwhile.
RateController *&instancePointer()
{
    static RateController *controller = nullptr;
    return controller;
}

} // namespace

RateController *RateController::create(int maxUploads, qint64 rate)
{
    QMutexLocker lock(&instanceMutex());
    if (!instancePointer())
        instancePointer() = new RateController(maxUploads, rate);
    return instancePointer();
}

RateController *RateController::instance()
{
    QMutexLocker lock(&instanceMutex());
    return instancePointer();
}

RateController::RateController(int maxUploads, qint64 rate, int tickMs)
    : m_tickMs(qMax(1, tickMs))
    , m_maxUploads(maxUploads)
{
    m_timer = new QTimer(this);
    m_timer->setInterval(m_tickMs);
    connect(m_timer, &QTimer::timeout, this, &RateController::tick);
    if (rate > 0) {
        setRateLocked(rate);
        m_timer->start();
    }
}

RateController::~RateController()
{
    QMutexLocker lock(&instanceMutex());
    // Destroying a private limiter must leave the shared instance pointer alone.
    if (instancePointer() == this)
        instancePointer() = nullptr;
}

// The caller holds m_mutex, except the constructor, whose object no other thread knows yet.
// m_spent stays as it is, so bytes granted earlier in the tick count against the new budget.
void RateController::setRateLocked(qint64 rate)
{
    m_rate = rate;
    m_enabled = rate != 0;
    // At 1000000 bytes per second and a 200 ms tick the budget is 1000000 * 200 / 1000 = 200000
    // bytes.
    m_budget = rate != 0 ? qint64(double(rate) * m_tickMs / 1000.0) : 0;
    m_load = 0;
}

int RateController::maxUploads() const
{
    QMutexLocker lock(&m_mutex);
    return m_maxUploads;
}

qint64 RateController::rate() const
{
    QMutexLocker lock(&m_mutex);
    return m_rate;
}

qint64 RateController::budget() const
{
    QMutexLocker lock(&m_mutex);
    return m_budget;
}

int RateController::loadCounter() const
{
    QMutexLocker lock(&m_mutex);
    return m_load;
}

int RateController::denials(int id) const
{
    QMutexLocker lock(&m_mutex);
    return m_denials.value(id);
}

bool RateController::isStarved(int id) const
{
    QMutexLocker lock(&m_mutex);
    return m_starved.contains(id);
}

bool RateController::isRegistered(int id) const
{
    QMutexLocker lock(&m_mutex);
    return m_devices.contains(id);
}

void RateController::changeMaxUploads(int uploads)
{
    {
        QMutexLocker lock(&m_mutex);
        m_maxUploads = uploads;
    }
    // Emitted after the lock is released, so a directly connected slot can call maxUploads()
    // without deadlock.
    emit maxUploadsChanged(uploads);
}

void RateController::changeRate(qlonglong newrate)
{
    QMutexLocker lock(&m_mutex);
    if (newrate != 0) {
        rc().debug(QStringLiteral("Set max upload rate to : %1").arg(newrate));
        setRateLocked(newrate);
        // Qt starts a timer only from the timer's own thread, so a call that finds it idle must
        // come from there.
        if (!m_timer->isActive())
            m_timer->start();
    } else {
        rc().debug(QStringLiteral("Set max upload rate to : disabled"));
        setRateLocked(0);
    }
}

void RateController::rateChanged(qlonglong newrate)
{
    // rate() has released m_mutex again by the time changeRate takes it.
    if (newrate != rate())
        changeRate(newrate);
}

int RateController::registerDevice(Hftp::UploadDevice *device)
{
    QMutexLocker lock(&m_mutex);
    const int id = int(++m_idCounter);
    m_devices.insert(id, device);
    return id;
}

qint64 RateController::loadScaled(qint64 n, int c)
{
    if (c < 6)
        return n;
    if (c <= 10)
        return n / 2;
    if (c <= 50)
        return n / 4;
    if (c <= 100)
        return n / 8;
    return n / 12;
}

qint64 RateController::grant(int id, qint64 wanted)
{
    QMutexLocker lock(&m_mutex);
    if (!m_enabled)
        return wanted;
    const int d = m_denials.value(id);
    const qint64 remaining = m_budget - m_spent;
    // With budget left, the refusal count matters just under load: a counter above 10 turns a
    // device away three times first. With the budget gone, it takes four refusals to get past this
    // line.
    if ((remaining <= 0 && d < 4) || (m_load > 10 && d < 3)) {
        m_denials[id] = d + 1;
        return 0;
    }
    if (remaining > 0) {
        m_denials.remove(id);
        // With a budget of 200000, 150000 spent and 100000 wanted, a load counter of 0 grants
        // 50000.
        const qint64 g = loadScaled(qMin(wanted, remaining), m_load);
        m_spent += g;
        return g;
    }
    // The first loan of a tick: a device refused four times that wants 100000 gets 50000 at low
    // load. m_spent is untouched, because tick charges the loan later.
    if (m_overflow == 0) {
        m_denials.remove(id);
        const qint64 g = loadScaled(wanted / 2, m_load);
        m_overflow = g;
        return g;
    }
    // Further loans need nine refusals and earlier loans no larger than one budget, and they start
    // from a quarter of the request.
    if (m_budget >= m_overflow && d >= 9) {
        const qint64 g = loadScaled(wanted / 4, m_load);
        m_overflow += g;
        m_denials.remove(id);
        return g;
    }
    m_denials[id] = d + 1;
    return 0;
}

void RateController::starvedNotification(Hftp::UploadDevice *obj)
{
    if (!obj)
        return;
    QMutexLocker lock(&m_mutex);
    const int id = obj->deviceNumber();
    if (!m_starved.contains(id))
        m_starved.insert(id, obj);
}

void RateController::usedNotification(Hftp::UploadDevice *obj)
{
    if (!obj)
        return;
    QMutexLocker lock(&m_mutex);
    const int id = obj->deviceNumber();
    // Marks the device as served in this tick, which keeps tick from adding it to m_starved.
    if (!m_used.contains(id))
        m_used.insert(id, obj);
}

void RateController::removeStarved(int id)
{
    QMutexLocker lock(&m_mutex);
    m_starved.remove(id);
    m_used.remove(id);
    m_devices.remove(id);
    // A device number never comes back: its refusals would only pile up.
    m_denials.remove(id);
}

void RateController::tick()
{
    QMutexLocker lock(&m_mutex);
    if (m_overflow != 0)
        m_load = qMin(200, m_load + 1);
    else
        m_load = qMax(0, m_load - 1);
    // A loan of 50000 leaves 150000 of a 200000 budget for the new tick.
    m_spent = m_overflow;
    m_overflow = 0;
    for (auto it = m_devices.constBegin(); it != m_devices.constEnd(); ++it) {
        if (!m_used.contains(it.key()))
            m_starved.insert(it.key(), it.value());
    }
    m_used.clear();
    // Wake-ups are posted to each device's own thread while the lock keeps
    // it registered, hence its QObject alive: a device going away waits in
    // removeStarved, and Qt drops events posted to an object that is then
    // destroyed. Posted as a functor, not by name: a lookup by name calls
    // the device's metaObject(), which races with a subclass's destructor
    // that has already begun in the device's thread.
    const auto wake = [](Hftp::UploadDevice *device) {
        QMetaObject::invokeMethod(device, [device] { device->announceRead(); }, Qt::QueuedConnection);
    };
    for (Hftp::UploadDevice *device : qAsConst(m_starved))
        wake(device);
    for (Hftp::UploadDevice *device : qAsConst(m_devices))
        wake(device);
}
