#pragma once

#include "abstractmanager.h"
#include "backupfinishtally.h"
#include "count.h"
#include "error.h"
#include "foldernamerules.h"
#include "folderuploadreports.h"
#include "mountpoint.h"
#include "mountpointexcludes.h"
#include "mountpointindex.h"
#include "mountpointruntracker.h"
#include "mountpointscanbook.h"
#include "mountpointupdatequeue.h"
#include "mountpointwatchdog.h"
#include "mountpointworker.h"
#include "scan/hexcluder.h"
#include "scan/hscheduler.h"

#include <QHash>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class MountpointDatabase;
class MountpointMessage;
class NetworkManagerMessage;
class ScanManagerMessage;
namespace Hftp {
class stub;
}

// The backup-folder manager: owns the backup folders of this computer (read
// from mm.db), their exclude patterns and schedule, decides which folders are
// worked on and tells the other managers over the bus when each folder's work
// starts and stops (see MountpointRunTracker). Lives in the backup thread.
//
//   constructed --start--> running --stopManagers--> stopping --all folders
//   stopped--> stopped (stoppedManagers) --start--> running ...
//
// A stop always ends: folders that are still starting are stopped once they
// run, and acknowledgements that do not come within the stop deadline are
// given up.
class MountpointManager : public AbstractManager, public FolderUploadReports
{
    Q_OBJECT

public:
    using NewNameCallback = std::function<void(QString, QString)>;

    static constexpr int MaxNameLength = FolderNameRules::MaxLength;
    static constexpr int DefaultStopDeadlineMs = 20000;

    MountpointManager(const QString &databasePath, const QString &deviceName, const QString &userName,
        MountpointWorker *worker, QObject *parent = nullptr);
    ~MountpointManager() override;

    void setDeviceName(const QString &name);
    // location: as the probe found it; 0 keeps the record's guess.
    Error createFolder(const QString &name, const QString &path, int location = 0);
    // Empty when another backup folder has the name (case ignored).
    QString freeFolderName(const QString &name) const;
    void finish_creating_mountpoint(const Mountpoint &m, const Error &err);
    // Takes a copy: the folder it names is freed on the way.
    void finishDelete(Mountpoint m, const Error &err);
    void setStopDeadline(int milliseconds) { m_stopDeadlineMs = milliseconds; }

    QList<Mountpoint> folders() const;
    bool isStoppedFlag() const { return m_stopped; }
    QObject *reportContext() override { return this; }

signals:
    void backup_finished(QString mountpointname, Count count);
    void stoppedManagers();
    void startedManagers();
    void addedSchedule(HScheduler::HSchedulerPeriod schedule, Error error);
    void removedSchedule(HScheduler::HSchedulerPeriod schedule, Error error);
    void schedules(QList<HScheduler::HSchedulerPeriod> intervals, Error error);
    void excludes(HExcluder::HExcludes excludeList, Error error);
    void new_name_please(
        QString path, QString defaultname, QString reason, std::function<void(QString, QString)> fn);
    void list(QList<Mountpoint> mpl);
    void added(Mountpoint mp, Error err);
    void deleted(Mountpoint mp, Error err);
    void error(Mountpoint mp, Error err);
    void updated(Mountpoint mp);
    void inited(Error err);
    void addedExcludes(int id, QStringList paths, bool immediate);
    void removedExcludes(int id, QStringList paths, bool immediate);

public slots:
    void start() override;
    void stop(int hard) override;
    void stopManagers(bool shutdown);
    void stopManagers() { stopManagers(false); }
    void add_sync_mountpoint(QString name, QString localpath, QString remotepath);
    void add(QString path, QString name);
    void suspend(Mountpoint m);
    void del(Mountpoint m);
    void scan(Mountpoint m);
    void setSchedules(QList<HScheduler::HSchedulerPeriod> schdule);
    void listSchedules(int mountpoint);
    void listSchedules() { listSchedules(-42); }
    void addExcludes(int mountpointId, QStringList paths, bool immediate);
    void removeExcludes(int mountpointId, QStringList paths);
    void listExcludes(int mountpointId);
    void listExcludes() { listExcludes(-1); }
    // The uploader's reports, wired by whoever owns the upload observer.
    void uploadProgress(int tag, Count completed, Count total) override;
    void uploadCompleted(int tag, Count completed) override;

protected slots:
    void handleMessages() override;

protected:
    void onStop() override;
    void onTick() override;

private slots:
    void appeared(int id);
    void disappeared(int id);
    void probed(int id, bool exists, int location);
    void pathProbed(QString path, bool exists, QString canonical, int location);
    void scanRequested(int id);
    void scheduleStart();
    void scheduleStop();
    void scheduleNext(QPair<qint64, qint64> next, bool active);
    void stoppingTimer();
    void startingTimer();
    void stopScanningTick();
    void updateTick();

private:
    friend class MountpointRunTracker;

    // Folder bookkeeping.
    Mountpoint *known(int id) const { return m_index.byId(id); }
    void registerFolder(std::unique_ptr<Mountpoint> folder);
    void releaseFolder(int id);
    // Writes the folder's row where the database is open; a failed write is
    // logged with what it was written for.
    void storeRow(const Mountpoint &mp, const QString &after);
    void checkRemoteNames(
        const QString &path, const QString &name, const QByteArray &reply, const Error &err, int location);
    void removeUnfinished();
    // The part of start that needs every root's presence.
    void finishStart();
    void continueAdd(
        const QString &path, const QString &name, bool exists, const QString &canonical, int location);
    // A folder's start completed; one that started while a stop was under way is stopped.
    void folderStarted(int id);
    void stopAllFolders();
    // Stops a running folder for the engine's stop; it is Paused once stopped.
    void stopAndPause(Mountpoint *mp);
    void finishStop();
    void deletionStep(Mountpoint *folder);
    void sendDelete(int id);
    bool isUploading(const Mountpoint *folder) const;
    bool isContinuous(const Mountpoint *folder) const { return folder->unscheduled; }

    // Excludes and schedules.
    Error saveExcludes();
    void applySchedules(const QList<HScheduler::HSchedulerPeriod> &periods, bool startFolders);

    // Bus.
    void publishMessage(MountpointMessage *message);
    void handleScanMessage(const ScanManagerMessage &message);
    void handleNetworkMessage(const NetworkManagerMessage &message);
    // The file manager's menu: add, remove, exclude and unexclude.
    void handleShellCommand(int command, const QString &path);
    void markUpdated(int id);
    void flushUpdates();
    void checkSettled();
    void checkBackupFinished();
    void armStartWatchdog() { m_startWatchdog.arm(); }
    void armStopWatchdog() { m_stopWatchdog.arm(); }

    MountpointWorker *folderWorker() const { return static_cast<MountpointWorker *>(worker()); }

    bool m_settled = false;
    BackupFinishTally m_tally;
    QString m_deviceName;
    QString m_userName;
    QString m_databasePath;
    std::unique_ptr<MountpointDatabase> m_db;
    MountpointIndex m_index;
    MountpointScanBook m_scans;
    MountpointUpdateQueue m_updates;
    QTimer *m_stopScanningTimer = nullptr;
    QTimer m_stopDeadline;
    QSet<int> m_deleting;
    // Folders of the start whose roots the probe has not answered for yet.
    QSet<int> m_presencePending;
    bool m_startPending = false;
    // Adds waiting for the probe: path -> requested name.
    QMultiHash<QString, QString> m_addsWaiting;
    bool m_stopped = false;
    bool m_stopping = false;
    MountpointExcludes m_excludes;
    Mountpoint::StatusCallback m_statusCallback;
    bool m_windowOpen = false;
    bool m_hasSchedules = false;
    MountpointRunTracker m_tracker;
    MountpointWatchdog m_startWatchdog { this, [this] { return m_tracker.missingStarts(); } };
    MountpointWatchdog m_stopWatchdog { this, [this] { return m_tracker.missingStops(); } };
    std::shared_ptr<Hftp::stub> m_stub;
    int m_stopDeadlineMs = DefaultStopDeadlineMs;
};

using MountpointNewNameCallback = std::function<void(QString, QString)>;
Q_DECLARE_METATYPE(MountpointNewNameCallback)
