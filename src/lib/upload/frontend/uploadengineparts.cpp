/*
 * Ties the backup engine to the uploader by supplying the scan workers' uploader, the managers of
 * upload errors and server tasks, and an observer for the folder reports. The managers leave here
 * as plain PublishSubscribe pointers, and relaySignals casts them back to find the signals that
 * the coordinator passes on.
 */
#include "frontend/uploadengineparts.h"

#include "coordinator/backupmanager.h"
#include "errormanager/uploaderrormanager.h"
#include "folders/folderuploadreports.h"
#include "frontend/scanuploadbridge.h"
#include "tasks/taskmanager.h"
#include "tasks/taskmanagerproxy.h"

#include <QPointer>

UploadEngineParts::UploadEngineParts() = default;

UploadEngineParts::~UploadEngineParts() = default;

ScanManagerWorker::UploaderFactory UploadEngineParts::scanUploaders()
{
    return [] { return ScanUploadBridge::make(); };
}

void UploadEngineParts::attachUploadObserver(FolderUploadReports *reports)
{
    // Made on the backup thread, so the reports arrive there, with the manager.
    auto watch = hupl::observer::create();
    QObject *context = reports->reportContext();
    // The tags callback is a plain function that nothing disconnects when the context dies, so it
    // tests this guard at each call. The connection below needs none: Qt drops it with its
    // context.
    QPointer<QObject> alive(context);
    watch->on_tags([alive, reports](hupl::tag_t tag, Count completed, Count total) {
        if (alive)
            reports->uploadProgress(int(tag), completed, total);
    });
    QObject::connect(watch.get(), &hupl::observer::completed, context,
        [reports](hupl::tag_t tag, Count completed) { reports->uploadCompleted(int(tag), completed); });
    // Without this reference the observer would be destroyed on return, and its callback with it.
    m_observers.append(watch);
}

PublishSubscribe *UploadEngineParts::createUploadErrorManager()
{
    return new UploadErrorManager;
}

PublishSubscribe *UploadEngineParts::createTaskManager(const QString &dataFolder)
{
    return new Taskmanager(dataFolder);
}

PublishSubscribe *UploadEngineParts::createTaskManagerProxy()
{
    return new TaskManagerProxy;
}

void UploadEngineParts::relaySignals(PublishSubscribe *manager, BackupManager *coordinator)
{
    // A null manager or one of another type matches neither branch, and nothing is connected.
    if (auto *tasks = qobject_cast<Taskmanager *>(manager)) {
        QObject::connect(tasks, &Taskmanager::please_reupload, coordinator, &BackupManager::please_reupload);
    } else if (auto *proxy = qobject_cast<TaskManagerProxy *>(manager)) {
        QObject::connect(proxy, &TaskManagerProxy::RequestOpenViewOnline, coordinator,
            &BackupManager::RequestOpenViewOnline);
        QObject::connect(
            proxy, &TaskManagerProxy::RequestShareFolder, coordinator, &BackupManager::RequestShareFolder);
    }
}

void UploadEngineParts::retryCapacityErrors(PublishSubscribe *uploadErrors)
{
    UploadErrorManager::retryCapacityErrorsOf(uploadErrors);
}
