/*
 * Reads an account document into a User: limits, usage, lock flags, business role and devices. The
 * flags and the lock cause are gathered first, and lockErrorFor() combines them once the loop has
 * ended. The two device helpers work on the list the constructor filled.
 */
#include "hftpuser.h"

#include "hftpxml.h"

namespace Hftp {

namespace {

bool isTrue(const QString &text)
{
    // The match is exact: "TRUE" or "1" counts as false.
    return text == QLatin1String("true");
}

} // namespace

User::User(QXmlStreamReader &reader)
{
    QString text;
    QString cause;
    // Tells a cause that was read, even an empty one, from none at all; without a cause, lockError
    // isn't set from the flags.
    bool causeSeen = false;
    while (!reader.atEnd()) {
        if (reader.hasError())
            break;
        if (reader.isStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("username")) {
                xml::readText(reader, username);
            } else if (tag == QLatin1String("account-type")) {
                xml::readText(reader, accountType);
            } else if (tag == QLatin1String("locked")) {
                if (xml::readText(reader, text))
                    locked = isTrue(text);
            } else if (tag == QLatin1String("capacity")) {
                if (xml::readText(reader, text))
                    capacity = xml::toLongLong(text);
            } else if (tag == QLatin1String("max-devices")) {
                if (xml::readText(reader, text))
                    maxDevices = xml::toInt(text);
            } else if (tag == QLatin1String("max-mobile-devices")) {
                if (xml::readText(reader, text))
                    maxMobileDevices = xml::toInt(text);
            } else if (tag == QLatin1String("usage")) {
                if (xml::readText(reader, text))
                    usage = xml::toLongLong(text);
            } else if (tag == QLatin1String("read-locked")) {
                if (xml::readText(reader, text))
                    readLocked = isTrue(text);
            } else if (tag == QLatin1String("write-locked")) {
                if (xml::readText(reader, text))
                    writeLocked = isTrue(text);
            } else if (tag == QLatin1String("soon-terminate")) {
                if (xml::readText(reader, text))
                    soonTerminate = isTrue(text);
            } else if (tag == QLatin1String("locked-cause")) {
                if (xml::readText(reader, cause))
                    causeSeen = true;
            } else if (tag == QLatin1String("quota-write-locked")) {
                if (xml::readText(reader, text))
                    quotaWriteLocked = isTrue(text);
            } else if (tag == QLatin1String("enable-sync")) {
                if (xml::readText(reader, text))
                    syncEnabled = isTrue(text);
            } else if (tag == QLatin1String("enable-foldershare")) {
                if (xml::readText(reader, text))
                    folderShareEnabled = isTrue(text);
            } else if (tag == QLatin1String("business-name")) {
                xml::readText(reader, businessName);
            } else if (tag == QLatin1String("business-role")) {
                if (xml::readText(reader, text)) {
                    // Any other role leaves businessRole at its earlier value.
                    if (text == QLatin1String("ADMIN"))
                        businessRole = Admin;
                    else if (text == QLatin1String("USER"))
                        businessRole = Member;
                }
            } else if (tag == QLatin1String("device")) {
                // A device can contain a "user" element of its own. Device consumes it, which
                // keeps that inner end tag from ending this loop before the account is fully read.
                devices.append(Device(reader));
            }
        }
        if (reader.isEndElement() && reader.name() == QLatin1String("user"))
            break;
        reader.readNext();
    }
    // Decided after the loop: a cause that precedes its flags still locks.
    if (causeSeen) {
        const Error error = lockErrorFor(cause, soonTerminate, readLocked, writeLocked);
        // lockError is assigned for a real lock only, so a cause without a matching flag leaves it
        // alone.
        if (error.code() != Error::NoError)
            lockError = error;
    }
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

// Picks an error by cause (the row) and by flag (the column). Termination goes before read lock,
// and read lock before write lock: "EXPIRE_LOCK" with both read and write locked, but no
// termination, gives ReadExpireLock.
Error User::lockErrorFor(const QString &cause, bool soonTerminate, bool readLocked, bool writeLocked)
{
    struct Row
    {
        const char *cause;
        Error::ErrorType termination;
        Error::ErrorType read;
        Error::ErrorType write;
    };
    // The business and breach causes have no termination code of their own and use the general
    // Locked in that column.
    static const Row rows[] = {
        { "PAYMENT_LOCK", Error::TerminationPaymentLock, Error::ReadPaymentLock, Error::WritePaymentLock },
        { "EXPIRE_LOCK", Error::TerminationExpireLock, Error::ReadExpireLock, Error::WriteExpireLock },
        { "BUSINESS_LOCK", Error::Locked, Error::ReadBusinessLock, Error::WriteBusinessLock },
        { "BREACH_LOCK", Error::Locked, Error::ReadBrechLock, Error::WriteBreachLock },
    };
    // The cause alone locks nothing: with all three flags off the result is no error, whatever the
    // text says.
    if (!soonTerminate && !readLocked && !writeLocked)
        return Error();
    for (const Row &row : rows) {
        if (cause == QLatin1String(row.cause)) {
            const Error::ErrorType code = soonTerminate ? row.termination : readLocked ? row.read : row.write;
            return Error(code, QString());
        }
    }
    // An unknown cause with a flag set still has to count as a lock, so it falls back to the
    // general code.
    return Error(Error::Locked, QString());
}

// Compares the names one by one; the caller decides whether case matters.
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
    // Each device adds its quoted name, a comma and a space, so A and B give "A", "B" once the
    // last separator is cut. With no devices the text is empty and nothing is cut.
    for (const Device &device : devices)
        text += QLatin1Char('"') + device.name + QLatin1String("\", ");
    if (text.size() > 2)
        text.chop(2);
    return text;
}

} // namespace Hftp
