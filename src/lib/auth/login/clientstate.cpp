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
    std::lock_guard<std::mutex> lock(m_mutex);
    m_username = name;
}

QString clientstate::username()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_username.isEmpty())
            return m_username;
    }
    return HCSettings::instance()->uname();
}

void clientstate::setEmail(const QString &email)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_email = email;
}

QString clientstate::email()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_email;
}

void clientstate::setDeviceName(const QString &name)
{
    HCSettings::instance()->setDevName(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceName = name;
}

QString clientstate::deviceName()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deviceName;
}

void clientstate::setUser(const Hftp::User &user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = user;
}

Hftp::User clientstate::user()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_user;
}

} // namespace hauth
