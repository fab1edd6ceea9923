#pragma once

#include "base/habstractevent.h"

namespace HNote {
class HNotification;
}

namespace HSync {

class HUploadEvent;

// Creates locally, and in the folder cache, a folder created on the service.
// A file changed here since it was synced that stands at the folder's name
// moves to its conflict name first and goes up there.
//
//   made --start--> startDelayed (folder made or entered) [--edit aside uploaded-->] --queued-->
//   eventCompleted
class HRemoteFolderAdded : public HAbstractEvent
{
    Q_OBJECT

public:
    explicit HRemoteFolderAdded(const HNote::HNotification &notification);
    HRemoteFolderAdded(const QString &remotePath, const HUuid &uuid);

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return false; }
    HUuid uuid() const override { return mUuid; }
    bool succeeded() const override { return mSucceeded; }

    QString localPath() const { return mLocalPath; }

public slots:
    void startDelayed();
    void asideUploaded();

private:
    // The conflict name an edited file at the folder's path went to; empty when none.
    QString moveEditAside();

    QString mRemotePath;
    QString mLocalPath;
    HUuid mUuid;
    bool mSucceeded = false;
    HUploadEvent *mUpload = nullptr;
};

} // namespace HSync
