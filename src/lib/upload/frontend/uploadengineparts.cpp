#include "frontend/uploadengineparts.h"

#include "errormanager/uploaderrormanager.h"
#include "folders/mountpointmanager.h"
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

void UploadEngineParts::attachUploadObserver(MountpointManager *manager)
{
    // Made on the backup thread, so the reports arrive there, with the manager.
    auto watch = hupl::observer::create();
    QPointer<MountpointManager> target(manager);
    watch->on_tags([target](hupl::tag_t tag, Count completed, Count total) {
        if (target)
            target->uploadProgress(tag, completed, total);
    });
    QObject::connect(watch.get(), &hupl::observer::completed, manager, &MountpointManager::uploadCompleted);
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

void UploadEngineParts::retryCapacityErrors(PublishSubscribe *uploadErrors)
{
    const UploadErrorManager::force_retry_func capacity
        = [](Error::ErrorType code) { return code == Error::CapacityError; };
    QMetaObject::invokeMethod(uploadErrors, "retry_requested", Qt::QueuedConnection,
        Q_ARG(UploadErrorManager::force_retry_func, capacity));
}
