#pragma once

#include "base/habstractevent.h"
#include "push/originrecord.h"
#include "queue/queuequestions.h"

namespace HNote {
class HNotification;
}

namespace HSync {

class HUploadEvent;

// Applies a delete made on the service to the sync folder: deletes the
// local item, forgets its rows and the shares registered in it. Only what
// the service has seen is deleted (see KnownTreeDelete); what the disk
// refuses to delete becomes a blocked delete that the block index retries.
//
//   made --stillNeeded (row under exactly this path)--> started --runDeletePath--> finishEvent
//   finishEvent --files kept--> their upload --> completed
//   (abortEvent answers false: the queued delete still runs and completes)
class HDeletePathEvent : public HAbstractEvent, public RemoteDeleteTarget
{
    Q_OBJECT

public:
    explicit HDeletePathEvent(const HNote::HNotification &notification);
    HDeletePathEvent(const QString &remotePath, const HUuid &uuid);

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool stillNeeded() override;
    bool isLocalOrigin() const override { return false; }
    HUuid uuid() const override { return mUuid; }
    bool succeeded() const override { return mExisted <= 0 || mHandled; }

    // Empty when the remote path does not lie inside the remote root.
    QString localPath() const override;
    QString remotePath() const { return mRemotePath; }
    // p lies inside the deleted folder.
    bool covers(const QString &remotePath) const;
    bool deleteFromDisk(const QString &path);

public slots:
    void runDeletePath();
    void finishEvent();

private:
    void deleteExisting(const QString &path);
    void forgetShares(const QString &path);
    void queueBlocks();
    void startKeptUploads();
    void keptUploaded();

    HUuid mUuid;
    mutable QString mLocalPath;
    QString mRemotePath;
    bool mIsFolder = false;
    bool mHandled = false;
    qint32 mExisted = 0;
    OriginRecord mOrigin;
    QStringList mFailedFiles;
    QStringList mFailedFolders;
    // Files changed here since they were synced: kept, and sent up again.
    QStringList mKept;
    HUploadEvent *mUpload = nullptr;
};

} // namespace HSync
