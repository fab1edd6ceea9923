/*
 * Keeps one process-wide record of the account behind a mutex and copies the user name and device
 * name to the settings as well. Email and user live in memory only. Each getter returns a copy
 * made under the lock.
 */
#include "login/clientstate.h"

#include "hcsettings.h"

namespace hauth {

std::shared_ptr<clientstate> clientstate::instance()
{
    static const std::shared_ptr<clientstate> state = std::make_shared<clientstate>();
    return state;
}

void clientstate::setUsername(const QString &name)
{
    HCSettings::instance()->setUname(name);
    QMutexLocker lock(&m_mutex);
    m_username = name;
}

QString clientstate::username()
{
    {
        // The inner scope releases the mutex before the settings are asked, so it is not held
        // during that call.
        QMutexLocker lock(&m_mutex);
        if (!m_username.isEmpty())
            return m_username;
    }
    return HCSettings::instance()->uname();
}

void clientstate::setEmail(const QString &email)
{
    QMutexLocker lock(&m_mutex);
    m_email = email;
}

QString clientstate::email()
{
    QMutexLocker lock(&m_mutex);
    return m_email;
}

void clientstate::setDeviceName(const QString &name)
{
    HCSettings::instance()->setDevName(name);
    QMutexLocker lock(&m_mutex);
    m_deviceName = name;
}

QString clientstate::deviceName()
{
    // Unlike username(), this has no fallback to the settings.
    QMutexLocker lock(&m_mutex);
    return m_deviceName;
}

void clientstate::setUser(const Hftp::User &user)
{
    QMutexLocker lock(&m_mutex);
    m_user = user;
}

Hftp::User clientstate::user()
{
    QMutexLocker lock(&m_mutex);
    return m_user;
}

} // namespace hauth
