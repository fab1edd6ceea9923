#pragma once

#include "coordinator/backupmodels.h"

class DownloadModel;
class DownloadQueueModel;
class MountpointModel;
class UploadErrorModel;

// The backup engine's hooks for these models: each connects a model to the
// manager it shows, in both directions where the model asks something of it.
// A null model is left out. The models must outlive the engine.
BackupModels backupModelLinks(MountpointModel *folders, UploadErrorModel *uploadErrors,
    DownloadModel *downloads, DownloadQueueModel *restoreJobs);
