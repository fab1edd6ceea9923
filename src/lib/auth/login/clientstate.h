#pragma once

#include "hftpuser.h"

#include <QMutex>
#include <QString>

#include <memory>

namespace hauth {

// The signed-in account as the last sign-in left it. Any thread.
class clientstate
{
public:
    static std::shared_ptr<clientstate> instance();

    // The settings are written first, then the record.
    void setUsername(const QString &name);
    // The record's, or the stored one while the record has none.
    QString username();
    void setEmail(const QString &email);
    QString email();
    void setDeviceName(const QString &name);
    QString deviceName();
    void setUser(const Hftp::User &user);
    Hftp::User user();

private:
    QMutex m_mutex;
    QString m_username;
    QString m_email;
    QString m_deviceName;
    Hftp::User m_user;
};

} // namespace hauth
