#pragma once

#include "base/habstractevent.h"
#include "error.h"
#include "syncmanagermessage.h"
#include "upload/filesnapshot.h"

#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <memory>
#include <vector>

namespace hupl {
class uploadrequest;
class uploadstub;
class root;
} // namespace hupl

namespace HSync {

class QuietGate;

// Sends new and changed local files of the sync folder through the uploader,
// records each uploaded file in the sync database and turns each failure into
// a blocked operation that the block index retries.
//
// A file goes up once it stands still (QuietGate). One that changed while
// it went up is not recorded at the state that went up: it waits to stand
// still again, for twice as long each round, and goes up again; after
// MaxRounds it is left to the block index.
//
//   collecting --start--> uploading --every file counted--> done (queued eventCompleted)
//       (addFile)            | (addFile starts at once)
//                            +--abortEvent--> aborted (uploads aborted, no completion)
//                            +--mountpoint lost--> completed at once
//
//   per file: accepted --> settling --quiet--> running --recorded / failed--> counted
//                             ^                    |
//                             +--changed under it--+ (at most MaxRounds)
//                  settling --never quiet--> counted (blocked, retried later)
class HUploadEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    HUploadEvent(const QString &path, bool force);
    explicit HUploadEvent(bool retryBlocked);
    ~HUploadEvent() override;
    // One event for all these files, not forced; null for none.
    static HUploadEvent *forFiles(const QStringList &paths);

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return true; }
    bool coversPath(const QString &path) const override;
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return mErrorCount == 0; }

    bool addFile(const QString &path);
    bool holdsPath(const QString &path) const override { return hasQueued(path); }
    bool addPath(const QString &path) override { return addFile(path); }
    // Before the start a file simply leaves the batch; a running upload of a
    // deleted file fails on its own.
    void cancelPath(const QString &path) override
    {
        if (isStarted())
            cancelUpload(path);
        else
            cancelQueuedFile(path);
    }
    bool hasQueued(const QString &path) const { return mAccepted.contains(path); }
    bool hasQueuedUnder(const QString &remotePath) const;
    bool cancelQueuedFile(const QString &path);
    bool cancelUpload(const QString &path);
    int fileCount() const { return mFileCount; }
    int errorCount() const { return mErrorCount; }

    // The block a failed upload leaves behind.
    static int blockTypeFor(const Error &error);

    static constexpr int MaxRounds = 4;

public slots:
    // The sync manager connects its mountpoint_unavailiable() here.
    void mountpoint_unavailiable();
    void finished(std::shared_ptr<hupl::uploadrequest> req, Error err);
    void finishedUploading();

private:
    bool accept(const QString &path);
    bool needsUpload(const FileSnapshot &snapshot);
    SyncManagerMessage::SyncFile uploadRecord(const FileSnapshot &snapshot) const;
    bool startUpload(const SyncManagerMessage::SyncFile &record);
    void startWaiting();
    void settle(const SyncManagerMessage::SyncFile &record);
    void settled(const QString &path);
    void restless(const QString &path);
    bool changedUnderUpload(const QString &path, const Error &err) const;
    bool uploadAgainWhenQuiet(const QString &path);
    void fileDone(const QString &path, const Error &err);
    // The path's upload mark starts waiting for its echo.
    void endWork(const QString &path);
    void endRunningWork();
    void recordFailure(const QString &path, const Error &err, qint64 bytes);
    void recordSuccess(const QString &path, const std::shared_ptr<hupl::uploadrequest> &req);
    bool isDone() const { return mUploadedCount + mErrorCount == mFileCount; }
    bool isOurs(const std::shared_ptr<hupl::uploadrequest> &req) const;

    std::shared_ptr<hupl::uploadstub> mStub;
    std::shared_ptr<hupl::root> mRoot;
    int mSerial;
    std::vector<int> mStartedIds;
    QMetaObject::Connection mFinishedConnection;
    QSet<int> mCancelledIds;
    QHash<QString, FileSnapshot> mAccepted;
    // While many files are taken at once: the local paths the sync database
    // had rows for before, so that a new file needs no look-up of its row.
    const QSet<QString> *mRowLocalPaths = nullptr;
    QHash<QString, QString> mLowerIndex;
    QList<SyncManagerMessage::SyncFile> mWaiting;
    QHash<QString, SyncManagerMessage::SyncFile> mRunning;
    QHash<QString, SyncManagerMessage::SyncFile> mSettling;
    // Times each file changed under its upload.
    QHash<QString, int> mRounds;
    QuietGate *mGate = nullptr;
    int mFileCount = 0;
    qint64 mTotalBytes = 0;
    int mUploadedCount = 0;
    qint64 mUploadedBytes = 0;
    int mErrorCount = 0;
    qint64 mErrorBytes = 0;
    bool mRetryBlocked = false;
    bool mForce = false;
    bool mCompleted = false;
};

} // namespace HSync
