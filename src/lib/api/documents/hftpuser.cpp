/*
 * Turns the account document into a record, then condenses its lock state into a single error. The
 * walk over the element only collects values; the lock cause is held in a local until the flags
 * are known. A static function then maps cause and flags to an error code through a table. Two
 * small queries over the device list serve callers that look up or print device names.
 */
#include "hftpuser.h"

#include "hftpxml.h"

namespace Hftp {

namespace {

// "true" sets the flag, any other text clears it; no text leaves it.
void readFlag(QXmlStreamReader &reader, bool &flag)
{
    QString text;
    // The comparison is exact: "TRUE" or "true" with a trailing space clears the flag.
    if (xml::readText(reader, text))
        flag = text == QLatin1String("true");
}

} // namespace

User::User(QXmlStreamReader &reader)
{
    QString cause;
    // Tells a missing or empty "locked-cause" from one with text. Without it, an empty cause under
    // a set flag would fall through to the general Locked error.
    bool causeSeen = false;
    xml::readRecord(reader, QLatin1String("user"), [&](const QStringRef &tag) {
        if (tag == QLatin1String("username")) {
            xml::readText(reader, username);
        } else if (tag == QLatin1String("account-type")) {
            xml::readText(reader, accountType);
        } else if (tag == QLatin1String("locked")) {
            readFlag(reader, locked);
        } else if (tag == QLatin1String("capacity")) {
            xml::readNumber(reader, capacity);
        } else if (tag == QLatin1String("max-devices")) {
            xml::readNumber(reader, maxDevices);
        } else if (tag == QLatin1String("max-mobile-devices")) {
            xml::readNumber(reader, maxMobileDevices);
        } else if (tag == QLatin1String("usage")) {
            xml::readNumber(reader, usage);
        } else if (tag == QLatin1String("read-locked")) {
            readFlag(reader, readLocked);
        } else if (tag == QLatin1String("write-locked")) {
            readFlag(reader, writeLocked);
        } else if (tag == QLatin1String("soon-terminate")) {
            readFlag(reader, soonTerminate);
        } else if (tag == QLatin1String("locked-cause")) {
            if (xml::readText(reader, cause))
                causeSeen = true;
        } else if (tag == QLatin1String("quota-write-locked")) {
            readFlag(reader, quotaWriteLocked);
        } else if (tag == QLatin1String("enable-sync")) {
            readFlag(reader, syncEnabled);
        } else if (tag == QLatin1String("enable-foldershare")) {
            readFlag(reader, folderShareEnabled);
        } else if (tag == QLatin1String("business-name")) {
            xml::readText(reader, businessName);
        } else if (tag == QLatin1String("business-role")) {
            QString text;
            // A role text other than these two leaves businessRole as it was, NoRole by default.
            if (xml::readText(reader, text)) {
                if (text == QLatin1String("ADMIN"))
                    businessRole = Admin;
                else if (text == QLatin1String("USER"))
                    businessRole = Member;
            }
        } else if (tag == QLatin1String("device")) {
            devices.append(Device(reader));
        }
    });
    // Decided after the walk: a cause that precedes its flags still locks.
    if (causeSeen) {
        // Only these three flags count; locked and quotaWriteLocked have no part in the decision.
        // With a cause but no flag the result is NoError and lockError keeps its default.
        const Error error = lockErrorFor(cause, soonTerminate, readLocked, writeLocked);
        if (error.code() != Error::NoError)
            lockError = error;
    }
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

Error User::lockErrorFor(const QString &cause, bool soonTerminate, bool readLocked, bool writeLocked)
{
    struct Row
    {
        const char *cause;
        Error::ErrorType termination;
        Error::ErrorType read;
        Error::ErrorType write;
    };
    // Business and breach locks have no termination code of their own, so they use the general
    // Locked there.
    static const Row rows[] = {
        { "PAYMENT_LOCK", Error::TerminationPaymentLock, Error::ReadPaymentLock, Error::WritePaymentLock },
        { "EXPIRE_LOCK", Error::TerminationExpireLock, Error::ReadExpireLock, Error::WriteExpireLock },
        { "BUSINESS_LOCK", Error::Locked, Error::ReadBusinessLock, Error::WriteBusinessLock },
        { "BREACH_LOCK", Error::Locked, Error::ReadBrechLock, Error::WriteBreachLock },
    };
    // Must come before the lookup, or an account without flags would get a lock error from its
    // cause alone.
    if (!soonTerminate && !readLocked && !writeLocked)
        return Error();
    for (const Row &row : rows) {
        if (cause == QLatin1String(row.cause)) {
            // Termination outranks a read lock, and a read lock outranks a write lock.
            // PAYMENT_LOCK with both readLocked and writeLocked set gives ReadPaymentLock; with
            // writeLocked alone it gives WritePaymentLock.
            const Error::ErrorType code = soonTerminate ? row.termination : readLocked ? row.read : row.write;
            return Error(code, QString());
        }
    }
    // A flag is set but the cause is not in the table: still report a lock, without a specific
    // reason.
    return Error(Error::Locked, QString());
}

bool User::hasDevice(const QString &name, Qt::CaseSensitivity cs) const
{
    for (const Device &device : devices) {
        if (QString::compare(device.name, name, cs) == 0)
            return true;
    }
    return false;
}

QString User::deviceNamesText() const
{
    QString text;
    for (const Device &device : devices)
        text += QLatin1Char('"') + device.name + QLatin1String("\", ");
    // Each device adds at least four characters, so this holds whenever there is one. Devices A
    // and B give ten characters, and dropping the last comma and space leaves eight.
    if (text.size() > 2)
        text.chop(2);
    return text;
}

} // namespace Hftp
