#pragma once

#include "scan/scanmanagerworker.h"

#include "shellpathstate.h"

#include <QObject>
#include <QPair>
#include <QString>

class BackupManager;
class FolderUploadReports;
class HCSettings;
class PublishSubscribe;

// What the backup coordinator needs from the subsystems above it: the managers
// of uploads, server tasks, downloads, restore jobs and the shell extension,
// and the uploader's side of the scans. The application hands in the parts of
// its build; a part that is not there is null and the engine runs without it.
class BackupEngineParts
{
public:
    virtual ~BackupEngineParts();

    // Gives each scan worker its hand-off to the uploader.
    virtual ScanManagerWorker::UploaderFactory scanUploaders() { return {}; }
    // Connects the uploader's progress and completion reports to the backup
    // folders' uploadProgress and uploadCompleted.
    virtual void attachUploadObserver(FolderUploadReports *) { }

    // Managers, created in the backup thread without a parent; the coordinator
    // starts, stops and subscribes them.
    virtual PublishSubscribe *createUploadErrorManager() { return nullptr; }
    virtual PublishSubscribe *createTaskManager(const QString &) { return nullptr; }
    virtual PublishSubscribe *createTaskManagerProxy() { return nullptr; }
    virtual PublishSubscribe *createDownloadManager(
        int, qint64, const QString &, const QPair<QString, QString> &)
    {
        return nullptr;
    }
    virtual PublishSubscribe *createJobManager(const QString &) { return nullptr; }
    // Has the download queue follow the settings' limits of parallel
    // downloads and of their rate.
    virtual void connectDownloadSettings(HCSettings *, PublishSubscribe *) { }
    virtual PublishSubscribe *createShellManager(const QString &, const QString &) { return nullptr; }

    // Relays the signals of a manager made above to the coordinator's own.
    virtual void relaySignals(PublishSubscribe *, BackupManager *) { }

    // Relays sync's download_please to the download queue and the queue's
    // download_completed back, each connected once (queued: sync runs on its
    // own thread); says which of the two are connected. sync: the object
    // that carries both.
    struct SyncDownloadRelay
    {
        bool requests = false;
        bool answers = false;
    };
    virtual SyncDownloadRelay relaySyncDownloads(PublishSubscribe *, QObject *) { return {}; }

    // Retries the upload errors that a full account caused.
    virtual void retryCapacityErrors(PublishSubscribe *) { }

    // Calls on the managers made above, which the coordinator knows only by
    // their base: the download queue drops the sync folder's downloads, the
    // shell extension's link hears the sync folder and the answer to a query.
    virtual void abortSyncDownloads(PublishSubscribe *) { }
    virtual void setSyncMountpoint(PublishSubscribe *, const QString &) { }
    virtual void answerPathQuery(PublishSubscribe *, const QString &, shellext::net::PathState) { }
};
