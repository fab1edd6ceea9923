#pragma once

#include <atomic>

#include "abstractmanagerworker.h"
#include "detachedfolders.h"
#include "foldercomparer.h"
#include "folderentries.h"
#include "folderlisting.h"
#include "folderprefetcher.h"
#include "folderwatcher.h"
#include "hexcluder.h"
#include "scancounts.h"
#include "scandatabase.h"
#include "scanmanagermessage.h"
#include "scanmountpoint.h"
#include "scanresultrecord.h"
#include "scantaskqueue.h"
#include "scanuploader.h"
#include "sstate.h"
#include "undecodablenames.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
namespace platform {
class FilesystemWatcherDelayer;
}

struct ScanWorkerOptions
{
    // Events are scanned once they are this old.
    int watchDelayMs = 10000;
    int watchCheckMs = 1000;
    // An empty root is scanned again this often before it counts as empty.
    int rootWaitMs = 10000;
    int rootWaitAttempts = 6;
    // Full scans of a folder whose tree cannot be watched completely.
    int unwatchedScanMs = 3600 * 1000;
    // A folder whose file system went away is looked at this often, and
    // scanned again once it is back.
    int detachedCheckMs = 10000;
    // A tree scan lists no further folder while the uploader holds this many
    // of its files, and goes on once half of them are done: each one costs
    // the uploader a record and a request until it ends. 0: no bound.
    int uploadsAhead = 4000;
    // A tree scan reads this many of the folders it is about to reach on a
    // thread of its own while it records the one before (0: none), and lists
    // none ahead while those read hold this many entries.
    int listAhead = 4;
    int listAheadEntries = 50000;
    // A tree scan records its folders in one commit until this many rows
    // were written or this many milliseconds passed: a commit per folder
    // wrote the same pages to the log again and again. Nothing runs on the
    // worker's thread in between, so the files handed to the uploader cross
    // to it only after their rows are committed.
    int recordBatchRows = 10000;
    int recordBatchMs = 250;
    // The count of a backup folder's files that the service holds is read
    // again at most this often while uploads and scans change it.
    int confirmedReportMs = 2000;
    // Scanning yields to the user's work: the worker's thread runs at the
    // lowest priority of the normal class. Not in the idle class: that gives
    // it no core for as long as the machine is busy, and so no end when it is
    // told to stop (it cannot be raised again without privileges either).
    bool lowPriority = true;
};

// The scan engine's worker thread: watches and scans the backup folders,
// compares what it finds with sm.db, hands new and changed files to the
// uploader and publishes removals for the server operations. The scan
// manager calls the request methods from its thread; everything else runs
// here, one task per work step.
//
// A backup folder in the worker:
//   not loaded --loadMountpoint--> loaded (watched, scanned)
//   loaded --unloadMountpoint--> unloading (its tasks refused, scan aborted)
//   unloading --loadMountpoint--> loaded
//
// A folder of a loaded backup folder, as its rows see it:
//   recorded --listed from another file system--> detached (rows kept, not compared)
//   detached --its file system is back (timer)--> recorded, scanned again
class ScanManagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    enum ScanType { FullScan = 1, NewFolderScan = 2, FolderScan = 3 };
    enum ScanResults { Finished = 1, Aborted = 2 };
    // What scanOne says of a folder that is not on the file system its rows
    // were read from; never passed on in a signal.
    enum { Detached = 3 };
    enum PathState { Updated = 1, Working = 2, Excluded = 3, InError = 4 };

    using UploaderFactory = std::function<std::unique_ptr<ScanUploader>()>;
    using WatcherFactory = std::function<std::unique_ptr<platform::FolderWatcher>()>;

    using Options = ScanWorkerOptions;

    ScanManagerWorker(bool includeHidden, const QString &databasePath, UploaderFactory uploaders,
        WatcherFactory watchers = {}, const Options &options = Options());
    ~ScanManagerWorker() override;

    // Requests; any thread.
    void loadMountpoint(const ScanMountpoint &mountpoint);
    void unloadMountpoint(const ScanMountpoint &mountpoint, bool keepStates);
    void deleteMountpoint(const ScanMountpoint &mountpoint);
    void scanMountpoint(const ScanMountpoint &mountpoint);
    void requestExclude(int id, const QStringList &patterns, bool scanAffected);
    void requestUnexclude(int id, const QStringList &patterns);
    void queryPath(const QString &path);
    void addResults(const QList<ScanResultRecord> &results);
    void resetFiles(const std::vector<QPair<QString, QString>> &files);
    void rescanFolders(const QHash<int, QSet<int>> &folders);
    void setIncludeHidden(bool include);

    static void registerMetaTypes();

signals:
    void pathQueried(const QString &path, int state);
    void scanning(int mountpointId, int type);
    void found(int mountpointId, ScanMessageFindingList findings);
    void done(int mountpointId, int result, int type);
    void available(int mountpointId);
    void unavailable(int mountpointId);
    void mountpointDeleted(int mountpointId);
    void excludeAdded(int mountpointId, const QStringList &patterns);
    void excludeRemoved(int mountpointId, const QStringList &patterns);
    void cancelActions(int mountpointId, const QList<int> &toCancel);
    void mountpointStatus(int mountpointId, ScanCounts::Counts local, int reason);
    void ignoredRequest(int mountpointId, int folderId);

protected:
    void work() override;
    bool isDrained() override { return true; }
    void onRunStart() override;
    void onRunEnd() override;

private:
    using FolderComparison = ::FolderComparison;

    // Tasks.
    void queueTask(std::unique_ptr<ScanTask> task);
    void runTask(ScanTask &task);
    int scanTree(int id, int type, const QString &path, bool force);
    int scanFolder(int id, const QString &path, bool force);
    // Lists one folder and compares it; Aborted when the scan must end.
    int scanOne(
        int id, const QString &folder, bool force, bool fullCount, bool treeScan, QStringList *subfolders);
    bool abortRequested();
    // Records how many names of the folder cannot be backed up (they have no
    // text form) and tells the backup-folder manager when its total changed.
    void noteUndecodable(int id, const QString &folder, int count);
    // The uploader holds as many of the scan's files as it may.
    bool uploaderFull() const;
    // False when the scan was aborted while it waited for the uploader.
    bool waitForUploader();
    void serveWaitingWork(bool force);
    bool rootLooksDetached(int id, const QString &root);
    // Folders whose file system is back are scanned again.
    void checkDetached();
    void rewatchMountpoint(int id);
    int ensureRootFolder(int id, const QString &root);
    void watchMountpoint(int id, const QString &path);
    void unwatchMountpoint(int id, const QString &path, bool keepStates);
    void dropPendingWork(int id);
    void removeMountpointData(int id, const QString &path);
    void addExcludes(int id, const QStringList &patterns, bool scanAffected);
    void unExcludePaths(int id, const QStringList &patterns);
    // Full scans of those backup folders that are loaded.
    void scanLoaded(const QSet<int> &mountpoints);
    void changed(const platform::WatchEvent &event);
    void watchIncomplete(int watch, int error);
    void scanUnwatched();
    void queueFolderScan(int mountpoint, const QString &folder, bool force);

    // Comparison.
    FolderComparison compareFolder(const Scan::Database::FoldersTableRecord &folder, const QByteArray &digest,
        FolderEntries &found, bool force, bool fullCount);
    ScanMessageFindingList handleExcluded(
        const Scan::Database::FoldersTableRecord &folder, FolderEntries &entries);

    // Results.
    void pushFound(int mountpoint, const ScanMessageFindingList &findings);
    void publishFolderFindings(int mountpoint, const ScanMessageFindingList &findings, bool noSubfolderScans);
    void finishedUpload(const ScanUploadResult &result);
    void recordFinishedUploads();
    void recordFinishedUpload(const ScanUploadResult &result);
    void processResults();
    void answerPathQueries();
    void queueRescans();
    void resetFileStates(const std::vector<QPair<QString, QString>> &files);
    // The files the service holds may have changed: reported soon, once for
    // many changes (mountpointStatus with the reason Confirmed).
    void noteConfirmedChange(int mountpoint);
    void reportConfirmed();

    // By the patterns of every backup folder and those of this one; with
    // nameStart, as HExcluder takes it.
    bool isExcluded(int mountpoint, const QString &path, int nameStart = 0) const;
    // The loaded folders change under the request lock from the manager's
    // thread; the worker's own reads go through this copy.
    bool loadedMountpoint(int id, ScanMountpoint *copy = nullptr);
    HExcluder &excluder(int id);

    Options m_options;
    UploaderFactory m_uploaderFactory;
    WatcherFactory m_watcherFactory;
    std::unique_ptr<ScanUploader> m_uploader;
    // Running uploads by the file row they were started for.
    QHash<int, qint32> m_uploadsByFile;
    struct RunningUpload
    {
        QString path;
        int fileId = -1;
    };
    // Running uploads by their id: one entry each, made for every file a
    // scan hands over.
    QHash<qint32, RunningUpload> m_uploadsById;
    // Entries of the folder being compared whose names on disk are not in
    // form C: form-C path -> path on disk.
    QHash<QString, QString> m_diskPaths;
    std::unique_ptr<platform::FolderWatcher> m_watcher;
    platform::FilesystemWatcherDelayer *m_delayer = nullptr;
    QTimer *m_unwatchedTimer = nullptr;
    QHash<int, int> m_watches;
    QSet<int> m_unwatched; // backup folders whose trees are only partly watched
    // -1: the patterns of every backup folder; else one backup folder's own.
    std::map<int, std::unique_ptr<HExcluder>> m_excluders;
    QHash<int, int> m_rootFolders;
    SState m_state;
    ScanCounts m_counts;
    QSet<int> m_countedFolders;
    UndecodableNames m_undecodable;
    bool m_includeHidden = false;
    bool m_listHidden = false;
    QStringList m_pathQueries;
    ScanTaskQueue m_tasks;
    QHash<int, ScanMountpoint> m_loaded;
    QHash<int, ScanMountpoint> m_unloading;
    std::unique_ptr<Scan::Database> m_db;
    FolderComparer m_comparer;
    // Read by an unload on the manager's thread while a scan runs.
    std::atomic<bool> m_abortScan { false };
    std::atomic<int> m_currentFolder { -1 };
    QList<ScanResultRecord> m_results;
    QHash<int, QSet<int>> m_pendingRescans;
    QSet<int> m_watchedFolders;
    QHash<int, int> m_rootWaits;
    DetachedFolders m_detached;
    QTimer *m_detachedTimer = nullptr;
    QSet<int> m_confirmedChanged;
    QTimer *m_confirmedTimer = nullptr;
    FolderPrefetcher m_prefetch;
    // Upload reports not recorded yet.
    std::vector<ScanUploadResult> m_finishedUploads;
    bool m_inStep = false;
};
