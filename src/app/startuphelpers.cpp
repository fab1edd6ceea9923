/*
 * Trims what piles up between runs: crash dumps are cut back to a byte budget, an oversized helper
 * log is deleted whole, and a database file is removed if present. The functions share no state
 * and need no order among themselves. A deletion that fails is logged and the caller goes on with
 * the file still in place.
 */
#include "startuphelpers.h"

#include "filesystem.h"
#include "logger.h"
#include "sizeutils.h"
#include "vss/vssprotocol.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

// Housekeeping frees space: these files never go to the trash.
bool removeFile(const QString &path)
{
    return deletePath(path, true);
}

} // namespace

qint64 minidump_time(const QString &fileName)
{
    // minidump_1700000000.dmp splits into minidump and 1700000000.dmp, and the part before the
    // first dot gives 1700000000. A stamp that is no number ends as 0.
    const QStringList parts = fileName.split(QLatin1Char('_'));
    if (parts.size() < 2 || !parts.first().endsWith(QLatin1String("minidump")))
        return 0;
    bool ok = false;
    const qint64 value = parts.last().split(QLatin1Char('.')).first().toLongLong(&ok);
    return ok ? value : 0;
}

int prune_crash_dumps(const QString &folder, qint64 limit)
{
    QFileInfoList dumps = QDir(folder).entryInfoList(
        { QStringLiteral("minidump_*.dmp") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    // Newest first. Names without a readable stamp count as 0 and come last, so they are the first
    // to go.
    std::stable_sort(dumps.begin(), dumps.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return minidump_time(a.fileName()) > minidump_time(b.fileName());
    });
    qint64 total = 0;
    int deleted = 0;
    bool full = false;
    for (const QFileInfo &dump : dumps) {
        // A deleted dump still counts: with a limit of 100 and sizes 60, 50 and 10, the first
        // stays at 60, the second goes at 110 and the third at 120.
        total += dump.size();
        if (!full && total <= limit)
            continue;
        full = true;
        if (removeFile(dump.filePath()))
            ++deleted;
        else
            qDebug() << "Unable to remove crashdump" << dump.filePath() << dump.size();
    }
    return deleted;
}

void reset_database_file(const QString &folder, const QString &fileName)
{
    const QString path = folder + QLatin1Char('/') + fileName;
    if (pathExists(path) && !removeFile(path))
        log().warn(QStringLiteral("Unable to reset database file %1").arg(path));
}

void trim_program_data_log(const QString &fileName, qint64 limit)
{
    const QString shared = qEnvironmentVariable("PROGRAMDATA");
    if (!shared.isEmpty())
        trim_helper_log(shared + QStringLiteral("/Harvo/") + fileName, limit);
}

void trim_helper_log(const QString &path, qint64 limit)
{
    const QFileInfo info(path);
    // A log of exactly limit bytes stays.
    if (!info.exists() || info.size() <= limit)
        return;
    if (!removeFile(path))
        log().warn(QStringLiteral("Unable to clear programdata logfile: %1 @ %2")
                       .arg(path, formatBytes(info.size())));
}

void trim_vss_service_log()
{
    trim_helper_log(HVss::protocol::serviceLogPath(), MaxVssServiceLogBytes);
}
