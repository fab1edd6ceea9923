#pragma once

#include "accountdevice.h"
#include "accountuser.h"
#include "error.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace Harvo {

// What the service last said about the account, plus the sign-in values the
// start-up puts beside it. Travels in queued signals.
class AccountInfo
{
public:
    // Refreshes the account fields from a reply; loaded, password and
    // device name stay as they are, stale is cleared.
    void merge(const AccountUser &reply);
    // Takes the API client's account record directly.
    template <class User> void merge(const User &reply) { merge(AccountUser::from(reply)); }

    bool isKnown() const { return loaded && !stale; }
    bool isUnlimited() const { return capacity == -1; }
    bool isFull() const;
    bool isBusiness() const { return businessRole != 0; }

    AccountUser user;
    bool loaded = false;
    QString userName;
    QString password;
    QList<AccountDevice> devices;
    QString deviceName;
    qint64 capacity = 0;
    qint64 usage = 0;
    bool readLocked = false;
    bool writeLocked = false;
    Error lockError;
    int maxDevices = 0;
    int maxDevicesCopy = 0;
    int businessRole = 0;
    QString businessName;
    bool stale = false;
    bool quotaWriteLocked = false;
};

} // namespace Harvo

Q_DECLARE_METATYPE(Harvo::AccountInfo)
