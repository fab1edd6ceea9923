/*
 * Relays suspend and resume events from the platform's power source as signals of one shared
 * object, and names numeric power codes for the debug log. The source's signals are queued to the
 * slots here, so the receiving thread needs a running event loop.
 */
#include "hwinpowermanager.h"

#include "logger.h"
#include "power.h"

#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>

static const hlog::Logger &log = hlog::logger(QStringLiteral("preventsleep"));

// The first caller's thread becomes the object's thread, and with it the one where the queued
// slots run.
HWinPowerManager *HWinPowerManager::instance()
{
    static QMutex mutex;
    static HWinPowerManager *manager = nullptr;
    QMutexLocker lock(&mutex);
    if (!manager)
        manager = new HWinPowerManager;
    return manager;
}

HWinPowerManager::HWinPowerManager()
{
    // Qt knows the alias only as unsigned int; queued calls that spell the parameter WPARAM need
    // this name registered.
    qRegisterMetaType<WPARAM>("WPARAM");
    // Queued: the platform source may report from another thread.
    platform::Power *source = platform::power();
    connect(source, &platform::Power::suspending, this, &HWinPowerManager::windows_suspended,
        Qt::QueuedConnection);
    connect(
        source, &platform::Power::resumed, this, &HWinPowerManager::windows_resumed, Qt::QueuedConnection);
}

QString HWinPowerManager::eventName(WPARAM code)
{
    switch (code) {
    case 0:
        return QStringLiteral("PBT_APMQUERYSUSPEND");
    case 2:
        return QStringLiteral("PBT_APMQUERYSUSPENDFAILED");
    case 4:
        return QStringLiteral("PBT_APMSUSPEND");
    case 6:
        return QStringLiteral("PBT_APMRESUMECRITICAL");
    case 7:
        return QStringLiteral("PBT_APMRESUMESUSPEND");
    case 9:
        return QStringLiteral("PBT_APMBATTERYLOW");
    case 10:
        return QStringLiteral("PBT_APMPOWERSTATUSCHANGE");
    case 11:
        return QStringLiteral("PBT_APMOEMEVENT");
    case 18:
        return QStringLiteral("PBT_APMRESUMEAUTOMATIC");
    default:
        // An unlisted code keeps its number in the text: 5 ends in "WATCHER 5".
        return QStringLiteral("INVALID MESSAGE FROM POWER WATCHER %1").arg(code);
    }
}

void HWinPowerManager::windows_suspended()
{
    emit suspended();
}

void HWinPowerManager::windows_resumed()
{
    emit resumed();
}

void HWinPowerManager::windows_other(WPARAM event_type)
{
    log.debug(eventName(event_type));
}
