// What load_cache finds in the data folder.
#include "reporter.h"

#include "filesystem.h"
#include "vss/vssprotocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

namespace Crashreporter {

namespace {

// Plain files only: a link in the log folder would send whatever it points at.
QStringList plainFiles(const QString &folder, const std::function<bool(const QString &)> &wanted)
{
    QStringList paths;
    // Hidden files are taken too. The list is not sorted, so callers get the entries in whatever
    // order the file system gives them.
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (wanted(entry.fileName()))
            paths.append(entry.absoluteFilePath());
    }
    return paths;
}

// The machine-wide program data folder of the helper programs; empty when
// this system configures none.
QString programDataFolder()
{
    QString folder = qEnvironmentVariable("ALLUSERSPROFILE");
    if (folder.isEmpty())
        folder = qEnvironmentVariable("PROGRAMDATA");
    return folder;
}

} // namespace

QStringList Reporter::list_crash_dumps(const QString &logFolder)
{
    if (!pathExists(logFolder))
        return {};
    return plainFiles(logFolder, [](const QString &name) {
        // The marker may stand anywhere in the name but .dmp must end it: x_minidump_1.dmp is
        // taken, minidump_1.dmp.tmp is not.
        return name.contains(QLatin1String("minidump_")) && name.endsWith(QLatin1String(".dmp"));
    });
}

QStringList Reporter::list_databases(const QString &folder)
{
    if (!pathExists(folder)) {
        qDebug() << "database file location does not exist" << folder;
        return {};
    }
    return plainFiles(folder, [](const QString &name) { return name.endsWith(QLatin1String(".db")); });
}

QStringList Reporter::list_logs(const QString &logFolder)
{
    if (!pathExists(logFolder))
        return {};
    // One digit from 1 to 9 after .log: sync.log.3 matches, sync.log.0 and sync.log.10 do not.
    // Static, so the pattern is built once.
    static const QRegularExpression rolled(QStringLiteral("^.*\\.log\\.[1-9]$"));
    return plainFiles(logFolder, [](const QString &name) {
        return rolled.match(name).hasMatch() || name.endsWith(QLatin1String(".log"));
    });
}

QStringList Reporter::shared_logs()
{
    QStringList paths;
    const QString vss = HVss::protocol::serviceLogPath();
    if (pathExists(vss))
        paths.append(vss);
    const QString shared = programDataFolder();
    // With an empty folder the path would begin at the root of the drive, so it is not tried.
    if (!shared.isEmpty()) {
        const QString extension = QStringLiteral("%1/Harvo/DEzozuZir.log").arg(shared);
        if (pathExists(extension))
            paths.append(extension);
    }
    return paths;
}

CacheItem Reporter::makeItem(int kind, const QString &path) const
{
    const QFileInfo info(path);
    CacheItem item;
    item.kind = kind;
    item.path = path;
    // The version of the file: a row of the cache then stands for exactly
    // this content, whichever reporter sent it.
    const QDateTime modified = info.lastModified();
    // A file that went away after it was listed gets time 0 and size 0 but still counts as a valid
    // item.
    item.time = modified.isValid() ? uint(modified.toSecsSinceEpoch()) : 0;
    item.valid = true;
    item.size = info.exists() ? info.size() : 0;
    return item;
}

// Decides which collected files go into the report. A file without a row is new and goes in as it
// is. One with a row goes in again only while it is not known and its attempts are at most
// MaxAttempts: a row at exactly MaxAttempts still passes, one above it is dropped. Rows that match
// no collected file do not appear in the result.
QList<CacheItem> Reporter::merge_with_cache(const QList<CacheItem> &collected, const QList<CacheItem> &rows)
{
    QList<CacheItem> merged;
    for (const CacheItem &item : collected) {
        const int row = rows.indexOf(item);
        if (row < 0) {
            merged.append(item);
            continue;
        }
        const CacheItem &known = rows.at(row);
        if (!known.known && known.attempts <= MaxAttempts) {
            // The row is taken rather than the new item, so its attempt count carries on; the copy
            // path and checksum of the earlier try are cleared.
            CacheItem again = known;
            again.copyPath.clear();
            again.checksum.clear();
            merged.append(again);
        }
    }
    return merged;
}

// kinds is a set of flags, and SharedLogs has an effect only together with LogFile. A cache error
// returns before the session data is collected.
FullReport Reporter::load_cache(int kinds)
{
    FullReport report;
    QList<CacheItem> items;
    const QString logFolder = m_dataFolder + QStringLiteral("/log");
    if (kinds & CrashDump) {
        for (const QString &path : list_crash_dumps(logFolder))
            items.append(makeItem(CrashDump, path));
    }
    if (kinds & Database) {
        // The listing does not go into subfolders, so the db folder needs a call of its own.
        QStringList paths = list_databases(m_dataFolder + QStringLiteral("/db"));
        paths += list_databases(m_dataFolder);
        for (const QString &path : qAsConst(paths)) {
            if (!path.endsWith(QLatin1String("c.db")))
                items.append(makeItem(Database, path));
        }
    }
    if (kinds & LogFile) {
        QStringList paths = list_logs(logFolder);
        if (kinds & SharedLogs)
            paths += shared_logs();
        for (const QString &path : qAsConst(paths))
            items.append(makeItem(LogFile, path));
    }
    // With nothing collected the cache is not opened and the report carries the session data only.
    if (!items.isEmpty()) {
        Error err = m_cache.open();
        if (err.code() != Error::NoError) {
            qDebug() << "unable to open cache" << err.message();
            report.error = err;
            return report;
        }
        const QList<CacheItem> rows = m_cache.all(&err);
        if (err.code() != Error::NoError) {
            qDebug() << "unable to get cache list" << err.message();
            report.error = err;
            return report;
        }
        report.items = merge_with_cache(items, rows);
    }
    // A program file that cannot be read shows up in session.error, not in report.error.
    report.session = SessionData::collect(QCoreApplication::applicationVersion());
    return report;
}

} // namespace Crashreporter
