/*
 * Keeps one process-wide hub whose state bits and account record are read and changed through
 * static functions from different threads. A setter takes the mutex, updates the hub if there is
 * one and queues the matching signal to the hub's thread, so slots do not run inside the setter's
 * lock. The settings store supplies the starting pause state, the fallback user name and the
 * notification choice, and its signals drive pausing and the setup signal.
 */
#include "applicationstate.h"

#include "logger.h"
#include "sizeutils.h"
#include "statesettings.h"

#include <QMetaObject>
#include <QMutex>

namespace Harvo {

namespace {

// Guards the hub pointer, its bits and record, and the device name handler. It is not recursive: a
// function that holds it must not call another that locks it.
QMutex hubMutex;
ApplicationState *hub = nullptr;
std::function<void(const QString &)> deviceNameHandler;

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HApp"));
    return logger;
}

} // namespace

// Read under the lock and used after it: the settings store takes locks of
// its own.
StateSettings *ApplicationState::hubSettings()
{
    QMutexLocker lock(&hubMutex);
    return hub ? hub->m_settings : nullptr;
}

ApplicationState::ApplicationState(QObject *parent)
    : ApplicationState(nullptr, parent)
{
}

ApplicationState::ApplicationState(StateSettings *settings, QObject *parent)
    : QObject(parent)
{
    {
        QMutexLocker lock(&hubMutex);
        if (hub) {
            log().error(QStringLiteral("Already initialized"));
            return;
        }
        // Queued delivery copies the signal arguments, which needs their types registered first.
        qRegisterMetaType<Harvo::AccountInfo>("Harvo::AccountInfo");
        qRegisterMetaType<Harvo::TrayMessage>("Harvo::TrayMessage");
        m_settings = settings;
        // A paused start sets the bit without a signal; listeners learn of it through isPaused().
        if (m_settings && m_settings->isPaused())
            m_bits |= PausedBit;
        hub = this;
    }
    if (m_settings) {
        connect(m_settings, &StateSettings::setupComplete, this, &ApplicationState::_SetupCompleted);
        connect(m_settings, &StateSettings::pausedChanged, this, &ApplicationState::setPaused);
    }
}

ApplicationState::~ApplicationState()
{
    QMutexLocker lock(&hubMutex);
    // Destroying a rejected second hub must leave the first one in place.
    if (hub == this)
        hub = nullptr;
}

ApplicationState *ApplicationState::instance()
{
    QMutexLocker lock(&hubMutex);
    return hub;
}

AccountInfo ApplicationState::accountInfo()
{
    QMutexLocker lock(&hubMutex);
    return hub ? hub->m_info : AccountInfo();
}

bool ApplicationState::setAccountInfo(AccountInfo info)
{
    QMutexLocker lock(&hubMutex);
    if (!hub)
        return false;
    hub->m_info = std::move(info);
    // The lambda holds its own copy, so receivers get the record of this call even if a later one
    // has replaced it. An equal record is announced too.
    QMetaObject::invokeMethod(
        hub, [target = hub, info = hub->m_info] { emit target->AccountInfoChanged(info); },
        Qt::QueuedConnection);
    return true;
}

bool ApplicationState::changeBit(Signal setSignal, Signal clearSignal, quint64 bit, bool set)
{
    QMutexLocker lock(&hubMutex);
    if (!hub)
        return false;
    // With bits at 64, setNetConnected(true) gives 192 and posts NetConnected; a repeat posts
    // nothing. Both return true, which only says that a hub exists.
    if (hub->changeStateBits(bit, set))
        hub->post(set ? setSignal : clearSignal);
    return true;
}

bool ApplicationState::setAccountLocked(bool locked)
{
    return changeBit(
        &ApplicationState::AccountLocked, &ApplicationState::AccountUnlocked, AccountLockedBit, locked);
}

bool ApplicationState::setNetConnected(bool connected)
{
    return changeBit(
        &ApplicationState::NetConnected, &ApplicationState::NetDisconnected, NetConnectedBit, connected);
}

bool ApplicationState::setSynching(bool synching)
{
    return changeBit(
        &ApplicationState::StartedSynching, &ApplicationState::StoppedSynching, SynchingBit, synching);
}

bool ApplicationState::isNetConnected()
{
    QMutexLocker lock(&hubMutex);
    return hub && (hub->m_bits & NetConnectedBit);
}

bool ApplicationState::isPaused()
{
    QMutexLocker lock(&hubMutex);
    return hub && (hub->m_bits & PausedBit);
}

bool ApplicationState::isAccountLocked()
{
    QMutexLocker lock(&hubMutex);
    return hub && hub->m_info.writeLocked;
}

Error ApplicationState::lockError()
{
    QMutexLocker lock(&hubMutex);
    return hub ? hub->m_info.lockError : Error();
}

bool ApplicationState::isSetupCompleted()
{
    StateSettings *settings = hubSettings();
    return settings && settings->isSetupCompleted();
}

QString ApplicationState::accountText(const QString &name)
{
    // Fetched before the lock below, because hubSettings() locks the same mutex.
    StateSettings *settings = hubSettings();
    QString shown = name;
    if (shown.isEmpty() && settings)
        shown = settings->userName();

    QMutexLocker lock(&hubMutex);
    if (!hub)
        return QString();
    const AccountInfo &info = hub->m_info;
    const bool paused = hub->m_bits & PausedBit;
    if (!info.loaded || info.stale)
        return paused ? QObject::tr("Paused") : QObject::tr("Connecting to server...");
    // A write lock outranks a pause. Both values go into one arg() call, so a "%2" inside a user
    // name is not replaced.
    if (info.writeLocked)
        return QObject::tr("Account: %1 | %2 used ( account locked )").arg(shown, formatBytes(info.usage));
    if (paused)
        return QObject::tr("(Paused)Account: %1 | %2 used").arg(shown, formatBytes(info.usage));
    if (info.capacity != -1)
        return QObject::tr("Account: %1 | %2 of %3 used |")
            .arg(shown, formatBytes(info.usage), formatBytes(info.capacity));
    return QObject::tr("Account: %1 | %2 used").arg(shown, formatBytes(info.usage));
}

void ApplicationState::postTrayMessage(TrayMessage message)
{
    ApplicationState *target = instance();
    StateSettings *settings = hubSettings();
    // Notices pass whatever the settings say; other kinds need the setting, or no settings store
    // at all.
    const bool wanted
        = message.kind == TrayMessage::Notice || !settings || settings->notifyOnCompletedTransfer();
    if (!wanted) {
        log().trace(QStringLiteral("Not showing %1 - %2").arg(message.title, message.message));
        return;
    }
    log().info(QStringLiteral("Notification %1 - %2").arg(message.title, message.message));
    if (target)
        QMetaObject::invokeMethod(
            target, [target, message] { emit target->NewTrayMessage(message); }, Qt::AutoConnection);
}

void ApplicationState::setDeviceNameHandler(std::function<void(const QString &)> handler)
{
    QMutexLocker lock(&hubMutex);
    deviceNameHandler = std::move(handler);
}

void ApplicationState::DeviceNameChanged(QString devicename)
{
    std::function<void(const QString &)> handler;
    {
        QMutexLocker lock(&hubMutex);
        // Copied so that it runs outside the lock and may itself call the hub's functions.
        handler = deviceNameHandler;
    }
    if (handler)
        handler(devicename);
}

void ApplicationState::setPaused(bool paused)
{
    QMutexLocker lock(&hubMutex);
    if (hub != this || !changeStateBits(PausedBit, paused))
        return;
    // Pausing also drops the connection: 640 (512 + 128) becomes 512, and NetDisconnected is
    // queued before ApplicationPaused. Resuming does not set the bit again; that takes a new
    // setNetConnected(true).
    if (paused && (m_bits & NetConnectedBit)) {
        m_bits &= ~quint64(NetConnectedBit);
        post(&ApplicationState::NetDisconnected);
    }
    post(paused ? &ApplicationState::ApplicationPaused : &ApplicationState::ApplicationResumed);
}

void ApplicationState::_SetupCompleted()
{
    emit SetupCompleted();
}

// The caller holds hubMutex. The result tells whether the bit changed, which decides about a
// signal.
bool ApplicationState::changeStateBits(quint64 bit, bool set)
{
    const bool isSet = m_bits & bit;
    if (isSet == set)
        return false;
    if (set)
        m_bits |= bit;
    else
        m_bits &= ~bit;
    return true;
}

void ApplicationState::post(Signal signal)
{
    // Queued even on the hub's own thread: callers hold hubMutex, and a slot run directly would
    // deadlock on calling isPaused().
    QMetaObject::invokeMethod(this, signal, Qt::QueuedConnection);
}

} // namespace Harvo
