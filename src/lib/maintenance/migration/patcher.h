#pragma once

#include "error.h"
#include "oldmountpoint.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTime>

class MountpointDatabase;
namespace HScheduler {
struct HSchedulerPeriod;
}

// Carries the older client's state into today's databases: backup folders,
// excludes and the backup window into mm.db, each backup folder's tree into
// sm.db. Two runs, each ending with exactly one finished():
//   start()                     the full migration, six steps; main.db is
//                               set aside as main.db.old only on success
//   start_windows_patch_patch() copies backup folders an earlier full
//                               migration left out of mm.db
// A failed run leaves main.db where it was, unread-from-then-on rows of
// mm.db replaced as a whole on the next run, and no half-copied backup folder.
//
//   created --start / start_windows_patch_patch (queued, runner's thread)--> running --> finished
class Patcher : public QObject
{
    Q_OBJECT

public:
    struct PatchStats
    {
        QString version;
        QMap<QString, int> stats;
    };

    Patcher(const QString &dataFolder, const QString &syncLocation, QObject *parent = nullptr);

    bool hasMainDatabase() const;
    bool needsRepatch();
    // Old backup folders (by path) that mm.db lacks under both name and path.
    QMap<QString, Old::Mountpoint> findMissingMountpoints();
    bool backupOldDatabase();

    // One period of the backup window: the day, the start and how long it lasts.
    static HScheduler::HSchedulerPeriod schedulePeriod(
        const QString &day, const QTime &start, const QTime &duration);
    // "Monday 22:00" style, for the log.
    static QString schedulePointText(int day, int hour, int minute);

    QString databaseFolder() const { return m_databaseFolder; }

public slots:
    void start();
    void start_windows_patch_patch();

signals:
    void progress(int mountpoint_done, int mountpoint_total, QString mountpoint_current);
    void finished(Patcher::PatchStats stats, Error err);

private:
    void stat(const QString &name, int amount);
    void finish(const Error &result);
    void removeOldCrashDumps();
    // Fails the run only when schedule.xml cannot be read; a failed save goes to *pending.
    Error saveSchedule(MountpointDatabase &folders, Error *pending);

    QString m_dataFolder;
    QString m_databaseFolder;
    QString m_scheduleFile;
    QString m_syncLocation;
    QElapsedTimer m_timer;
    QString m_version;
    QMap<QString, int> m_stats;
};

Q_DECLARE_METATYPE(Patcher::PatchStats)
