/*
 * Reads, writes and clears the marker file and icon that tell a local folder is shared. The path
 * of the marker and its format come from SharedFolder, while the disk and shell calls come from
 * the platform helpers. The functions keep no state between calls, so each answer reflects the
 * disk at that moment. Failures are logged here and handed back as false or an invalid record.
 */
#include "shares/sharedfoldermarkers.h"

#include "filesystem.h"
#include "localcopy/folderdecoration.h"
#include "logger.h"
#include "shellhelpers.h"
#include "wholefile.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("SFM"));
} // namespace

// Cuts the program's name off its path without leaving a slash: "C:/app/prog.exe" gives "C:/app".
// Needs the QCoreApplication object to exist, since Qt takes the path from it.
QString sharedFolderIconFile()
{
    const QString executable = QCoreApplication::applicationFilePath();
    return sharedFolderIconPath(executable.left(executable.lastIndexOf(QLatin1Char('/'))));
}

QString shellFolderPath(const QString &folder)
{
    QString path = folder;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

// Tells only that the marker exists. One with unreadable content counts too, so a caller that
// needs the record still has to check isValid().
bool hasSharedFolderDotfile(const QString &folder)
{
    return pathExists(SharedFolder::markerPath(folder));
}

// A folder without a marker gives an invalid record silently; the error is logged only when a
// marker is there but can't be read.
SharedFolder readSharedFolderDotfile(const QString &folder)
{
    const SharedFolder share = SharedFolder::fromMarkerFile(folder);
    if (!share.isValid() && hasSharedFolderDotfile(folder))
        log.error(QStringLiteral("Unable to open file to updateSharedFolderFileState"));
    return share;
}

QPair<bool, QString> readDotfileLocalPath(const QString &folder)
{
    if (!hasSharedFolderDotfile(folder))
        return qMakePair(false, QString());
    const SharedFolder share = SharedFolder::fromMarkerFile(folder);
    if (!share.isValid()) {
        log.error(QStringLiteral("Could not open dotfile for 'blockedByMove' check %1").arg(folder));
        return qMakePair(false, QString());
    }
    return qMakePair(true, share.localPath());
}

// Climbs one folder per round: "/a/b/" is tried as "/a/b", then "/a", and ends at the empty
// string, so "/" itself is not tried. folder may be null and is left untouched when nothing is
// found.
bool findDotfileAbove(const QString &given, QString *folder)
{
    QString path = given;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    while (!path.isEmpty()) {
        if (hasSharedFolderDotfile(path)) {
            if (folder)
                *folder = path;
            return true;
        }
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash < 0 ? QString() : path.left(slash);
    }
    return false;
}

bool writeSharedFolderDotfile(const QString &folder, const SharedFolder &share)
{
    // Written beside the marker and renamed over it: a full disk or a crash
    // leaves the old marker or none, never the tail of an older record.
    const QString path = SharedFolder::markerPath(folder);
    QString error;
    if (!platform::writeWholeFile(path, share.toByteArray(), &error)) {
        log.error(QStringLiteral("Unable to write dotfile to %1").arg(path));
        log.error(QStringLiteral("The marker stays as it was: %1").arg(error));
        return false;
    }
    return true;
}

// The marker goes first; if it can't be removed, the icon is left alone and the folder still reads
// as shared.
bool clearDotfileAndIcon(const QString &given)
{
    const QString folder = QFileInfo(given).absoluteFilePath();
    const QString marker = SharedFolder::markerPath(folder);
    // The second look at the path lets a marker that something else removed in between count as
    // cleared.
    if (pathExists(marker) && !QFile::remove(marker) && pathExists(marker)) {
        log.error(QStringLiteral("Unable to clear shared folder dotfile %1").arg(folder));
        return false;
    }
    if (pathExists(folder + QStringLiteral("/desktop.ini"))) {
        if (unsetFolderIcon(folder))
            return true;
        log.error(QStringLiteral("Unable to clear shared folder icon file %1").arg(folder));
        return false;
    }
    // The shell keeps the icon in the folder's settings rather than a file here.
    const QString shellFolder = shellFolderPath(folder);
    if (platform::folderHasCustomIcon(shellFolder)
        && !platform::setFolderIcon(shellFolder, sharedFolderIconFile())) {
        log.error(QStringLiteral("Unable to clear shared folder icon file %1").arg(folder));
        return false;
    }
    return true;
}

} // namespace HSync
