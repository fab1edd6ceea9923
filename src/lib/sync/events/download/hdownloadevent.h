#pragma once

#include "base/habstractevent.h"
#include "db/hsyncfile.h"
#include "error.h"
#include "queue/queuequestions.h"
#include "restore/restoredownload.h"
#include "syncmanagermessage.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace HNote {
class HNotification;
}

namespace HSync {

class HCopyEvent;
class HUploadEvent;

// Brings a batch of remote files into the sync folder and records each in the
// sync database. A file that is already right is only confirmed, one that
// differs only in its time gets the time, an empty one is made on the spot,
// one whose content lies elsewhere in the sync folder is copied from there;
// every other file is asked of the download queue (through the sync manager),
// which writes it to "<path>.harvoboxdownload". A result is checked and moved
// into place in one rename. A local file that differs from what was last
// synced (an edit still on its way up, or one made during the transfer) is
// never overwritten: the remote version lands beside it under a conflict
// name, and both go up once every file is settled. A folder standing where
// the file goes is removed only as far as the service has seen its content;
// what is left of it moves to a conflict name and goes up there.
//
//   filling --start--> requesting (batches, event loop between) --> waiting
//      waiting --each result / copy end--> ... --all files settled--> [uploading kept files] --> done
//      any state --abortEvent--> aborted (stops at once; later results are dropped)
class HDownloadEvent : public HAbstractEvent, public DownloadCancelling, public RestoreDownload
{
    Q_OBJECT

public:
    static const QString TemporarySuffix;
    static const QString EmptyChecksum;
    static constexpr qint64 SpaceMargin = 10485760;
    // Files looked at per turn of the event loop.
    static constexpr int RequestBatch = 50;

    explicit HDownloadEvent(const SyncManagerMessage::SyncFile &file);
    explicit HDownloadEvent(const HNote::HNotification &notification);
    HDownloadEvent();
    explicit HDownloadEvent(bool retryBlocked);
    ~HDownloadEvent() override;

    bool insertFile(const SyncManagerMessage::SyncFile &file) override;
    void addFromNotification(const HNote::HNotification &notification);
    bool removeFile(const QString &localPath);
    int fileCount() const override { return mFileCount; }
    void setUuid(const HUuid &uuid) override { mUuid = uuid; }
    bool cancelFilesUnder(const QString &folder) override;
    bool requeueAsRestore() const { return false; }
    QString restorePath() const { return QString(); }

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override { return 3; }
    bool isLocalOrigin() const override { return false; }
    bool coversPath(const QString &path) const override;
    bool coversPathHook(const QString &folder) const override;
    HUuid uuid() const override { return mUuid; }
    bool succeeded() const override { return mSucceeded && mFailedCount == 0; }

    // The block a failed download leaves, by its error.
    static int blockTypeFor(int errorCode);

signals:
    void download_please(SyncManagerMessage::SyncFile file);

public slots:
    void startDownloading();
    void finishDownloading();
    void finisheCopying();
    void completed_download(SyncManagerMessage::SyncFile sf, Error err);
    void completed_modify_update(SyncManagerMessage::SyncFile sf, HSyncFile df);
    void uploadsCompleted();

private:
    // The local file as it was when its download was asked for.
    struct LocalState
    {
        bool exists = false;
        qint64 size = -1;
        qint64 modified = -1;
    };
    static LocalState localState(const QString &path);

    void settle(SyncManagerMessage::SyncFile &f);
    bool settleNew(SyncManagerMessage::SyncFile &f);
    void requestDownload(SyncManagerMessage::SyncFile &f);
    bool hasRoom(qint64 size) const;
    bool saveRow(HSyncFile &row);
    HSyncFile newRow(const SyncManagerMessage::SyncFile &f, FileState state) const;
    bool localChanged(const QString &localPath) const;
    // Counted as done, nothing fetched (already here, or not to be applied).
    void settleWithoutDownload(const SyncManagerMessage::SyncFile &f);
    // A report of a revision older than the row's: settled without a download.
    bool isOlderReport(const SyncManagerMessage::SyncFile &f, const HSyncFile &row);
    // A report of the version the row records, for a file moved or deleted
    // here since: settled without a download.
    bool isReportOfWhatLeftHere(const SyncManagerMessage::SyncFile &f, const HSyncFile &row);
    // The local file still holds what its row says was last synced.
    bool localMatchesRow(const HSyncFile &row, const QString &localPath) const;
    // The local file already holds the service's version: recorded, nothing moves.
    bool settleSameContent(SyncManagerMessage::SyncFile &f, HSyncFile &row);
    // Makes room for a file where a folder stands; false when the folder stays.
    bool clearFolderFor(const QString &localPath);
    void uploadAfter(const QString &localPath);
    bool startUploads();
    // The conflict name the temporary file went to; empty when it could not.
    QString landConflict(const QString &temporary, const QString &localPath);
    bool moveIntoPlace(const QString &localPath, bool namedTemporary, Error *err);
    // The one file beside a vanished synced file that holds its last synced
    // version and has no row: the file renamed here, whose move is still on
    // its way. Empty when there is none or more than one.
    QString renamedHere(const QString &localPath) const;
    void blockFailure(
        SyncManagerMessage::SyncFile &sf, HSyncFile &row, const Error &err, bool blockedAlready);
    void countDone(qint64 size);

    bool mSucceeded = true;
    QHash<QString, SyncManagerMessage::SyncFile> mFiles;
    QSet<HCopyEvent *> mCopies;
    int mFileCount = 0;
    qint64 mTotalBytes = 0;
    int mDoneCount = 0;
    qint64 mDoneBytes = 0;
    int mFailedCount = 0;
    qint64 mFailedBytes = 0;
    HUuid mUuid;
    QSet<QString> mCancelledPaths;
    bool mRetryBlocked = false;

    QStringList mPending; // still to look at, in order
    qint64 mAvailable = -1;
    qint64 mAllotted = 0;
    bool mSpaceRead = false;
    bool mCompleted = false;
    QSet<QString> mSettled;
    QHash<QString, LocalState> mRequested;
    // What each file's row said was last synced before this event changed it.
    struct SyncedVersion
    {
        qint64 size = -1;
        qint64 modified = -1;
        QString checksum;
    };
    QHash<QString, SyncedVersion> mSynced;
    // Local files the service's version must not replace; it lands beside them.
    QSet<QString> mKeepLocal;
    // Files a notification reported: a report can come after a newer one.
    QSet<QString> mReported;
    // Local files that go up once every file is settled (kept edits, conflict copies).
    QStringList mUploadAfter;
    HUploadEvent *mUpload = nullptr;
};

} // namespace HSync
