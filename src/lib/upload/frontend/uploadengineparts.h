#pragma once

#include "coordinator/backupengineparts.h"
#include "observe/observer.h"

#include <QList>

// The uploader's parts of the backup engine: the scan workers' hand-off,
// the upload observer of the backup folders, and the managers of upload
// errors and server tasks. A build with more subsystems derives from it.
class UploadEngineParts : public BackupEngineParts
{
public:
    UploadEngineParts();
    ~UploadEngineParts() override;

    ScanManagerWorker::UploaderFactory scanUploaders() override;
    void attachUploadObserver(FolderUploadReports *reports) override;
    PublishSubscribe *createUploadErrorManager() override;
    PublishSubscribe *createTaskManager(const QString &dataFolder) override;
    PublishSubscribe *createTaskManagerProxy() override;
    void relaySignals(PublishSubscribe *manager, BackupManager *coordinator) override;
    void retryCapacityErrors(PublishSubscribe *uploadErrors) override;

private:
    QList<hupl::observer_ptr> m_observers;
};
