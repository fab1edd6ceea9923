#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// The result value of every operation. Code NoError means success; a bare
// message means an unclassified failure (UnkownError). A result nobody looks
// at is a failure nobody hears of: a caller that means to drop one says why
// and writes (void).
class [[nodiscard]] Error
{
public:
    // The spellings are those stored and shown by the rest of the system.
    enum ErrorType : qint32 {
        NoError = 0,
        ResetTriggered = 1,
        NewUser = 2,
        UnkownError = 3,
        ConflictError = 4,
        NoSpaceOnDevice = 5,
        PermissionDenied = 6,
        ConnectionError = 7,
        AlreadyExists = 8,
        DoesNotExist = 9,
        CannotCreate = 10,
        AuthenticationError = 11,
        DatabaseError = 12,
        AlreadyStarted = 13,
        Cancelled = 14,
        Invalidated = 15,
        DataChanged = 16,
        Incomplete = 17,
        XmlError = 18,
        InvalidRequest = 19,
        InvalidState = 20,
        ProtocolVersionError = 21,
        UnavailableMountpoint = 22,
        IntervalOverlaps = 23,
        IntervalNotFound = 24,
        NotSetup = 25,
        CapacityError = 26,
        HfsError = 27,
        UploadRootDissappearedDuringUploadError = 28,
        NotOpen = 29,
        NotAvailiable = 30,
        Timeout = 31,
        NetworkDisabled = 32,
        EmojiiInUrl = 33,
        InvalidAsciiInUrl = 34,
        SSLError = 35,
        HostNotFound = 36,
        LocalVersionChangedWhileDownloading = 37,
        RootDisappearedDownloadError = 38,
        PartialTransferChecksumFail = 39,
        FullTransferChecksumFail = 40,
        NotReallyAnError = 41,
        WritePaymentLock = 42,
        WriteExpireLock = 43,
        WriteBusinessLock = 44,
        WriteBreachLock = 45,
        ReadPaymentLock = 46,
        ReadExpireLock = 47,
        ReadBusinessLock = 48,
        ReadBrechLock = 49,
        TerminationExpireLock = 50,
        TerminationPaymentLock = 51,
        Locked = 52,
    };

    Error() = default;
    Error(ErrorType code, const QString &text) : m_text(text), m_code(code) {}
    explicit Error(const QString &text) : m_text(text), m_code(UnkownError) {}

    ErrorType code() const { return m_code; }
    // The text, or the code's default message when the text is empty.
    QString message() const;
    void clear();

    bool isLock() const;
    bool isReadLock() const;
    bool isWriteLock() const;
    bool isBreachLock() const;

    QJsonObject toJson() const;
    static Error fromJson(const QJsonObject &object);

    // Registers the meta type for queued connections; harmless to repeat.
    static void registerMetaType();

    bool operator==(const Error &other) const { return m_code == other.m_code && m_text == other.m_text; }
    bool operator!=(const Error &other) const { return !(*this == other); }

private:
    QString m_text;
    ErrorType m_code = NoError;
};

QString errorTypeName(Error::ErrorType code);
QDebug operator<<(QDebug debug, Error::ErrorType code);
QDebug operator<<(QDebug debug, const Error &error);

Q_DECLARE_METATYPE(Error)
