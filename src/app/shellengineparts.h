#pragma once

#include "coordinator/backupengineparts.h"

// The parts of the backup engine that live above it in this build: the
// scans' hand-off to the uploader, the uploader's reports to the backup
// folders, and the upload-error manager. Parts this build lacks (server
// tasks, downloads, restore jobs, the shell extension) stay absent.
class ShellEngineParts : public BackupEngineParts
{
public:
    ScanManagerWorker::UploaderFactory scanUploaders() override;
    void attachUploadObserver(MountpointManager *manager) override;
    PublishSubscribe *createUploadErrorManager() override;
};
