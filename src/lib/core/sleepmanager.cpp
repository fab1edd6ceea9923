#include "sleepmanager.h"

#include "hwinpowermanager.h"
#include "logger.h"
#include "power.h"

#include <QMutex>
#include <QMutexLocker>

static const hlog::Logger &log = hlog::logger(QStringLiteral("preventsleep"));

namespace {

// Guards creation, every sleep request and the enabled source.
QMutex sleepMutex;

// Built on first use: the settings hand their source in while statics are
// still being initialised.
std::function<bool()> &enabledSource()
{
    static std::function<bool()> source;
    return source;
}

} // namespace

sleepmanager *sleepmanager::instance()
{
    static sleepmanager *manager = nullptr;
    static QMutex creationMutex;
    QMutexLocker lock(&creationMutex);
    if (!manager)
        manager = new sleepmanager;
    return manager;
}

void sleepmanager::setEnabledSource(std::function<bool()> source)
{
    QMutexLocker lock(&sleepMutex);
    enabledSource() = std::move(source);
}

sleepmanager::sleepmanager(QObject *parent)
    : QObject(parent)
{
    HWinPowerManager *power = HWinPowerManager::instance();
    connect(power, &HWinPowerManager::resumed, this, &sleepmanager::pwr_resumed);
    connect(power, &HWinPowerManager::suspended, this, &sleepmanager::pwr_suspended);
    std::function<bool()> source;
    {
        QMutexLocker lock(&sleepMutex);
        source = enabledSource();
    }
    // Read outside the mutex: the source takes the settings' own lock.
    m_enabled = source ? source() : true;
}

void sleepmanager::setPreventSleep(bool allowed)
{
    QMutexLocker lock(&sleepMutex);
    if (!m_enabled) {
        log.warn(QStringLiteral("Disregarding sleep toggle request because the sleepmanager is disabled"));
        return;
    }
    if (allowed == m_sleepAllowed)
        return;
    m_sleepAllowed = allowed;
    platform::power()->setSleepInhibited(!allowed);
    log.info(allowed ? QStringLiteral("disabled") : QStringLiteral("enabled"));
}

void sleepmanager::pwr_suspended()
{
    emit windowsSuspended();
}

void sleepmanager::pwr_resumed()
{
    emit windowsResumed();
}
