/*
 * Handles leftover files at program start: it reads the time out of crash-dump names and deletes
 * database files and oversized logs, where a failed deletion is logged and start-up goes on.
 */
#include "setup/startuphelpers.h"

#include "filesystem.h"
#include "logger.h"
#include "sizeutils.h"
#include "textutils.h"

#include <QFileInfo>
#include <QStringList>

namespace hauth {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("HC"));
    return l;
}

} // namespace

qint64 minidump_time(const QString &fileName)
{
    // The text before the first underscore must end in "minidump", and the number is taken after
    // the last one: "appminidump_1700.dmp" gives 1700, while "app_minidump_1700.dmp" gives 0.
    const QStringList parts = fileName.split(QLatin1Char('_'));
    if (parts.size() < 2 || !parts.first().endsWith(QLatin1String("minidump")))
        return 0;
    bool ok = false;
    const qint64 t = parts.last().split(QLatin1Char('.')).first().toLongLong(&ok, 10);
    return ok ? t : 0;
}

void reset_database_file(const QString &folder, const QString &fileName)
{
    const QString path = folder + QLatin1Char('/') + fileName;
    // A missing file is no failure, so a first start logs nothing.
    if (pathExists(path) && !deletePath(path, true))
        log().warn(QStringLiteral("Unable to reset database file %1").arg(path));
}

void trim_program_data_log(const QString &fileName, qint64 limit)
{
    const QString root = getEnvironmentVariable(QStringLiteral("PROGRAMDATA"));
    if (root.isEmpty())
        return;
    const QString path = root + QStringLiteral("/Harvo/") + fileName;
    if (!pathExists(path))
        return;
    // A log of exactly limit bytes stays.
    const qint64 size = fileSize(QFileInfo(path));
    // Housekeeping frees the space: deleted directly, not moved to the trash.
    if (size > limit && !deletePath(path, true))
        log().warn(
            QStringLiteral("Unable to clear programdata logfile: %1 @ %2").arg(path, formatBytes(size)));
}

} // namespace hauth
