#pragma once

#include "defaultfolder.h"
#include "error.h"
#include "mountpoint.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>

#include <functional>
#include <memory>

class HNetworkAccessManager;
class MountpointDatabase;
namespace Hftp {
class MountpointRequest;
}

// Creates the first backup folders of a newly set-up computer: clears the
// engine's databases, stores the default excludes and the chosen folders in a
// new mm.db and creates each folder on the service. One run per object;
// completed is emitted once, with the first failure if there was one.
//
//   idle --start--> checked --> cleared --> stored --> creating --> completed
//     (a refused check or a failed step goes straight to completed)
//
// The request is checked before anything is deleted: never while the backup
// engine runs, and never two folders that would map onto one remote folder.
class BackupSetup : public QObject
{
    Q_OBJECT

public:
    // How often a folder the service keeps reporting as deleted is restored.
    static constexpr int MaxRestores = 3;

    BackupSetup(const QString &deviceName, const QString &databaseFolder, QObject *parent = nullptr);
    ~BackupSetup() override;

    // Tests stand in for the engine's state.
    void setEngineActiveCheck(std::function<bool()> check);

public slots:
    void start(QList<DefaultFolder> folders, QMultiHash<int, DefaultExclude> defaulexcludes);
    void start(QList<DefaultFolder> folders);

signals:
    void completed(Error err);

private slots:
    void create_finished(int id);

private:
    struct PendingBackupFolder
    {
        Mountpoint mountpoint;
        Hftp::MountpointRequest *task = nullptr;
        DefaultFolder folder;
        int restores = 0;
    };

    Error check(const QList<DefaultFolder> &folders) const;
    Error clearDatabases();
    void createFolders(QList<DefaultFolder> folders);
    void watch(Hftp::MountpointRequest *task, std::shared_ptr<PendingBackupFolder> pending);
    void fail(const Error &err);
    void finishIfIdle();
    void end(const Error &err);

    QString m_mmPath;
    QStringList m_clearList;
    QString m_deviceName;
    std::shared_ptr<HNetworkAccessManager> m_access;
    std::unique_ptr<MountpointDatabase> m_db;
    QHash<int, std::shared_ptr<PendingBackupFolder>> m_pending;
    std::function<bool()> m_engineActive;
    Error m_failure;
    bool m_started = false;
};
