#pragma once

class DownloadModel;
class DownloadQueueModel;
class MountpointModel;
class UploadErrorModel;
class UploadModel;
class transformmodel;

// The application's item models, which the windows show; any may be absent.
struct GuiModels
{
    MountpointModel *mountpoints = nullptr;
    UploadModel *uploads = nullptr;
    DownloadModel *downloads = nullptr;
    DownloadQueueModel *downloadQueues = nullptr;
    UploadErrorModel *uploadErrors = nullptr;
    transformmodel *syncProblems = nullptr;
};
