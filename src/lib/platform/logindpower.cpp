/*
 * Passes logind's sleep signal on and holds its sleep lock. The constructor subscribes to
 * PrepareForSleep, and the slot turns it into suspending or resumed. Apart from that,
 * setSleepInhibited takes the lock with a blocking D-Bus call and keeps the returned descriptor in
 * m_lock, whose validity is the only record of whether sleep is held off.
 */
#include "logindpower.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QMutexLocker>

namespace platform {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindPower::LogindPower(QObject *parent)
    : Power(parent)
{
    // QDBusConnection takes only a slot's signature: it matches the D-Bus
    // signal's arguments against it at run time.
    QDBusConnection::systemBus().connect(
        service, path, manager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

bool LogindPower::available()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(service).value();
}

bool LogindPower::setSleepInhibited(bool inhibited)
{
    // Held during the D-Bus call too, so two callers cannot both take a lock, and a release waits
    // for a request under way.
    QMutexLocker lock(&m_mutex);
    if (!inhibited) {
        // Dropping the last reference closes the descriptor; with no lock held this changes
        // nothing and still succeeds.
        m_lock = QDBusUnixFileDescriptor();
        return true;
    }
    if (m_lock.isValid())
        return true;
    QDBusInterface login(service, path, manager, QDBusConnection::systemBus());
    // A stuck logind must not stall the caller for the bus's long default.
    login.setTimeout(5000);
    const QString who = QCoreApplication::applicationName();
    QDBusReply<QDBusUnixFileDescriptor> reply = login.call(QStringLiteral("Inhibit"), QStringLiteral("sleep"),
        who, QStringLiteral("Transfers are running"), QStringLiteral("block"));
    if (!reply.isValid())
        return false;
    // The copy shares the descriptor, which keeps it open once the reply is gone.
    m_lock = reply.value();
    return m_lock.isValid();
}

void LogindPower::prepareForSleep(bool start)
{
    if (start)
        emit suspending();
    else
        emit resumed();
}

} // namespace platform
