#pragma once

#include "error.h"
#include "hftpdevice.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// The account document <user>: limits, usage, lock state and devices.
// The lock flags and "locked-cause" become one lock Error; the decision is made
// once the whole element has been read, so the order of the elements does not
// matter.
class User
{
public:
    enum BusinessRole { NoRole = 0, Admin = 1, Member = 2 };

    User() = default;
    // Reads from the current token up to the end of the "user" element.
    explicit User(QXmlStreamReader &reader);

    bool hasDevice(const QString &name, Qt::CaseSensitivity cs) const;
    // "A", "B" for devices A and B; empty without devices.
    QString deviceNamesText() const;

    // The lock error of a cause under the given flags; NoError without flags.
    static Error lockErrorFor(const QString &cause, bool soonTerminate, bool readLocked, bool writeLocked);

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
    int businessRole = NoRole;
    QList<Device> devices;
};

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::User)
