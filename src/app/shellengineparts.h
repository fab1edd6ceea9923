#pragma once

#include "engine/downloadengineparts.h"

// The parts of the backup engine that live above it in this build: the
// scans' hand-off to the uploader, the uploader's reports to the backup
// folders, the upload-error manager, the download queue and the restore jobs.
// Parts this build lacks (server tasks, the shell extension) stay absent.
class ShellEngineParts : public DownloadEngineParts
{
public:
    ScanManagerWorker::UploaderFactory scanUploaders() override;
    void attachUploadObserver(MountpointManager *manager) override;
    PublishSubscribe *createUploadErrorManager() override;
};
