#include "filesystem.h"

#include "logger.h"
#include "mounts.h"
#include "trash.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("FS"));

bool cRemove(const QString &path)
{
    return ::remove(QFile::encodeName(path).constData()) == 0;
}

// "link/" would name the folder a link points to, and its entries with it.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool refused(const QString &path)
{
    // An empty path would mean the working folder.
    return path.isEmpty() || path == QLatin1String("/");
}

// A folder without its write bit keeps its entries; lift it as Windows
// lifts the read-only mark before a delete.
bool makeParentWritable(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    const QFile::Permissions permissions = QFile::permissions(parent);
    if (permissions & QFile::WriteOwner)
        return false;
    if (!QFile::setPermissions(parent, permissions | QFile::WriteOwner | QFile::WriteUser)) {
        log.debug(QStringLiteral("Unable to set normal file attributes for %1 %2").arg(parent).arg(errno));
        return false;
    }
    return true;
}

} // namespace

bool deleteFileOrFolder(const QString &given)
{
    const QString path = withoutTrailingSlash(given);
    if (refused(path))
        return false;
    const QByteArray name = QFile::encodeName(path);
    const int result = hasDirectoryAttribute(path) ? ::rmdir(name.constData()) : ::unlink(name.constData());
    return result == 0 || cRemove(path);
}

bool removeTree(const QString &given)
{
    const QString path = withoutTrailingSlash(given);
    if (refused(path))
        return false;
    if (!pathExists(path))
        return true;
    if (deleteFileOrFolder(path))
        return true;
    int error = errno;
    if (hasDirectoryAttribute(path)) {
        if (platform::isMountPoint(path)) {
            // Another volume is mounted here: its files are not this tree's.
            log.debug(QStringLiteral("REM refusing to empty the mount point %1").arg(path));
            return false;
        }
        // A real folder, never the target of a link.
        const QStringList names = listDirectory(path);
        for (const QString &name : names) {
            const QString child = path + QLatin1Char('/') + name;
            if (!removeTree(child)) {
                log.debug(QStringLiteral("REM Unable to recursivly delete %1 %2").arg(errno).arg(child));
                return false;
            }
        }
        // Once, not by recursion: a folder that stays would recurse forever.
        if (deleteFileOrFolder(path))
            return true;
        error = errno;
        if ((error == EACCES || error == EPERM) && makeParentWritable(path) && deleteFileOrFolder(path))
            return true;
        log.debug(QStringLiteral("REM :( %1").arg(path));
        return false;
    }
    if ((error == EACCES || error == EPERM) && makeParentWritable(path) && deleteFileOrFolder(path))
        return true;
    log.debug(QStringLiteral("Error delete %1 %2").arg(error).arg(path));
    log.debug(QStringLiteral("REM :( %1").arg(path));
    return false;
}

bool deletePath(const QString &given, bool direct)
{
    const QString path = withoutTrailingSlash(given);
    if (refused(path)) {
        log.debug(QStringLiteral("Refusing to delete \"%1\"").arg(path));
        return false;
    }
    if (path.size() >= 260 && cRemove(extendedPath(path))) {
        log.debug(QStringLiteral("::removed() ok len[%1] path[%2]").arg(path.size()).arg(extendedPath(path)));
        return true;
    }
    if (direct || path.endsWith(QLatin1Char(' '))) {
        if (direct && cRemove(path))
            return true;
        if (removeTree(path))
            return true;
        return cRemove(path);
    }
    if (pathExists(path) && !platform::moveToTrash(path)) {
        // A volume without a usable trash (another disk, a network mount):
        // deleted for good, as a drive without a Recycle Bin does. Callers
        // rely on the path being gone.
        log.debug(QStringLiteral("Unable to move %1 to the trash, deleting it").arg(path));
        if (!removeTree(path))
            cRemove(path);
    }
    return !pathExists(path);
}
