#include "shellengineparts.h"

#include "coordinator/backupmanager.h"
#include "errormanager/uploaderrormanager.h"
#include "folders/folderuploadreports.h"
#include "front/sync.h"
#include "frontend/scanuploadbridge.h"
#include "frontend/uploadstub.h"
#include "manager/downloadmanager.h"
#include "observe/uploadobserver.h"
#include "shellmanager.h"

ScanManagerWorker::UploaderFactory ShellEngineParts::scanUploaders()
{
    return [] { return ScanUploadBridge::make(); };
}

void ShellEngineParts::attachUploadObserver(FolderUploadReports *reports)
{
    const std::shared_ptr<hupl::uploadobserver> observer = hupl::uploadstub::upload_observer();
    if (!observer || !reports)
        return;
    QObject::connect(observer.get(), &hupl::uploadobserver::tags, reports->reportContext(),
        [reports](hupl::tag_t tag, Count completed, Count total) {
            reports->uploadProgress(int(tag), completed, total);
        });
    QObject::connect(observer.get(), &hupl::uploadobserver::completed_tag, reports->reportContext(),
        [reports](hupl::tag_t tag, Count total) { reports->uploadCompleted(int(tag), total); });
}

PublishSubscribe *ShellEngineParts::createUploadErrorManager()
{
    return new UploadErrorManager;
}

void ShellEngineParts::retryCapacityErrors(PublishSubscribe *uploadErrors)
{
    UploadErrorManager::retryCapacityErrorsOf(uploadErrors);
}

PublishSubscribe *ShellEngineParts::createShellManager(const QString &deviceName, const QString &userName)
{
    auto *manager = new ShellManager(deviceName, userName);
    m_shell = manager;
    return manager;
}

void ShellEngineParts::relaySignals(PublishSubscribe *manager, BackupManager *coordinator)
{
    auto *shell = qobject_cast<ShellManager *>(manager);
    if (!shell)
        return;
    QObject::connect(shell, &ShellManager::share_file_path, coordinator, &BackupManager::share_file_path);
    QObject::connect(shell, &ShellManager::path_query, coordinator, &BackupManager::sync_path_query);
    QObject::connect(
        shell, &ShellManager::openAppRequested, coordinator, &BackupManager::openWindowRequested);
}

ShellEngineParts::SyncDownloadRelay ShellEngineParts::relaySyncDownloads(
    PublishSubscribe *downloads, QObject *sync)
{
    auto *queue = qobject_cast<Downloadmanager *>(downloads);
    auto *front = qobject_cast<HSync::Sync *>(sync);
    if (!queue || !front)
        return {};
    SyncDownloadRelay relay;
    relay.requests = bool(QObject::connect(front, &HSync::Sync::download_please, queue,
        &Downloadmanager::download_please, Qt::UniqueConnection));
    relay.answers = bool(QObject::connect(queue, &Downloadmanager::download_completed, front,
        &HSync::Sync::download_completed, Qt::UniqueConnection));
    return relay;
}

void ShellEngineParts::setSyncMountpoint(PublishSubscribe *shell, const QString &path)
{
    if (auto *manager = qobject_cast<ShellManager *>(shell))
        QMetaObject::invokeMethod(
            manager, [manager, path] { manager->set_sync_mountpoint(path); }, Qt::QueuedConnection);
}

void ShellEngineParts::answerPathQuery(
    PublishSubscribe *shell, const QString &path, shellext::net::PathState state)
{
    if (auto *manager = qobject_cast<ShellManager *>(shell))
        QMetaObject::invokeMethod(
            manager, [manager, path, state] { manager->path_queried(path, state); }, Qt::QueuedConnection);
}
