/*
 * Turns failure reports into stopManagers signals, letting a repeated reason through only after
 * clearQueued. Reports come in two ways: as bus messages, which handleMessages sorts by sender,
 * and as direct slot calls. Both ways build an ExceptionInfo and pass it to queue, whose answer
 * decides between emitting and ignoring. The set behind queue is shared, so the same failure seen
 * by two sources stops the managers once. The lock state is separate: setLockState publishes and
 * signals changes without touching that set.
 */
#include "exceptionmanager.h"

#include "commandmessagecontent.h"
#include "exceptionmanagermessage.h"
#include "logger.h"

namespace {

// Download message command of a failure, network message category of one.
constexpr int DownloadFailure = 1;
constexpr int NetworkFailure = 5;

// The lookup happens on the first call, and later calls reuse the reference.
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("EM"));
    return logger;
}

// Gives null when the content is missing or of another type, so callers test the result. The
// pointer is borrowed and lives no longer than the message's content.
const CommandMessageContent *commandOf(const Message &message)
{
    return dynamic_cast<const CommandMessageContent *>(message.content);
}

} // namespace

bool ExceptionManager::ExceptionInfo::operator==(const ExceptionInfo &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case 0:
    case AuthenticationError:
    case AccountLocked:
    case AccountWriteLocked:
    case NetworkDownError:
    case DeviceDeleted:
        return true;
    case ServerConnectionError:
        // The bool is part of the identity, so a true and a false reason of this kind can be
        // queued side by side.
        return value.toBool() == other.value.toBool();
    case SpuriousTransition:
        return first == other.first && second == other.second && hash == other.hash;
    // A kind not listed equals nothing, itself included, so a set would accept it again each time.
    // A new kind needs a case here to be held back as a repeat.
    default:
        return false;
    }
}

// Equal reasons must hash alike, and equality requires the same kind, so the kind is enough.
// Reasons that differ only in detail collide and are told apart by operator==.
uint qHash(const ExceptionManager::ExceptionInfo &info, uint seed)
{
    return uint(info.kind) ^ seed;
}

ExceptionManager::ExceptionManager(QObject *parent)
    : PublishSubscribe(parent)
{
    // Queued connections can carry a signal's argument only if its type is registered, under the
    // name spelled as in the signal's signature. The static makes it happen once per process.
    static const int registered
        = qRegisterMetaType<ExceptionManager::ExceptionInfo>("ExceptionManager::ExceptionInfo");
    Q_UNUSED(registered)
    Error::registerMetaType();
}

ExceptionManager::~ExceptionManager() = default;

QString ExceptionManager::info_name(int kind)
{
    switch (kind) {
    case AuthenticationError:
        return QStringLiteral("ExceptionInfoAuthenticationError");
    case AccountLocked:
        return QStringLiteral("ExceptionInfoAccountLocked");
    case AccountWriteLocked:
        return QStringLiteral("ExceptionInfoAccountWriteLocked");
    case ServerConnectionError:
        return QStringLiteral("ExceptionInfoServerConnectionError");
    case NetworkDownError:
        return QStringLiteral("ExceptionInfoNetworkDownError");
    case DeviceDeleted:
        return QStringLiteral("ExceptionInfoDeviceDeleted");
    case SpuriousTransition:
        return QStringLiteral("ExceptionInfoSpuriousTransition");
    default:
        return QStringLiteral("ExceptionInfoUnknown");
    }
}

void ExceptionManager::clearQueued()
{
    m_queued.clear();
}

// True means the caller must emit. The reason is stored before the signal goes out, so a slot that
// reports the same failure again while it runs is ignored.
bool ExceptionManager::queue(const ExceptionInfo &info)
{
    if (m_queued.contains(info))
        return false;
    m_queued.insert(info);
    return true;
}

// Only state 1 is announced as locked; a change to any other number is announced as unlocked. The
// state starts at 0, so a first call with 0 does nothing. The new state is stored before anyone is
// told, so listeners that ask lockState() see it.
void ExceptionManager::setLockState(int state, Error err)
{
    if (state == m_lockState)
        return;
    m_lockState = state;
    const int command
        = state == 1 ? ExceptionManagerMessage::AccountLocked : ExceptionManagerMessage::AccountUnlocked;
    publish(new Message(Message::ExceptionManager, new ExceptionManagerMessage(command, err)));
    emit locked(err);
}

// Empties the inbox in one go and drops messages of other types. purge comes last, when no message
// from the loop is still in use.
void ExceptionManager::handleMessages()
{
    while (const Message *message = takeMessage()) {
        switch (message->type) {
        case Message::Downloader:
            handleDownloadMessage(*message);
            break;
        case Message::NetworkManager:
            handleNetworkMessage(*message);
            break;
        default:
            break;
        }
    }
    purge();
}

// Only refused credentials concern the whole engine here; a download that failed for another
// reason is left alone.
void ExceptionManager::handleDownloadMessage(const Message &message)
{
    const CommandMessageContent *content = commandOf(message);
    if (!content || content->command != DownloadFailure
        || content->error.code() != Error::AuthenticationError)
        return;
    const ExceptionInfo info(AuthenticationError);
    if (queue(info)) {
        log().info(QStringLiteral("emitting stopManagers with ExceptionInfoAuthenticationError"));
        emit stopManagers(info);
    } else {
        log().trace(QStringLiteral("ExceptionInfoAuthenticationError1 has already been queued, ignoring it"));
    }
}

void ExceptionManager::handleNetworkMessage(const Message &message)
{
    const CommandMessageContent *content = commandOf(message);
    if (!content || content->command != NetworkFailure)
        return;
    log().trace(QStringLiteral("network manager reported an error, checking %1").arg(content->command));
    switch (content->error.code()) {
    // A connection error becomes the same reason as connectionStateChanged(false), so whichever
    // comes first stops the managers and the other is ignored.
    case Error::ConnectionError: {
        const ExceptionInfo info(NetworkDownError);
        if (queue(info)) {
            log().error(
                QStringLiteral("ConnectionError reported by NetworkManager, treating this as NetworkDown"));
            emit stopManagers(info);
        } else {
            log().trace(QStringLiteral("ExceptionInfoNetworkDownError has already been queued, ignoring it"));
        }
        break;
    }
    // Shares its reason with the download path and credentialsRequested.
    case Error::AuthenticationError: {
        const ExceptionInfo info(AuthenticationError);
        if (queue(info)) {
            log().error(
                QStringLiteral("AuthenticationError reported by NetworkManager, stopping the system"));
            emit stopManagers(info);
        } else {
            log().trace(
                QStringLiteral("ExceptionInfoAuthenticationError has already been queued, ignoring it"));
        }
        break;
    }
    // Other network errors leave a trace line and do not stop the managers.
    default:
        log().trace(QStringLiteral("No handler for error: %1").arg(content->error.message()));
        break;
    }
}

// Only asks for the stop; the lock state changes through setLockState alone.
void ExceptionManager::accountLocked()
{
    const ExceptionInfo info(AccountLocked);
    if (queue(info)) {
        log().error(QStringLiteral("accountLocked reported"));
        emit stopManagers(info);
    }
}

// A restored connection does not clear the queued reason. Until clearQueued runs, a second loss of
// the network emits nothing.
void ExceptionManager::connectionStateChanged(bool connected)
{
    if (connected)
        return;
    const ExceptionInfo info(NetworkDownError);
    if (queue(info)) {
        log().error(QStringLiteral("ConnectionError reported"));
        emit stopManagers(info);
    }
}

void ExceptionManager::credentialsRequested()
{
    const ExceptionInfo info(AuthenticationError);
    if (queue(info)) {
        log().error(QStringLiteral("AuthenticationError reported"));
        emit stopManagers(info);
    } else {
        log().trace(QStringLiteral("AuthenticationError has already been queued, ignoring it"));
    }
}

void ExceptionManager::deviceDeleted()
{
    const ExceptionInfo info(DeviceDeleted);
    if (queue(info)) {
        log().error(QStringLiteral("deviceDeleted reported"));
        emit stopManagers(info);
    }
}
