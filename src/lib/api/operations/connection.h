#pragma once

#include "cphashrequestdata.h"
#include "filemetadata.h"
#include "serverpath.h"
#include "sharerequestdata.h"

#include <QObject>
#include <memory>

class HNetworkAccessManager;

namespace Hftp {

class ClearShareRequest;
class CphashTask;
class CreateFolderTask;
class CreateMountpointTask;
class CreateSharedFolderTask;
class DeleteDirTask;
class DeleteFileTask;
class DeleteMountpointTask;
class IncompleteFilesTask;
class listFolderSharesTask;
class ModeListTask;
class MoveTask;
class RestoreMountpointTask;

// The task factory of one backup folder: keeps the folder's target and the
// access object, and creates and starts every path-based task with them. Each
// operation returns the started task (no parent); the caller connects to its
// finished(int), reads the outcome and releases it. A task that cannot start
// still reports through one queued finished.
class Connection : public QObject
{
    Q_OBJECT

public:
    Connection(HNetworkAccessManager *access, const QString &deviceName, const QString &displayName,
        const QString &deviceType, const QString &clientId, const QString &backupFolderName,
        const QString &localRoot, char flag, qint32 value, QObject *parent = nullptr);
    ~Connection() override;

    const ServerPath &target() const { return m_target; }
    char flag() const { return m_flag; }
    qint32 value() const { return m_value; }

    ClearShareRequest *clearShare(std::shared_ptr<RemoveShareRequestData> data);
    CreateFolderTask *createFolder(const QString &folderPath);
    CreateMountpointTask *createMountpoint();
    CreateSharedFolderTask *createSharedFolder(std::shared_ptr<CreateShareRequestData> data);
    DeleteDirTask *deleteDir(const QString &folderPath);
    DeleteFileTask *deleteFile(const FileMetaData &file);
    DeleteMountpointTask *deleteMountpoint();
    listFolderSharesTask *listFolderShares();
    IncompleteFilesTask *incompleteFiles(const QString &folderPath);
    ModeListTask *modeList(const QString &folderPath);
    MoveTask *move(const QString &sourcePath, const QString &targetPath, bool folder);
    CphashTask *cphash(const FileMetaData &file, std::shared_ptr<CphashRequestData> data);
    RestoreMountpointTask *restoreMountpoint();

public slots:
    // Tasks already created keep their own copy of the old target.
    void updateRoot(ServerPath root);

private:
    HNetworkAccessManager *m_access;
    qint32 m_value;
    ServerPath m_target;
    char m_flag;
};

} // namespace Hftp
