#pragma once

#include "count.h"

class QObject;

// What the uploader reports to the backup folders, by folder id (the upload
// tag). The folder manager implements it; the uploader knows nothing more of it.
class FolderUploadReports
{
public:
    // The reports' connections are delivered in this object's thread and end
    // with it.
    virtual QObject *reportContext() = 0;
    virtual void uploadProgress(int tag, Count completed, Count total) = 0;
    virtual void uploadCompleted(int tag, Count completed) = 0;

protected:
    ~FolderUploadReports() = default;
};
