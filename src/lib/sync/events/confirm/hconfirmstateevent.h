#pragma once

#include "base/habstractevent.h"
#include "confirm/confirmentries.h"
#include "confirm/confirmfileset.h"
#include "confirm/confirmresolver.h"
#include "db/hsyncfile.h"
#include "db/sharedfolder.h"
#include "error.h"
#include "filters/refusednames.h"
#include "modeliststreamparser.h"
#include "queue/queuequestions.h"
#include "sharedfolderlistparser.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QPointer>
#include <QSet>
#include <QVector>
#include <functional>
#include <memory>

namespace transforms {
class transform;
}

namespace HSync {

class HUploadEvent;

// The full state confirmation: gathers the service's listing, the sync
// database and a walk of the disk, compares the three, turns every
// difference into an event of its own and runs those events one at a time.
// It changes nothing when a listing fails or the sync root is not the one
// that was synced (a missing or unmounted drive).
//
//   made --start--> root check --refused--> finished (error)
//                      |
//                      v
//                awaiting shares --error--> finished
//                      | reply
//                      v
//                   listing --broken XML / totals differ / cut--> finished (failed)
//                      | last part
//                      v
//                  comparing (synchronous: database, walk, rules, hand-over)
//                      |--nothing to do--> finished ("UP TO DATE")
//                      v
//                   running --last internal event counted--> finished
//
// An abort cancels the requests and the pending internal events; a running
// internal event that must still report is waited for.
class HConfirmStateEvent : public HAbstractEvent, public ConfirmationCoverage
{
    Q_OBJECT

public:
    // Receives the share listing (the shared-folder manager's setShares).
    using ShareSink = std::function<void(const SharedFolderSet &)>;
    static void setShareSink(ShareSink sink);

    explicit HConfirmStateEvent(const HUuid &notificationUuid);
    ~HConfirmStateEvent() override;

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return false; }
    bool coversPath(const QString &) const override { return true; }
    HUuid uuid() const override { return notificationUuid; }
    bool succeeded() const override { return eventsFailed == 0; }
    // Why the confirmation failed before comparing: a listing error or a
    // refused sync root.
    Error error() const override { return mError; }

    bool uploadCovers(const QString &path) const override;
    bool pendingDeleteCovers(const QString &path) const override;

    // For reports and tests: what the comparison decided.
    const ConfirmPlan &plan() const { return mResolver.plan(); }
    qint64 total() const { return eventsTotal; }
    qint64 done() const { return eventsDone; }
    qint64 failed() const { return eventsFailed; }

private slots:
    void sharegetresult(const QByteArray &body, const Error &error);
    void startLoadingRemoteData();
    void fileListingCompleted(bool success);
    void startProcessingEvents();
    void processEvent();
    void internalEventCompleted();
    // Every planned event ran or was dropped as no longer needed.
    void completeRun();
    void finishEvent();

private:
    bool takeChunk(const QByteArray &chunk, bool last, const Error &error);
    bool listingIsComplete();
    // Hands the records read so far to the pool, which makes their files and entries.
    void takeRecords();
    void takeListing();
    struct ListedFile;
    struct ListingTake;
    void addHeldFile(const ListedFile &listed);
    void gotFolder(const QString &path);
    bool check_for_transform(const QString &path, bool folder);
    void requestTransform(
        const std::shared_ptr<transforms::transform> &fix, const QString &path, bool folder);
    // A listed path this client refuses; its refused part is reported once.
    bool refuseListed(const QString &path);
    static void reportRefused(const QString &part);
    void keepFilesMovedToRefusedNames();
    void loadRemoteEntries();
    void startLocalReads();
    void waitForLocalReads();
    // The file rows through read (one of the database's row reads); false
    // when it failed, the rows it gave dropped.
    bool loadDatabaseFiles(const std::function<bool(const std::function<void(const HSyncFile &)> &)> &read);
    void loadDatabaseFolders();
    void loadFilesystemData();
    void processData();
    void compareLocalFolders();
    void compareRemoteFolders();
    void compareLocalFiles(const QSet<QString> &listingPaths, const QList<ConfirmLocalEntry> &diskChanged,
        const QList<ConfirmLocalEntry> &dbOnly);
    void compareRemoteFiles(
        const QList<ConfirmRemoteEntry> &remoteChanged, const QList<ConfirmRemoteEntry> &dbRemoteOnly);
    void settleMovingRows();
    void dropFoldersAddedOnBothSides();
    QString movedSharedFolderSource(const QString &folder) const;
    void reportQueue() const;
    int listedLocalFileCount() const;
    QList<HAbstractEvent *> collectEvents();
    void releaseInternalEvent(HAbstractEvent *event);
    void refuse(const Error &error);
    void releasePictures();

    bool listingDone = false;
    bool sharesDone = false;
    bool mListingRead = false;
    Error listingError;
    Error mError;
    // Released once its records are taken: a listing of 100,000 files holds tens of MiB.
    std::unique_ptr<Hftp::ModeListStreamParser> listStream = std::make_unique<Hftp::ModeListStreamParser>();
    Hftp::SharedFolderListParser shareList;
    // The listed files being made while the listing streams in.
    std::unique_ptr<ListingTake> mListingTake;
    QVector<SyncManagerMessage::SyncFile> remoteFiles;
    ConfirmFileSet<ConfirmLocalEntry> dbFiles;
    ConfirmFileSet<ConfirmLocalEntry> diskFiles;
    QList<HSyncFile> movingFiles;
    QHash<QString, QString> movingByNewPath;
    QHash<QString, QString> movingByPath;
    // The disk walk and the database's file rows, read on the pool while
    // the listing streams in; the walk and the rows touch only their own
    // pictures until they are waited for.
    QFuture<void> mWalk;
    QFuture<bool> mDbFilesRead;
    QSet<QString> diskFolders;
    QSet<QString> dbFolders;
    QSet<QString> dbRemoteFolders;
    QSet<QString> remoteFolders;
    ConfirmFileSet<ConfirmRemoteEntry> remoteEntries;
    ConfirmFileSet<ConfirmRemoteEntry> dbRemoteEntries;
    // Disk files the database does not hold as they are now.
    QSet<QString> unsyncedFiles;
    // Names the service holds that this client refuses, on the sync thread.
    std::unique_ptr<RefusedNames> remoteRefused;
    // Listed files dropped for their names, by size and checksum: where a
    // known file went when the service moved it to such a name.
    QMultiHash<QString, QString> refusedListed;
    // Known files the service moved to a refused name: they stay as synced.
    QSet<QString> keptFiles;
    ConfirmResolver mResolver;
    // The made events' links back to their decisions.
    QPointer<HUploadEvent> collectedUpload;
    QHash<HAbstractEvent *, QString> remoteDeleteOf;
    QList<HAbstractEvent *> pendingEvents;
    HAbstractEvent *currentEvent = nullptr;
    qint64 eventsTotal = 0;
    qint64 eventsDone = 0;
    qint64 eventsFailed = 0;
    HUuid notificationUuid;
};

} // namespace HSync
