#pragma once

#include "count.h"
#include "ipaddress.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <functional>

class QSqlRecord;

// Progress totals of one folder by counter kind.
struct MountpointCounters
{
    int owner = 0;
    QHash<int, Count> counts;
};

// One backup folder, or the sync folder, of this computer: a row of mm.db plus
// what the engine learns while it runs. A plain value copied between threads;
// only the records the backup-folder manager keeps carry a status callback.
class Mountpoint
{
public:
    enum StatusName {
        InvalidStatus = 0,
        Parsed = 1,
        Added = 2,
        AddingRemotely = 3,
        AddError = 4,
        Created = 5,
        Ready = 6,
        QueuedForScan = 7,
        Scanning = 8,
        Uploading = 9,
        ScheduleWaiting = 10,
        Paused = 11,
        Stopping = 12,
        DeleteQueue = 13,
        Deleting = 14,
        DeletingRemotely = 15,
        DeleteError = 16,
        AllGood = 17,
        ExcludedAboveRoot = 18,
        ScheduleRunning = 19,
    };

    enum Kind { BackupFolder = 0, SyncFolder = 1 };

    // Upload totals set from the uploader's progress reports; the files the
    // service holds (beside kind 5, every file the scans have seen).
    enum CounterKind { UploadTotal = 10, UploadCompleted = 11, Confirmed = 12 };

    using StatusCallback = std::function<void(int id, StatusName oldStatus, StatusName newStatus)>;

    struct BackupWindow
    {
        QDateTime start;
        QDateTime end;
        bool active = false;
    };

    // An empty record: id -1, InvalidStatus.
    Mountpoint();
    // A new folder, status Added, not known to be present, local unless the
    // path is a network path ("//host/share"). Neither constructor touches the
    // disk: the backup-folder worker's probe reports presence and location.
    Mountpoint(const QString &name, const QString &path, int type);
    // A row of "SELECT * FROM mountpoints"; columns the row lacks keep their
    // defaults; not known to be present.
    explicit Mountpoint(const QSqlRecord &row);
    // Copies get a callback that does nothing; an assigned record keeps its own.
    Mountpoint(const Mountpoint &other);
    Mountpoint &operator=(const Mountpoint &other);

    void setStatus(StatusName status);
    void setStatusCallback(StatusCallback callback);
    MountpointCounters counters() const { return m_counters; }
    void setCounter(int kind, const Count &count) { m_counters.counts.insert(kind, count); }
    void setCountersOwner(int owner) { m_counters.owner = owner; }
    BackupWindow nextBackupWindow() const { return { nextWindowStart, nextWindowEnd, windowActive }; }
    // "3 - Docs - /home/a/Docs - 'Ready'", or "Invalid mountpoint".
    QString toString() const;

    bool isSettled() const;

    // Registers "Mountpoint" and "QList<Mountpoint>"; harmless to repeat.
    static void registerMetaTypes();

    int type = BackupFolder;
    bool suspended = false;
    int id = -1;
    bool spare = false;
    QString name;
    QString path;
    QString description;
    bool present = false;
    StatusName status = InvalidStatus;
    int location = 0;
    Network::IPAddress ip;
    QString device;
    bool unscheduled = true;
    QDateTime nextWindowStart;
    QDateTime nextWindowEnd;
    bool windowActive = false;

private:
    void copyFields(const Mountpoint &other);

    MountpointCounters m_counters;
    StatusCallback m_statusCallback;
};

// "Added" .. "ScheduleRunning"; "Invalid" for any other number.
QString mountpointStatusName(int status);
// Every name but "InvalidStatus" reads back as its value, anything else as InvalidStatus.
Mountpoint::StatusName mountpointStatusFromName(const QString &name);

// The folder the path lies in, or -1. The sync folder is asked first; a folder
// holds its root itself and what lies below it after a "/".
int mountpointIdForPath(const QMap<int, Mountpoint *> &mountpoints, const QString &path);
// Whether path is root or lies below it.
bool pathIsInside(const QString &path, const QString &root);

Q_DECLARE_METATYPE(Mountpoint)
Q_DECLARE_METATYPE(QList<Mountpoint>)
