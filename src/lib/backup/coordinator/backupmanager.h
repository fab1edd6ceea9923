#pragma once

#include "accountdevice.h"
#include "accountinfo.h"
#include "coordinator/backupmodels.h"
#include "count.h"
#include "error.h"
#include "exceptionmanager.h"
#include "shellpathstate.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AbstractManager;
class BackupEngineParts;
class MountpointManager;
class NetworkManager;
class PublishSubscribe;
class ScanManager;
class ScanManagerWorker;

// The coordinator of the backup engine, one per process, in the backup thread.
// The first start creates the managers, subscribes each to every other one and
// starts them; later starts only start them again. A stop hands over to the
// backup-folder manager and then stops the managers in a fixed order.
//
//   constructed --prepare--> prepared --start--> started --stop--> stopping
//        --stoppedManagers--> stopped --start--> started ...
//
// Every stop is answered with stopped(): before any start with InvalidState,
// and also when the backup-folder manager has stopped already.
class BackupManager : public QObject
{
    Q_OBJECT

public:
    BackupManager(
        const BackupModels &models, std::shared_ptr<BackupEngineParts> parts, QObject *parent = nullptr);
    ~BackupManager() override;

    // Set from the main thread before a stop for exit.
    void setShutdown(bool shutdown) { m_shutdown.store(shutdown); }
    // For tests and the glue of higher subsystems; null before the first start.
    MountpointManager *mountpointManager() const { return m_mm; }
    NetworkManager *networkManager() const { return m_nm; }
    ScanManager *scanManager() const { return m_sm; }

signals:
    void share_file_path(QString path);
    void please_reupload(std::vector<QPair<QString, QString>> files);
    void sync_path_query(QString path);
    void started(Error err);
    void stopped(Error err);
    void backup_finished(QString mountpointname, Count count);
    void RequestOpenViewOnline(QString path);
    void RequestShareFolder(QString path);
    void new_name_please(
        QString path, QString defaultname, QString reason, std::function<void(QString, QString)> fn);
    void openWindowRequested();
    void network_connected();
    void network_disconnected();
    void uploadFinishedReport(Count completed, Count errors);
    void initerr(Error e);

private slots:
    void stoppedManagers();
    void accountInfoChanged(Harvo::AccountInfo info);

public slots:
    void abort_sync_downloads();
    // Has the engine parts relay sync's download_please to the download queue
    // and its download_completed back; sync: the object that carries both.
    void attach_sync_downloads(QObject *sync);
    void retry_errors();
    void hnote_account_unlocked();
    void includeHiddenChanged(bool includeHidden);
    void deviceDeleted();
    void accountLocked();
    void emergencyStop(ExceptionManager::ExceptionInfo info);
    bool start_shutdown();
    void stop();
    void start();
    void prepare();
    void set_sync_root(QString sync_root);
    void sync_path_query_response(QString path, shellext::net::PathState state);

private:
    struct ManagerEntry
    {
        PublishSubscribe *manager = nullptr;
        QString name;
    };

    void createEngine();
    void wireModels();
    void addEntry(int type, PublishSubscribe *manager, const QString &name);
    void startManager(PublishSubscribe *manager);
    void stopManager(PublishSubscribe *manager, int hard);
    // Relays the signals of a higher subsystem's manager, if there is one.
    void relay(PublishSubscribe *from);
    // The download queue's and restore jobs' settings, models and sync relays.
    void wireDownloads();
    void wireSyncDownloads();

    BackupModels m_models;
    std::shared_ptr<BackupEngineParts> m_parts;
    Harvo::AccountInfo m_account;
    QString m_dataPath;
    bool m_prepared = false;
    bool m_created = false;
    bool m_started = false;
    std::atomic<bool> m_shutdown { false };
    Harvo::AccountDevice m_device;
    QPair<QString, QString> m_credentials;

    ExceptionManager *m_exceptions = nullptr;
    ScanManagerWorker *m_scanWorker = nullptr;
    ScanManager *m_sm = nullptr;
    NetworkManager *m_nm = nullptr;
    MountpointManager *m_mm = nullptr;
    PublishSubscribe *m_tmp = nullptr;
    PublishSubscribe *m_tm = nullptr;
    PublishSubscribe *m_uem = nullptr;
    PublishSubscribe *m_shm = nullptr;
    PublishSubscribe *m_dlm = nullptr;
    PublishSubscribe *m_jm = nullptr;
    QList<QPair<int, ManagerEntry>> m_table;
    QPointer<QObject> m_syncDownloads;
};
