#pragma once

#include "base/habstractevent.h"
#include "push/hnotification.h"
#include "push/originrecord.h"

namespace HSync {

struct FolderMoveResult;
class HDownloadEvent;
class HUploadEvent;

// Applies a rename or move made on the service to the sync folder: renames
// the file or folder (never onto an existing name), falls back to moving a
// folder tree file by file, and moves the rows, cached folders and share
// registrations with it. Only what the database knows is moved. A file
// edited here since it was synced moves too, and its edit goes up at the new
// name before the event ends (the watcher's event of it named the old one).
// A download below the source that failed because the service had moved the
// file first follows the move and is fetched again, at the new name.
//
//   made --isValid (no upload blocked below the source)--> started (paths worked out)
//     --startMoving--> file renamed | folder renamed | folder mover
//     --[downloads left behind: fetching them at the new place]
//     --[edits moved: uploading them]--> finishEvent (eventCompleted)
class HMoveEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    explicit HMoveEvent(const HNote::HNotification &notification);
    HMoveEvent(const QString &remoteSource, const QString &remoteDestination);

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return false; }
    bool isValid() const override;
    HUuid uuid() const override { return mNotification.uuid(); }
    bool succeeded() const override { return mSucceeded; }

    // Local paths, through the checked mapping; empty outside the roots.
    QString sourcePath();
    QString destinationPath();
    bool coversPair(const QString &a, const QString &b) const;
    bool coveredByPair(const QString &a, const QString &b) const;

public slots:
    void startMoving();
    void finishEvent();
    void prepare();
    void editsUploaded();
    void leftBehindFetched();

private:
    // Files below (or at) the source that hold what the service has not seen.
    QStringList editsBelow(const QString &source) const;
    void uploadEdits(const QStringList &files);
    // After a move: downloads that must follow it, then the moved edits.
    void afterMove(const QStringList &edits);
    bool fetchLeftBehind();
    void uploadEditsOrFinish();
    void moveFile(const QString &source, const QString &destination);
    void moveFolder(const QString &source, const QString &destination);
    void keepPartialMove(const FolderMoveResult &result);
    void moveShareRegistrations();

    bool mSucceeded = false;
    QString mSourcePath;
    QString mRemoteSourcePath;
    QString mDestinationPath;
    QString mRemoteDestinationPath;
    HNote::HNotification mNotification;
    OriginRecord mOrigin;
    HUploadEvent *mUpload = nullptr;
    HDownloadEvent *mDownload = nullptr;
    QStringList mEdits;
};

} // namespace HSync
