/*
 * Performs the full migration as one slot that runs from top to bottom: it reads main.db by SQL,
 * writes excludes, backup window and folders to mm.db, has the folder trees copied with sm.db at
 * hand, and then renames main.db. start() leaves through finish() at the first error that ends the
 * run. Counts gather in m_stats through stat() and travel with the finished() signal. A failed
 * save of the backup window does not end the run but waits in a pending error while the folders
 * are copied.
 */
#include "patcher.h"

#include "crash/reporter.h"
#include "filesystem.h"
#include "folders/mountpoint.h"
#include "folders/mountpointdatabase.h"
#include "hcsettings.h"
#include "logger.h"
#include "mountpointcopy.h"
#include "olddatabase.h"
#include "oldschedule.h"
#include "scan/hscheduler.h"
#include "scan/scandatabase.h"

#include <QFileInfo>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("Patcher"));
    return logger;
}

// These patterns are added to the migrated excludes whatever the old database held. They name the
// preview and thumbnail folders inside photo libraries.
const char *const FixedExcludes[] = {
    "*.iphotolibrary/Preview*",
    "*.iphotolibrary/Thumbnails*",
    "*/iPhoto Library/Previews*",
    "*/iPhoto Library/Thumbnails*",
    "*.aplibrary/Previews*",
    "*.aplibrary/Thumbnails*",
    "*.photoslibrary/Previews*",
    "*.photoslibrary/Thumbnails*",
    "*.photolibrary/Previews*",
    "*.photolibrary/Thumbnails*",
};

} // namespace

Patcher::Patcher(const QString &dataFolder, const QString &syncLocation, QObject *parent)
    : QObject(parent)
    , m_dataFolder(dataFolder)
    , m_databaseFolder(dataFolder + QStringLiteral("/db"))
    , m_scheduleFile(dataFolder + QStringLiteral("/schedule.xml"))
    , m_syncLocation(syncLocation)
{
    qRegisterMetaType<Patcher::PatchStats>("PatchStats");
    Error::registerMetaType();
}

bool Patcher::hasMainDatabase() const
{
    return QFileInfo(m_databaseFolder + QStringLiteral("/main.db")).isFile();
}

void Patcher::stat(const QString &name, int amount)
{
    // A key seen for the first time starts at 0, so two calls with "excludes.found" and 1 leave
    // "patch.stats.excludes.found" at 2.
    m_stats[QStringLiteral("patch.stats.") + name] += amount;
}

void Patcher::finish(const Error &result)
{
    if (result.code() != Error::NoError)
        log().warn(QStringLiteral("Error : %1").arg(result.message()));
    // The timer is not valid before a run has started it, and then the duration counts as 0. The
    // int holds about 24 days of milliseconds.
    stat(QStringLiteral("duration.ms"), m_timer.isValid() ? int(m_timer.elapsed()) : 0);
    emit finished(PatchStats { m_version, m_stats }, result);
}

QString Patcher::schedulePointText(int day, int hour, int minute)
{
    return QStringLiteral("%1 %2:%3")
        .arg(dayOfWeekName(day))
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'));
}

// The day name must be one that dayOfWeekFromName() knows, because a negative number would go into
// the period unchanged; saveSchedule() filters such names out first. Both times must be valid for
// the same reason, as hour() and minute() of an invalid QTime give -1.
HScheduler::HSchedulerPeriod Patcher::schedulePeriod(
    const QString &day, const QTime &start, const QTime &duration)
{
    const int number = dayOfWeekFromName(day);
    log().trace(QStringLiteral("s.day %1 >> %2").arg(day).arg(number));
    HScheduler::HSchedulerPeriod period;
    // The same -1 is the key under which saveSchedule() files the period.
    period.mountpoint = -1;
    period.start = HScheduler::HSchedulerTime { number, start.hour(), start.minute() };
    // A QTime cannot hold 24:00, so a duration of 00:00 stands for a whole day and the period ends
    // at the same time on the next day. Seconds are not looked at, so 00:00:30 counts as a whole
    // day too.
    if (duration.hour() == 0 && duration.minute() == 0) {
        period.end = period.start;
        // Days run from 1 to 7 and wrap: day 3 ends on 4, day 7 ends on 1.
        period.end.day = number % 7 + 1;
    } else {
        period.end = period.start.shifted(duration);
    }
    log().debug(QStringLiteral("Start %1 Stop %2")
                    .arg(schedulePointText(period.start.day, period.start.hour, period.start.minute),
                        schedulePointText(period.end.day, period.end.hour, period.end.minute)));
    return period;
}

// Sets main.db aside as main.db.old, replacing an earlier copy. A false result is only logged, and
// start() still reports its own result; after a success the applied flag that Patch sets keeps a
// main.db left in place from being migrated again.
bool Patcher::backupOldDatabase()
{
    const QString old = m_databaseFolder + QStringLiteral("/main.db.old");
    // The earlier copy has to go before the rename. If it cannot be deleted, the method gives up
    // with main.db still under its own name.
    while (QFileInfo::exists(old)) {
        if (!deletePath(old, true)) {
            log().warn(QStringLiteral("Unable to remove %1").arg(old));
            return false;
        }
    }
    const QString current = m_databaseFolder + QStringLiteral("/main.db");
    if (!renameFile(current, old)) {
        log().warn(QStringLiteral("Failed to move file from %1 to %2").arg(current, old));
        return false;
    }
    log().debug(QStringLiteral("Saved old database @ %1").arg(old));
    return true;
}

void Patcher::removeOldCrashDumps()
{
    // The older client's dumps lie in the log folder of the same data folder.
    Crashreporter::Reporter reporter(
        nullptr, QStringLiteral("username"), m_dataFolder, QStringLiteral("Patcher-user-agent"));
    const Crashreporter::FullReport report = reporter.load_cache(15);
    for (const Crashreporter::CacheItem &item : report.items) {
        // Items of another kind in the report stay on disk. A dump that cannot be deleted costs a
        // warning and never fails the migration.
        if (item.kind != Crashreporter::CrashDump)
            continue;
        if (deletePath(item.path, true))
            log().trace(QStringLiteral("Removed old crash %1").arg(item.path));
        else
            log().warn(QStringLiteral("Failed to remove old crash %1").arg(item.path));
    }
}

Error Patcher::saveSchedule(MountpointDatabase &folders, Error *pending)
{
    Old::Schedule schedule;
    const Error parsed = schedule.parse(m_scheduleFile);
    if (parsed.code() == Error::DoesNotExist) {
        // An older client that never had a backup window: nothing to carry over.
        log().info(QStringLiteral("[5/6] No schedule to patch"));
        return Error();
    }
    // Only a file that exists but cannot be opened gets here. Malformed XML is not reported as an
    // error by parse(); it can show up further down as an invalid time.
    if (parsed.code() != Error::NoError)
        return parsed;
    const QSettings settings(HCSettings::instance()->filePath(), QSettings::IniFormat);
    // The times count only while this switch is on. With it off or absent the method returns
    // before saveSchedules(), so the schedules in mm.db are not touched.
    if (!settings.value(QStringLiteral("ScheduledBackup/useScheduledBackup"), false).toBool())
        return Error();
    QMultiMap<int, HScheduler::HSchedulerPeriod> periods;
    // Both times are needed to build a period. Without them the map stays empty, yet it still goes
    // to saveSchedules() below.
    if (!schedule.start.isValid() || !schedule.maxDuration.isValid()) {
        log().warn(QStringLiteral("Unusable backup window, not patched: %1").arg(schedule.describe()));
    } else {
        for (const QString &day : qAsConst(schedule.days)) {
            // One unknown name does not spoil the rest: "Monday,Foo" still gives the period for
            // Monday.
            if (dayOfWeekFromName(day) < 0) {
                log().warn(QStringLiteral("Not a day of the week: '%1', left out").arg(day));
                continue;
            }
            log().info(QStringLiteral("Adding schedule %1 %2").arg(day).arg(schedule.maxDuration.hour()));
            // All periods share the key -1, which is why a QMultiMap is used: "Monday,Friday" puts
            // two entries under it.
            periods.insert(-1, schedulePeriod(day, schedule.start, schedule.maxDuration));
            stat(QStringLiteral("schedules.found"), 1);
        }
    }
    const Error err = folders.saveSchedules(periods);
    // The error is handed over through *pending and not returned, because start() ends the run on
    // a returned error and the backup folders would then not be copied.
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Unable to parse and patch schedule %1").arg(err.message()));
        *pending = err;
        return Error();
    }
    log().info(QStringLiteral("[5/6] Patched 1 schedule OK - %1").arg(schedule.describe()));
    return Error();
}

void Patcher::start()
{
    // Started before anything can fail, so that a failed run reports its duration too.
    m_timer.start();
    Error result;
    {
        Old::OldDatabase oldFile(
            m_databaseFolder + QStringLiteral("/main.db"), QStringLiteral("client_patcher"));
        if (!oldFile.open()) {
            finish(Error(Error::NotOpen, QStringLiteral("Could not open the main database")));
            return;
        }
        const QSqlDatabase old = oldFile.database();
        log().info(QStringLiteral("[1/6] Old database OK"));
        // Placed after the successful open, so the dumps stay when there is no readable old
        // database.
        removeOldCrashDumps();

        QSqlQuery version(old);
        if (!version.exec(QStringLiteral("SELECT hcc_major,hcc_minor,hcc_hotfix,hcc_build FROM hct_version "
                                         "ORDER BY hcc_id DESC LIMIT 1"))) {
            finish(Error(Error::DatabaseError,
                QStringLiteral("Unable to get version information from database : %1")
                    .arg(version.lastError().text())));
            return;
        }
        if (version.next())
            m_version = QStringLiteral("%1.%2.%3.%4")
                            .arg(version.value(0).toInt())
                            .arg(version.value(1).toInt())
                            .arg(version.value(2).toInt())
                            .arg(version.value(3).toInt());

        QSqlQuery list(old);
        if (!list.exec(QStringLiteral("SELECT * FROM hct_mpl"))) {
            finish(Error(Error::DatabaseError,
                QStringLiteral("Could not select list of mountpoints : %1").arg(list.lastError().text())));
            return;
        }
        QList<Old::Mountpoint> mountpoints;
        while (list.next()) {
            mountpoints.append(Old::Mountpoint::fromPositions(list.record()));
            stat(QStringLiteral("mountpoint.found"), 1);
        }
        // The query has no ORDER BY, so this sort fixes the order in which the folders are copied.
        // Rows with equal ids keep the order the query gave them.
        std::stable_sort(mountpoints.begin(), mountpoints.end(),
            [](const Old::Mountpoint &a, const Old::Mountpoint &b) { return a.id < b.id; });
        log().info(QStringLiteral("[2/6] Listed %1 mounts OK").arg(mountpoints.size()));

        MountpointDatabase folders(m_databaseFolder + QStringLiteral("/mm.db"));
        const Error opened = folders.open();
        if (opened.code() != Error::NoError) {
            finish(opened);
            return;
        }
        Scan::Database scan(m_databaseFolder + QStringLiteral("/sm.db"), [] { return false; });
        if (!scan.initialize()) {
            finish(Error(Error::DatabaseError, QStringLiteral("Unable to initialize scan db")));
            return;
        }
        log().info(QStringLiteral("[3/6] New databases OK"));

        QSqlQuery excludeRows(old);
        if (!excludeRows.prepare(QStringLiteral("SELECT * FROM hct_excludes")) || !excludeRows.exec()) {
            finish(Error(Error::DatabaseError, QStringLiteral("Unable to get excludes from old database")));
            return;
        }
        QMultiMap<int, QString> excludes;
        int oldRows = 0;
        while (excludeRows.next()) {
            const Old::Exclude exclude(excludeRows.record());
            ++oldRows;
            stat(QStringLiteral("excludes.found"), 1);
            // Inactive rows count as found but are not carried over, so "excludes.found" can be
            // higher than "excludes.valid".
            if (exclude.active) {
                excludes.insert(-1, exclude.pattern);
                stat(QStringLiteral("excludes.valid"), 1);
            }
        }
        for (const char *pattern : FixedExcludes)
            excludes.insert(-1, QString::fromLatin1(pattern));
        // The list is never empty here, since the fixed patterns are in it even when the old table
        // has no rows.
        const Error savedExcludes = folders.saveExcludes(excludes);
        if (savedExcludes.code() != Error::NoError) {
            finish(Error(Error::DatabaseError, savedExcludes.message()));
            return;
        }
        // The first number includes the ten fixed patterns and the second counts all old rows:
        // five old rows, three of them active, are logged as [13/5].
        log().info(QStringLiteral("[4/6] Patched excludes %1 OK")
                       .arg(QStringLiteral("[%1/%2]").arg(excludes.size()).arg(oldRows)));

        Error pending;
        const Error scheduleError = saveSchedule(folders, &pending);
        if (scheduleError.code() != Error::NoError) {
            finish(scheduleError);
            return;
        }

        // The test for the location keeps a run that follows a failed one from adding the sync
        // folder a second time.
        if (!m_syncLocation.isEmpty() && !folders.contains(m_syncLocation)) {
            ::Mountpoint sync(QStringLiteral("Sync"), m_syncLocation, ::Mountpoint::SyncFolder);
            sync.device = QStringLiteral("Harvo");
            sync.setStatus(::Mountpoint::Ready);
            const Error added = folders.add(sync);
            if (added.code() != Error::NoError) {
                finish(added);
                return;
            }
            pending = Error();
        }
        // An old database without backup folders is still a complete migration: excludes and
        // backup window are already stored, so main.db is set aside as after a full run.
        if (mountpoints.isEmpty()) {
            log().info(QStringLiteral("[6/6] No mountpoints to patch. Exiting"));
            scan.invalidate();
            (void)folders.close(); // always no error
            backupOldDatabase();
            finish(Error());
            return;
        }
        log().info(QStringLiteral("Patching %1 mountpoints").arg(mountpoints.size()));
        // One map and one copier serve all folders of this run, whereas the re-patch makes a new
        // pair for each folder.
        QHash<int, int> idMap;
        Old::MountpointCopy copier(Old::MountpointCopy::FullMigration, old, folders, scan, idMap,
            [this](const QString &name, int amount) { stat(name, amount); });
        int copied = 0;
        for (const Old::Mountpoint &mp : qAsConst(mountpoints)) {
            Error err;
            const Old::MountpointCopy::Outcome outcome = copier.copy(mp, &err);
            // Returning here passes by backupOldDatabase(), so main.db keeps its name and the next
            // start can migrate again.
            if (outcome == Old::MountpointCopy::Failed) {
                finish(err);
                return;
            }
            if (outcome == Old::MountpointCopy::Skipped)
                continue;
            ++copied;
            pending = Error();
            // Skipped folders stay in the total but not in the count: with four folders and one
            // skipped, the last signal says 3 of 4.
            emit progress(copied, mountpoints.size(), mp.parentPath());
            log().info(QStringLiteral("[6/6] Patched %1/%2 mounts OK").arg(copied).arg(mountpoints.size()));
            stat(QStringLiteral("mountpoint.patched"), 1);
        }
        scan.invalidate();
        (void)folders.close(); // always no error
        // The value is carried out of the block because pending ends with it.
        result = pending;
    }
    // The block above has ended, so the objects for the old and new databases are destroyed before
    // main.db gets its new name.
    backupOldDatabase();
    finish(result);
}
