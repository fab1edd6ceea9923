/*
 * Gives error codes printable names, sorts the lock codes into groups, and converts errors to JSON
 * and debug output. The name table is indexed by the code's number and the lock checks compare
 * number ranges, so both depend on the order of the enum. errorTypeName serves the stream
 * operators and is the fallback of message().
 */
#include "error.h"

#include <array>

namespace {

// Entry n names code n: index 12 is "Error::DatabaseError". A new code needs its name at the same
// index and a larger array size; a size beyond the list would leave null pointers at the end.
constexpr std::array<const char *, 53> kNames = {
    "Error::NoError",
    "Error::ResetTriggered",
    "Error::NewUser",
    "Error::UnkownError",
    "Error::ConflictError",
    "Error::NoSpaceOnDevice",
    "Error::PermissionDenied",
    "Error::ConnectionError",
    "Error::AlreadyExists",
    "Error::DoesNotExist",
    "Error::CannotCreate",
    "Error::AuthenticationError",
    "Error::DatabaseError",
    "Error::AlreadyStarted",
    "Error::Cancelled",
    "Error::Invalidated",
    "Error::DataChanged",
    "Error::Incomplete",
    "Error::XmlError",
    "Error::InvalidRequest",
    "Error::InvalidState",
    "Error::ProtocolVersionError",
    "Error::UnavailableMountpoint",
    "Error::IntervalOverlaps",
    "Error::IntervalNotFound",
    "Error::NotSetup",
    "Error::CapacityError",
    "Error::HfsError",
    "Error::UploadRootDissappearedDuringUploadError",
    "Error::NotOpen",
    "Error::NotAvailiable",
    "Error::Timeout",
    "Error::NetworkDisabled",
    "Error::EmojiiInUrl",
    "Error::InvalidAsciiInUrl",
    "Error::SSLError",
    "Error::HostNotFound",
    "Error::LocalVersionChangedWhileDownloading",
    "Error::RootDisappearedDownloadError",
    "Error::PartialTransferChecksumFail",
    "Error::FullTransferChecksumFail",
    "Error::NotReallyAnError ;)",
    "Error::WritePaymentLock",
    "Error::WriteExpireLock",
    "Error::WriteBusinessLock",
    "Error::WriteBreachLock",
    "Error::ReadPaymentLock",
    "Error::ReadExpireLock",
    "Error::ReadBusinessLock",
    "Error::ReadBrechLock",
    "Error::TerminationExpireLock",
    "Error::TerminationPaymentLock",
    "Error::Locked",
};

} // namespace

QString errorTypeName(Error::ErrorType code)
{
    const auto value = static_cast<qint32>(code);
    // fromJson casts whatever number it reads, so a code may lie outside the enum: 60 gives
    // "Unknown error 60" instead of reading past the table.
    if (value >= 0 && value < static_cast<qint32>(kNames.size()))
        return QString::fromLatin1(kNames[static_cast<size_t>(value)]);
    return QStringLiteral("Unknown error %1").arg(value);
}

QString Error::message() const
{
    if (!m_text.isEmpty())
        return m_text;
    switch (m_code) {
    case NoError:
        return QStringLiteral("Great success?");
    case AlreadyExists:
        return QStringLiteral("Already exists");
    case DoesNotExist:
        return QStringLiteral("Does not exist");
    case Cancelled:
        return QStringLiteral("Cancelled");
    case NotAvailiable:
        return QStringLiteral("NotAvailiable");
    default:
        return errorTypeName(m_code);
    }
}

void Error::clear()
{
    m_code = NoError;
    m_text.clear();
}

bool Error::isLock() const
{
    // Covers codes 42 to 51; Locked, 52, lies outside the range.
    return m_code >= WritePaymentLock && m_code <= TerminationPaymentLock;
}

bool Error::isReadLock() const
{
    // Covers 46 to 51, so the two termination locks count as read locks as well as write locks.
    return m_code >= ReadPaymentLock && m_code <= TerminationPaymentLock;
}

bool Error::isWriteLock() const
{
    // The write codes are 42 to 45. The read codes lie between them and the termination codes 50
    // and 51, so those two are named separately.
    return (m_code >= WritePaymentLock && m_code <= WriteBreachLock) || m_code == TerminationExpireLock
        || m_code == TerminationPaymentLock;
}

bool Error::isBreachLock() const
{
    return m_code == WriteBreachLock || m_code == ReadBrechLock;
}

QJsonObject Error::toJson() const
{
    // Stores message(), not the raw text, so Cancelled with an empty text comes back from fromJson
    // with the text "Cancelled".
    return QJsonObject { { QStringLiteral("message"), message() },
                         { QStringLiteral("type"), static_cast<qint32>(m_code) } };
}

Error Error::fromJson(const QJsonObject &object)
{
    const QJsonValue text = object.value(QStringLiteral("message"));
    const QJsonValue type = object.value(QStringLiteral("type"));
    // A missing or non-numeric type becomes 0, which is NoError, and a missing message becomes an
    // empty text.
    return Error(static_cast<ErrorType>(type.isDouble() ? type.toInt() : 0),
                 text.isString() ? text.toString() : QString());
}

void Error::registerMetaType()
{
    qRegisterMetaType<Error>("Error");
}

QDebug operator<<(QDebug debug, Error::ErrorType code)
{
    // Restores the caller's stream settings on return; noquote would otherwise stay in force for
    // later output.
    QDebugStateSaver saver(debug);
    debug.noquote() << errorTypeName(code);
    return debug;
}

QDebug operator<<(QDebug debug, const Error &error)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << errorTypeName(error.code()) << ": " << error.message();
    return debug;
}
