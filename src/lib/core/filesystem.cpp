#include "filesystem.h"

#include "diskspace.h"
#include "fileattributes.h"
#include "logger.h"
#include "mounts.h"
#include "pathforms.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <sys/stat.h>

#include <atomic>

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("FS"));

// White space in front of a backslash separator, which Windows drops from
// folder names; Linux paths have no backslash separators.
QString collapseBlankBeforeBackslash(const QString &path)
{
    static const QRegularExpression pattern(QStringLiteral("\\s{1,}\\\\"));
    QString out = path;
    return out.replace(pattern, QStringLiteral(" \\"));
}

bool linkStat(const QString &path, struct stat *info)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

QMutex syncRootMutex;
QString syncRoot;

bool exists(const QString &path)
{
    struct stat info = {};
    return linkStat(path, &info);
}

} // namespace

QString extendedPath(const QString &path)
{
    return platform::longPathForm(path);
}

QString longPathName(const QString &path)
{
    return platform::expandedShortPath(path);
}

QString shortPathName(const QString &path)
{
    return platform::shortPathForm(path);
}

QString driveRoot(const QString &path)
{
    static const QRegularExpression drive(
        QStringLiteral("^[A-Z]{1}:"), QRegularExpression::CaseInsensitiveOption);
    if (drive.match(path.left(2)).hasMatch())
        return path.left(3);
    // The root of the volume the path lies on, "/" when none is known.
    const QString mountPoint = path.isEmpty() ? QString() : platform::mountForPath(path).mountPoint;
    return mountPoint.isEmpty() ? QStringLiteral("/") : mountPoint;
}

void setSyncRootPath(const QString &path)
{
    QMutexLocker lock(&syncRootMutex);
    syncRoot = path;
}

QString syncRootPath()
{
    QMutexLocker lock(&syncRootMutex);
    return syncRoot;
}

QString sharedFolderIconPath(const QString &folder)
{
    return QDir::toNativeSeparators(folder + QStringLiteral("/iconshared.ico"));
}

QString mountpointTypeName(int type)
{
    switch (type) {
    case MountpointLocal:
        return QStringLiteral("Local");
    case MountpointExternal:
        return QStringLiteral("External");
    case MountpointRemote:
        return QStringLiteral("Remote");
    default:
        return QStringLiteral("Invalid");
    }
}

int mountpointTypeFromName(const QString &name)
{
    for (int type = MountpointLocal; type <= MountpointRemote; ++type) {
        if (name == mountpointTypeName(type))
            return type;
    }
    return MountpointInvalid;
}

int mountpointTypeForPath(const QString &path)
{
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\")))
        return MountpointRemote;
    if (!path.isEmpty() && platform::driveKind(path) == platform::DriveKind::Remote)
        return MountpointRemote;
    return MountpointLocal;
}

namespace {
std::atomic<PathExistsHook> g_pathExistsHook { nullptr };
}

void setPathExistsHookForTests(PathExistsHook hook)
{
    g_pathExistsHook.store(hook);
}

bool pathExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (const PathExistsHook hook = g_pathExistsHook.load())
        return hook(path);
    const QString extended = extendedPath(path);
    if (exists(extended))
        return true;
    // Called for nearly every path: the retries only where they can differ.
    if (!path.contains(QLatin1Char('\\')))
        return false;
    const QString collapsed = collapseBlankBeforeBackslash(extended);
    if (collapsed != extended && exists(collapsed))
        return true;
    const QString plainCollapsed = collapseBlankBeforeBackslash(path);
    return plainCollapsed != path && exists(plainCollapsed);
}

bool existsInAnyNormalForm(const QString &path)
{
    if (pathExists(path))
        return true;
    const QString decomposed = path.normalized(QString::NormalizationForm_D);
    if (decomposed != path && pathExists(decomposed))
        return true;
    const QString composed = path.normalized(QString::NormalizationForm_C);
    return composed != path && pathExists(composed);
}

bool isDirectory(const QString &path)
{
    struct stat info = {};
    if (!linkStat(extendedPath(path), &info))
        return false;
    if (S_ISDIR(info.st_mode))
        return true;
    return QFileInfo(path).isDir();
}

bool hasDirectoryAttribute(const QString &path)
{
    // Without trailing slashes, which would resolve a link to a folder.
    QString name = path;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    struct stat info = {};
    return linkStat(extendedPath(name), &info) && S_ISDIR(info.st_mode);
}

bool isHidden(const QString &path)
{
    // Unreadable paths count as hidden so that scans leave them alone.
    if (!exists(path))
        return true;
    return platform::isHiddenName(path);
}

bool isSystemFile(const QString &path)
{
    return exists(path) && platform::isSystemFile(path);
}

bool setHiddenAttribute(const QString &path)
{
    if (isHidden(path))
        return true;
    // Hiding means a leading dot here, which would rename the path.
    log.debug(QStringLiteral("Unable to set hidden attribute for %1").arg(path));
    return false;
}

QString fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

qint64 fileSize(const QFileInfo &info)
{
    const QString path = info.absoluteFilePath();
    struct stat data = {};
    // stat, not the cached file information: the size as it is now, and the
    // target's size for a symbolic link.
    if (::stat(QFile::encodeName(extendedPath(path)).constData(), &data) == 0)
        return data.st_size;
    if (!pathExists(path)) {
        const QByteArray decomposed = QFile::encodeName(path.normalized(QString::NormalizationForm_D));
        if (::stat(decomposed.constData(), &data) == 0)
            return data.st_size;
    }
    return QFileInfo(path).size();
}

qint64 freeDiskSpace(const QString &path)
{
    if (path.isEmpty())
        return -1;
    // The nearest existing folder: a fixed cut of the path would name another
    // volume wherever one is mounted deeper, and a target folder may not be
    // made yet.
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // A missing top folder names no volume, as a drive letter that is not
    // there: the answer is "unknown", not the free space of "/".
    const int second = folder.indexOf(QLatin1Char('/'), 1);
    const QString top = second < 0 ? folder : folder.left(second);
    if (!QFileInfo(top).isDir()) {
        log.debug(QStringLiteral("Error GetDiskFreeSpaceEx for %1").arg(path));
        return -1;
    }
    while (!QFileInfo(folder).isDir()) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            folder = QStringLiteral("/");
            break;
        }
        folder.truncate(slash);
    }
    const qint64 bytes = platform::freeBytes(folder);
    if (bytes < 0)
        log.debug(QStringLiteral("Error GetDiskFreeSpaceEx for %1").arg(folder));
    return bytes;
}

bool makePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (QDir().mkpath(path))
        return true;
    const QString extended = extendedPath(path);
    return extended != path && QDir().mkpath(extended);
}

bool isFolderEmpty(const QString &path)
{
    if (path.isEmpty())
        return true;
    // Every entry counts, links and unreadable ones too: callers remove
    // folders they find empty.
    QDir dir(path);
    if (!dir.exists())
        return true;
    if (!dir.isReadable())
        return false;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort)
        .isEmpty();
}

QStringList listDirectory(const QString &path)
{
    if (path.isEmpty())
        return {};
    return QDir(extendedPath(path))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}
