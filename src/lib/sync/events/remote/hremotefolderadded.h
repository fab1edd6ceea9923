#pragma once

#include "base/habstractevent.h"

namespace HNote {
class HNotification;
}

namespace HSync {

// Creates locally, and in the folder cache, a folder created on the service.
//
//   made --start--> startDelayed (folder made or entered) --queued--> eventCompleted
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

private:
    QString mRemotePath;
    QString mLocalPath;
    HUuid mUuid;
    bool mSucceeded = false;
};

} // namespace HSync
