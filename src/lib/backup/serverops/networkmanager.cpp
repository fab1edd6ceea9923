/*
 * Translates between the message bus and the network worker. Bus messages about backup folders and
 * scan findings become requests queued on the worker; the worker's signals come back to slots
 * here, which publish them as NetworkManagerMessage. The one state kept is m_lockError, taken from
 * the exception manager's lock messages: while it is a write lock, removals found by the scan are
 * answered here and do not reach the worker.
 */
#include "networkmanager.h"

#include "exceptionmanagermessage.h"
#include "folders/mountpointmessage.h"
#include "logger.h"
#include "message.h"
#include "networkmanagermessage.h"
#include "scan/scanmanagermessage.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("NM"));
    return logger;
}

using Request = NetworkManagerWorker::Request;

} // namespace

NetworkManager::NetworkManager(
    const QPair<QString, QString> &credentials, const Harvo::AccountDevice &device, QObject *parent)
    : AbstractManager(new NetworkManagerWorker(credentials.first, credentials.second, device), parent)
{
    // Qt can queue a signal between threads only if its argument types are registered, so this
    // comes before the connections that carry these types.
    Error::registerMetaType();
    Mountpoint::registerMetaTypes();
    qRegisterMetaType<std::vector<QString>>("std::vector<QString>");
    NetworkManagerWorker *w = networkWorker();
    connect(w, &NetworkManagerWorker::created, this, &NetworkManager::created);
    // The worker overloads removed: the Mountpoint form reports a whole backup folder, the
    // seven-argument form a single file or folder inside one. qOverload picks the signature.
    connect(w, qOverload<Mountpoint, Error>(&NetworkManagerWorker::removed), this, &NetworkManager::removed);
    connect(w, qOverload<int, QString, int, int, bool, bool, Error>(&NetworkManagerWorker::removed), this,
        &NetworkManager::removedEntry);
    connect(w, &NetworkManagerWorker::failure, this, &NetworkManager::failure);
    connect(w, &NetworkManagerWorker::available, this, &NetworkManager::available);
    connect(w, &NetworkManagerWorker::unavailable, this, &NetworkManager::unavailable);
    connect(w, &NetworkManagerWorker::gotmaintanencetasks, this, &NetworkManager::gotmaintanencetasks);
    connect(w, &NetworkManagerWorker::gotreuploadlist, this, &NetworkManager::gotreuploadlist);
}

NetworkManager::~NetworkManager() = default;

// The cast relies on the constructor having handed the base class a NetworkManagerWorker. Code
// that queues requests tests the result for null first.
NetworkManagerWorker *NetworkManager::networkWorker() const
{
    return static_cast<NetworkManagerWorker *>(worker());
}

// Takes messages until none is left. A message is acted on only when both its type and the
// dynamic_cast of its content match; others are passed over.
void NetworkManager::handleMessages()
{
    while (Message *message = takeMessage()) {
        if (!message->content)
            continue;
        switch (message->type) {
        case Message::MountpointMessage:
            if (const auto *content = dynamic_cast<const MountpointMessage *>(message->content))
                handleMountpointMessage(*content);
            break;
        case Message::ScanManager:
            if (const auto *content = dynamic_cast<const ScanManagerMessage *>(message->content))
                handleScanMessage(*content);
            break;
        case Message::ExceptionManager:
            if (const auto *content = dynamic_cast<const ExceptionManagerMessage *>(message->content)) {
                if (content->command == ExceptionManagerMessage::AccountLocked
                    || content->command == ExceptionManagerMessage::AccountUnlocked) {
                    // Locking and unlocking both store their error, so the latest message decides.
                    // Removals taken from the bus before it were handled under the earlier state.
                    m_lockError = content->error;
                    log().trace(QStringLiteral("lock? %1").arg(m_lockError.message()));
                }
            }
            break;
        default:
            break;
        }
    }
}

// Builds a request for a whole backup folder, which carries the full Mountpoint as well as its id
// and path. Ownership passes to the worker.
void NetworkManager::queueFolderRequest(int operation, const Mountpoint &mountpoint)
{
    if (!networkWorker())
        return;
    auto request = std::make_unique<Request>();
    request->requestClass = NetworkManagerWorker::BackupFolder;
    request->operation = operation;
    request->mountpoint = mountpoint;
    request->mountpointId = mountpoint.id;
    request->path = mountpoint.path;
    request->sync = mountpoint.type == Mountpoint::SyncFolder;
    networkWorker()->addRequest(std::move(request));
}

// Start and Stop become Activate and Deactivate. StartAll queues one Activate per backup folder,
// so three folders give three requests; commands without a case are ignored.
void NetworkManager::handleMountpointMessage(const MountpointMessage &message)
{
    switch (message.command) {
    case MountpointMessage::CreateRemote:
        queueFolderRequest(NetworkManagerWorker::Create, message.mountpoint());
        break;
    case MountpointMessage::Delete:
        queueFolderRequest(NetworkManagerWorker::Delete, message.mountpoint());
        break;
    case MountpointMessage::Start:
        queueFolderRequest(NetworkManagerWorker::Activate, message.mountpoint());
        break;
    case MountpointMessage::Stop:
        queueFolderRequest(NetworkManagerWorker::Deactivate, message.mountpoint());
        break;
    case MountpointMessage::StartAll:
        for (const Mountpoint &mp : message.mountpoints())
            queueFolderRequest(NetworkManagerWorker::Activate, mp);
        break;
    default:
        break;
    }
}

// Turns the Removed findings of a Found message into delete requests, one per entry; null findings
// and other actions are skipped.
void NetworkManager::handleScanMessage(const ScanManagerMessage &message)
{
    if (message.kind != ScanManagerMessage::Found || !message.findings || !networkWorker())
        return;
    for (const auto &finding : *message.findings) {
        if (!finding || finding->action != ScanManagerMessage::Removed)
            continue;
        // Type 2 is a folder and becomes a FolderEntry request; any other type is treated as a
        // file.
        const bool folder = finding->type == 2;
        qDebug() << "Removed" << finding->path << "write locked:" << m_lockError.isWriteLock();
        if (m_lockError.isWriteLock()) {
            // Nothing may change on the service while the account is write-locked.
            removedEntry(
                message.mountpoint, finding->path, finding->id, finding->parent, folder, false, m_lockError);
            // The receiver already has its answer, an EntryRemoved message with the lock error, so
            // no request may be queued for this entry.
            continue;
        }
        auto request = std::make_unique<Request>();
        request->requestClass = folder ? NetworkManagerWorker::FolderEntry : NetworkManagerWorker::FileEntry;
        request->operation = NetworkManagerWorker::Delete;
        request->mountpointId = message.mountpoint;
        request->path = finding->path;
        request->id = finding->id;
        request->parentId = finding->parent;
        networkWorker()->addRequest(std::move(request));
    }
}

// Takes ownership of content by wrapping it in a Message. Whatever publish() hands back is deleted
// here, and deleting null does nothing, so callers must not touch content afterwards.
void NetworkManager::publishMessage(NetworkManagerMessage *content)
{
    Message *refused = publish(new Message(Message::NetworkManager, content));
    delete refused;
}

void NetworkManager::publishFolder(int kind, const Mountpoint &mountpoint, const Error &error)
{
    auto *message = new NetworkManagerMessage(kind, error);
    message->objectType = NetworkManagerMessage::BackupFolder;
    message->mountpointId = mountpoint.id;
    message->path = mountpoint.path;
    message->mountpoint = mountpoint;
    publishMessage(message);
}

// Success and failure go out under the same kind, so a receiver has to look at the error before
// treating the folder as created.
void NetworkManager::created(Mountpoint mountpoint, Error error)
{
    publishFolder(NetworkManagerMessage::Created, mountpoint, error);
}

void NetworkManager::removed(Mountpoint mountpoint, Error error)
{
    publishFolder(NetworkManagerMessage::MountpointRemoved, mountpoint, error);
}

// Reached by the worker's signal and also directly from handleScanMessage() during a write lock,
// so both outcomes look alike on the bus except for the error.
void NetworkManager::removedEntry(
    int mountpoint, QString path, int id, int parentid, bool folder, bool sync, Error error)
{
    auto *message = new NetworkManagerMessage(NetworkManagerMessage::EntryRemoved, error);
    message->objectType = folder ? NetworkManagerMessage::Folder : NetworkManagerMessage::File;
    message->mountpointId = mountpoint;
    message->path = path;
    message->id = id;
    message->parentId = parentid;
    message->sync = sync;
    publishMessage(message);
}

// Names no backup folder or entry, unlike the other results about folders, so the error is all a
// receiver has to go on.
void NetworkManager::failure(Error error)
{
    publishMessage(new NetworkManagerMessage(NetworkManagerMessage::Failure, error));
}

void NetworkManager::available(int id)
{
    auto *message = new NetworkManagerMessage(NetworkManagerMessage::Available, Error());
    message->objectType = NetworkManagerMessage::BackupFolder;
    message->mountpointId = id;
    publishMessage(message);
}

// The error is left empty although the folder is unavailable; the message kind alone carries the
// news. Only the id is set, not the path or mountpoint.
void NetworkManager::unavailable(int id)
{
    auto *message = new NetworkManagerMessage(NetworkManagerMessage::Unavailable, Error());
    message->objectType = NetworkManagerMessage::BackupFolder;
    message->mountpointId = id;
    publishMessage(message);
}

// The list arrives by value and is moved into the message, which saves a second copy of its
// strings.
void NetworkManager::gotmaintanencetasks(std::vector<QString> tasks, Error err)
{
    auto *message = new NetworkManagerMessage(NetworkManagerMessage::MaintenanceTasks, err);
    message->texts = std::move(tasks);
    publishMessage(message);
}

// Checksums travel in the same texts field as maintenance tasks, so a receiver must check the kind
// before reading it.
void NetworkManager::gotreuploadlist(std::vector<QString> checksums, Error err)
{
    auto *message = new NetworkManagerMessage(NetworkManagerMessage::ReuploadList, err);
    message->texts = std::move(checksums);
    publishMessage(message);
}
