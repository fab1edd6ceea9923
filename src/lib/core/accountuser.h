#pragma once

#include "accountdevice.h"
#include "error.h"

#include <QList>
#include <QString>

namespace Harvo {

// The account document of the service as the core keeps it. The API
// client's account record has the same fields; from() copies one over, so
// the core needs no knowledge of the API library.
struct AccountUser
{
    QString username;
    QString accountType;
    bool locked = false;
    qint64 capacity = 0;
    int maxDevices = 0;
    int maxMobileDevices = 0;
    qint64 usage = 0;
    bool readLocked = false;
    bool writeLocked = false;
    bool soonTerminate = false;
    Error lockError;
    bool quotaWriteLocked = false;
    bool syncEnabled = false;
    bool folderShareEnabled = false;
    QString businessName;
    int businessRole = 0;
    QList<AccountDevice> devices;

    template <class User> static AccountUser from(const User &user)
    {
        AccountUser u;
        u.username = user.username;
        u.accountType = user.accountType;
        u.locked = user.locked;
        u.capacity = user.capacity;
        u.maxDevices = user.maxDevices;
        u.maxMobileDevices = user.maxMobileDevices;
        u.usage = user.usage;
        u.readLocked = user.readLocked;
        u.writeLocked = user.writeLocked;
        u.soonTerminate = user.soonTerminate;
        u.lockError = user.lockError;
        u.quotaWriteLocked = user.quotaWriteLocked;
        u.syncEnabled = user.syncEnabled;
        u.folderShareEnabled = user.folderShareEnabled;
        u.businessName = user.businessName;
        u.businessRole = static_cast<int>(user.businessRole);
        for (const auto &device : user.devices)
            u.devices.append(AccountDevice::from(device));
        return u;
    }
};

} // namespace Harvo
