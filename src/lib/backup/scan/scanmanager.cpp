/*
 * Connects the manager bus and a scan worker in both directions. handleMessages drains incoming
 * bus messages and turns the relevant ones into requests to the worker. The worker's result
 * signals, connected in the constructor, each reach a slot that builds a ScanManagerMessage and
 * hands it to publishMessage. The one piece of state is m_syncFolder, which lets start and stop
 * orders for the sync folder be answered at once without involving the worker.
 */
#include "scanmanager.h"

#include "commandmessagecontent.h"
#include "folders/mountpoint.h"
#include "folders/mountpointmessage.h"
#include "logger.h"
#include "message.h"
#include "scanmanagerworker.h"
#include "scanresultrecord.h"
#include "scanworkrequest.h"
#include "serverops/networkmanagermessage.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SM"));
    return logger;
}

ScanMountpoint scanMountpoint(const Mountpoint &mountpoint)
{
    ScanMountpoint mp;
    mp.id = mountpoint.id;
    mp.type = mountpoint.type;
    mp.name = mountpoint.name;
    mp.path = mountpoint.path;
    mp.device = mountpoint.device;
    return mp;
}

int reportedScanType(int type)
{
    // 0 is also the default scan type of a message, so a value outside the range from FullScan to
    // FolderScan is published as if no type had been set.
    return type >= ScanManagerWorker::FullScan && type <= ScanManagerWorker::FolderScan ? type : 0;
}

} // namespace

ScanManager::ScanManager(ScanManagerWorker *worker, QObject *parent)
    : AbstractManager(worker, parent)
{
    // Arguments of queued signals are copied through Qt's meta type system, which needs their
    // types registered before the first delivery.
    ScanManagerWorker::registerMetaTypes();
    connect(worker, &ScanManagerWorker::done, this, &ScanManager::done);
    connect(worker, &ScanManagerWorker::found, this, &ScanManager::found);
    connect(worker, &ScanManagerWorker::scanning, this, &ScanManager::scanning);
    connect(worker, &ScanManagerWorker::available, this, &ScanManager::available);
    connect(worker, &ScanManagerWorker::unavailable, this, &ScanManager::unavailable);
    connect(worker, &ScanManagerWorker::mountpointDeleted, this, &ScanManager::mountpointDeleted);
    connect(worker, &ScanManagerWorker::cancelActions, this, &ScanManager::cancelActions);
    connect(worker, &ScanManagerWorker::mountpointStatus, this, &ScanManager::mountpointStatus);
    connect(worker, &ScanManagerWorker::ignoredRequest, this, &ScanManager::ignoredRequest);
    connect(worker, &ScanManagerWorker::pathQueried, this, &ScanManager::pathQueried);
}

ScanManager::~ScanManager() = default;

ScanManagerWorker *ScanManager::scanWorker() const
{
    // The cast holds because the constructor accepts nothing but a ScanManagerWorker. Handlers
    // still test the result for null before they use it.
    return static_cast<ScanManagerWorker *>(worker());
}

void ScanManager::publishMessage(ScanManagerMessage *message)
{
    // The content goes into the Message and the Message goes to publish. Whatever publish hands
    // back is deleted here; if that is null, the delete does nothing.
    delete publish(new Message(Message::ScanManager, message));
}

void ScanManager::handleMessages()
{
    while (Message *message = takeMessage()) {
        // Must come before the switch, because the cases below dereference the content.
        if (!message->content)
            continue;
        // The type alone decides which static_cast is applied, so a new case must name the class
        // that messages of this type really carry. The default branch assumes nothing:
        // handleWorkRequest finds out with a dynamic_cast.
        switch (message->type) {
        case Message::MountpointMessage:
            handleMountpointMessage(*static_cast<const MountpointMessage *>(message->content));
            break;
        case Message::NetworkManager:
            handleServerResult(*static_cast<const NetworkManagerMessage *>(message->content));
            break;
        case Message::ExceptionManager: {
            const int command = static_cast<const CommandMessageContent *>(message->content)->command;
            if (command == 1)
                log().trace(QStringLiteral("Received exception->stop"));
            else if (command == 2)
                log().trace(QStringLiteral("Received exception->resume"));
            break;
        }
        default:
            handleWorkRequest(message->content);
            break;
        }
    }
}

void ScanManager::handleServerResult(const NetworkManagerMessage &message)
{
    ScanManagerWorker *worker = scanWorker();
    // Three things stop here: results other than a removed entry, removals flagged as sync, and
    // the removal of a whole backup folder. What is left is a single file or folder inside a
    // backup.
    if (!worker || message.kind() != NetworkManagerMessage::EntryRemoved || message.sync
        || message.objectType == NetworkManagerMessage::BackupFolder)
        return;
    ScanResultRecord record;
    record.source = ScanResultRecord::ServerOperations;
    // The error is copied, not tested, so the record is handed on whatever its value.
    record.error = message.error;
    record.path = message.path;
    record.mountpoint = message.mountpointId;
    record.id = message.id;
    record.parent = message.parentId;
    record.kind = ScanResultRecord::Removal;
    record.folder = message.objectType == NetworkManagerMessage::Folder;
    worker->addResults({ record });
}

void ScanManager::handleWorkRequest(const MessageContent *content)
{
    // The cast gives null for content of another class, which is how unrelated messages drop out.
    // The three parts below are independent: one request may carry files, folders and a path
    // together.
    const auto *request = dynamic_cast<const ScanWorkRequest *>(content);
    ScanManagerWorker *worker = scanWorker();
    if (!request || !worker)
        return;
    const auto files = request->filesToReupload();
    if (!files.empty())
        worker->resetFiles(files);
    const auto folders = request->foldersToRescan();
    if (!folders.isEmpty())
        worker->rescanFolders(folders);
    const QString path = request->pathToQuery();
    if (!path.isEmpty())
        worker->queryPath(path);
}

void ScanManager::handleMountpointMessage(const MountpointMessage &message)
{
    ScanManagerWorker *worker = scanWorker();
    if (!worker)
        return;
    switch (message.command) {
    case MountpointMessage::Delete:
        worker->deleteMountpoint(scanMountpoint(message.mountpoint()));
        break;
    case MountpointMessage::Start: {
        const Mountpoint mountpoint = message.mountpoint();
        // The sync folder is not passed to the worker: its id is remembered and it is reported
        // available straight away. For other folders the same report comes from the worker,
        // through its available signal.
        if (mountpoint.type == Mountpoint::SyncFolder) {
            m_syncFolder = mountpoint.id;
            available(mountpoint.id);
        } else {
            worker->loadMountpoint(scanMountpoint(mountpoint));
        }
        break;
    }
    case MountpointMessage::Stop:
        // The test against -1 matters while no sync folder has been started. Without it, a stop
        // message with id -1 would be taken for the sync folder's and would not reach the worker.
        if (m_syncFolder != -1 && message.id == m_syncFolder)
            unavailable(message.id);
        else
            worker->unloadMountpoint(scanMountpoint(message.mountpoint()), message.shutdown);
        break;
    case MountpointMessage::StartAll:
        for (const Mountpoint &mountpoint : message.mountpoints()) {
            // The test is the reverse of the one for Start: whatever is not a BackupFolder is
            // treated as the sync folder. Given a backup folder 4 and a sync folder 9, the worker
            // loads 4, while m_syncFolder becomes 9 and 9 is reported available.
            if (mountpoint.type == Mountpoint::BackupFolder) {
                worker->loadMountpoint(scanMountpoint(mountpoint));
            } else {
                m_syncFolder = mountpoint.id;
                available(mountpoint.id);
            }
        }
        break;
    case MountpointMessage::Scan:
        worker->scanMountpoint(scanMountpoint(message.mountpoint()));
        break;
    // A folder's own patterns stay its own: only -1 means every folder.
    case MountpointMessage::ExcludesAdded:
        worker->requestExclude(message.id, message.excludes(), message.immediate);
        break;
    case MountpointMessage::ExcludesRemoved:
        worker->requestUnexclude(message.id, message.excludes());
        break;
    default:
        break;
    }
}

void ScanManager::scanning(int mountpointId, int type)
{
    auto *message = new ScanManagerMessage(ScanManagerMessage::Scanning, mountpointId);
    message->scanType = reportedScanType(type);
    publishMessage(message);
}

void ScanManager::done(int mountpointId, int result, int type)
{
    auto *message = new ScanManagerMessage(ScanManagerMessage::Done, mountpointId);
    message->scanResult = result;
    message->scanType = reportedScanType(type);
    publishMessage(message);
}

void ScanManager::found(int mountpointId, ScanMessageFindingList findings)
{
    // Null and empty lists are dropped, so receivers of a Found message from here can rely on a
    // list with at least one entry.
    if (!findings || findings->isEmpty())
        return;
    auto *message = new ScanManagerMessage(ScanManagerMessage::Found, mountpointId);
    // This copies the shared pointer, not the list, so the message shares its findings with any
    // other holder of that pointer.
    message->findings = findings;
    publishMessage(message);
}

// Reached in two ways, by the worker's signal and by a direct call for the sync folder, so
// receivers see the same message for both.
void ScanManager::available(int mountpointId)
{
    publishMessage(new ScanManagerMessage(ScanManagerMessage::Available, mountpointId));
}

void ScanManager::unavailable(int mountpointId)
{
    publishMessage(new ScanManagerMessage(ScanManagerMessage::Unavailable, mountpointId));
}

void ScanManager::mountpointDeleted(int mountpointId)
{
    publishMessage(new ScanManagerMessage(ScanManagerMessage::MountpointDeleted, mountpointId));
}

void ScanManager::cancelActions(int mountpointId, const QList<int> &toCancel)
{
    auto *message = new ScanManagerMessage(ScanManagerMessage::CancelActions, mountpointId);
    message->cancelIds = toCancel;
    publishMessage(message);
}

void ScanManager::mountpointStatus(int mountpointId, ScanCounts::Counts local, int reason)
{
    auto *message = new ScanManagerMessage(ScanManagerMessage::MountpointStatus, mountpointId);
    message->counts = local;
    // The reason crosses the signal as a plain int. The cast does not check its range, so the
    // sender must pass a value of the enum.
    message->reason = ScanManagerMessage::ScanMountpointStatusReasons(reason);
    publishMessage(message);
}

void ScanManager::ignoredRequest(int mountpointId, int folderId)
{
    auto *message = new ScanManagerMessage(ScanManagerMessage::IgnoredRequest, mountpointId);
    message->folderId = folderId;
    publishMessage(message);
}

void ScanManager::pathQueried(const QString &path, int state)
{
    // The question was about a path, not a mountpoint, hence the -1. The answer travels in
    // pathAnswer, which the other slots leave null.
    auto *message = new ScanManagerMessage(ScanManagerMessage::PathQueried, -1);
    message->pathAnswer = std::make_unique<ScanManagerMessage::PathAnswer>();
    message->pathAnswer->state = state;
    message->pathAnswer->path = path;
    publishMessage(message);
}
