/*
 * Turns each operation into a started task, handing it the stored access pointer and, where the
 * operation concerns this backup folder, the current m_target. No task is remembered here, so the
 * operations are independent of each other; the one order that matters is updateRoot, which
 * reaches just the tasks started after it.
 */
#include "connection.h"

#include "clearsharerequest.h"
#include "cphashtask.h"
#include "createfoldertask.h"
#include "createmountpointtask.h"
#include "createsharedfoldertask.h"
#include "deletedirtask.h"
#include "deletefiletask.h"
#include "deletemountpointtask.h"
#include "incompletefilestask.h"
#include "listfoldersharestask.h"
#include "logger.h"
#include "modelisttask.h"
#include "movetask.h"
#include "restoremountpointtask.h"
#include "taskfactory.h"

namespace Hftp {

// The access object is borrowed: the destructor does not delete it, so it has to outlive every
// operation started through this connection.
Connection::Connection(HNetworkAccessManager *access, const QString &deviceName, const QString &displayName,
    const QString &deviceType, const QString &clientId, const QString &backupFolderName,
    const QString &localRoot, char flag, qint32 value, QObject *parent)
    : QObject(parent)
    , m_access(access)
    , m_value(value)
    , m_target(deviceName, displayName, deviceType, clientId, backupFolderName, localRoot)
    , m_flag(flag)
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("HFTPR"));
    // An empty device name is reported but not refused; the connection is still built with that
    // name in its target.
    if (deviceName.isEmpty())
        log.warn(
            QStringLiteral("Created empty connection %1 %2 %3").arg(deviceName, backupFolderName, localRoot));
}

Connection::~Connection() = default;

void Connection::updateRoot(ServerPath root)
{
    m_target = root;
}

// The request data takes the place of m_target, so updateRoot has no effect on this call. Moving
// the by-value pointer passes on this call's own reference instead of adding one.
ClearShareRequest *Connection::clearShare(std::shared_ptr<RemoveShareRequestData> data)
{
    return start_task<ClearShareRequest>(std::move(data), m_access);
}

CreateFolderTask *Connection::createFolder(const QString &folderPath)
{
    return start_task<CreateFolderTask>(m_target, folderPath, m_access);
}

CreateMountpointTask *Connection::createMountpoint()
{
    return start_task<CreateMountpointTask>(m_target, m_access);
}

CreateSharedFolderTask *Connection::createSharedFolder(std::shared_ptr<CreateShareRequestData> data)
{
    return start_task<CreateSharedFolderTask>(std::move(data), m_access);
}

DeleteDirTask *Connection::deleteDir(const QString &folderPath)
{
    return start_task<DeleteDirTask>(m_target, folderPath, m_access);
}

DeleteFileTask *Connection::deleteFile(const FileMetaData &file)
{
    return start_task<DeleteFileTask>(m_target, file, m_access);
}

DeleteMountpointTask *Connection::deleteMountpoint()
{
    return start_task<DeleteMountpointTask>(m_target, m_access);
}

// Takes neither a path nor m_target, so it too is unaffected by updateRoot.
listFolderSharesTask *Connection::listFolderShares()
{
    return start_task<listFolderSharesTask>(m_access);
}

IncompleteFilesTask *Connection::incompleteFiles(const QString &folderPath)
{
    return start_task<IncompleteFilesTask>(m_target, folderPath, m_access);
}

// The path goes before the target here, the reverse of the other path tasks.
ModeListTask *Connection::modeList(const QString &folderPath)
{
    return start_task<ModeListTask>(folderPath, m_target, m_access);
}

MoveTask *Connection::move(const QString &sourcePath, const QString &targetPath, bool folder)
{
    return start_task<MoveTask>(m_target, sourcePath, targetPath, folder, m_access);
}

CphashTask *Connection::cphash(const FileMetaData &file, std::shared_ptr<CphashRequestData> data)
{
    return start_task<CphashTask>(m_target, file, std::move(data), m_access);
}

RestoreMountpointTask *Connection::restoreMountpoint()
{
    return start_task<RestoreMountpointTask>(m_target, m_access);
}

} // namespace Hftp
