#pragma once

#include "base/habstractevent.h"
#include "error.h"
#include "hftprevision.h"

#include <QPointer>

namespace HSync {

class HUploadEvent;

// Carries a rename or move made in the sync folder over to the service
// ("mv" for a file, "mvDir" for a folder), checks the path the service
// answers with, then moves the row or the cached folder. Where the database
// shows the service cannot move it (no row for the source, the target is
// known and the source row not up to date, or the source name holds a file
// again) the target is uploaded instead.
//
//   made --start (remote paths worked out)--> startMoving --+--mv/mvDir posted--> reply --+
//                                                           |  (carried a newer version:  |
//                                                           |   download --> done) -------+
//                                                           +--fallback upload---> done --+--> finishEvent
//                                                           +--refused --------------------+ (eventCompleted)
//   abortEvent: request cancelled, inner upload aborted, no completion
class HLocalMoveEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    HLocalMoveEvent(const QString &source, const QString &destination, bool isFolder);
    ~HLocalMoveEvent() override;

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return true; }
    bool coversPath(const QString &path) const override;
    bool movesAway(const QString &path) const override;
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return mSucceeded; }

    QString destinationPath() const { return mDestinationPath; }
    QString sourcePath() const { return mSourcePath; }
    // a lies inside the source and b inside the destination.
    bool coversPair(const QString &a, const QString &b) const;
    // The source lies inside a and the destination inside b.
    bool coveredByPair(const QString &a, const QString &b) const;

public slots:
    void prepare();
    void startMoving();
    void finishEvent();
    void uploadEventCompleted();
    void downloadEventCompleted();

private:
    void startMoveRequest();
    // The destination, or the given files below it, go up through an inner upload.
    void startUpload(const QStringList &paths = {});
    // Files at or below the destination that differ from their rows.
    QStringList changedSinceMove() const;
    // The version the service moved, when it was not the one the row knew.
    void startDownload(const QString &remotePath, const Hftp::Revision &revision);
    void moved(const QByteArray &reply, Error error);
    void moveShareRegistrations();

    bool mSucceeded = false;
    QPointer<HUploadEvent> mUploadEvent;
    QPointer<HAbstractEvent> mDownloadEvent;
    QString mSourcePath;
    QString mDestinationPath;
    QString mRemoteSourcePath;
    QString mRemoteDestinationPath;
    bool mIsFolder = false;
    // What the service held of the file when the move was asked, when known.
    QString mSyncedChecksum;
};

} // namespace HSync
