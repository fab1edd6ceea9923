#include "filesystem.h"

#include "filecopy.h"
#include "filerename.h"
#include "filetimes.h"
#include "logger.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("FS"));

QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? (slash == 0 ? QStringLiteral("/") : QString()) : path.left(slash);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool copyFile(const QString &source, const QString &target)
{
    if (source.isEmpty() || target.isEmpty())
        return false;
    // Regular files only: reading a pipe or a device could block for good.
    if (!QFileInfo(source).isFile()) {
        log.debug(QStringLiteral("unable to open %1").arg(source));
        return false;
    }
    if (QFile::copy(source, target))
        return true;

    const QString folder = folderOf(target);
    if (!folder.isEmpty() && !pathExists(folder) && !makePath(folder)) {
        log.debug(QStringLiteral("unable to mkpath %1 %2").arg(folder, errorText(errno)));
        return false;
    }
    const platform::CopyResult result = platform::copyFileContents(source, target, 4096);
    if (!result.ok)
        log.debug(result.message);
    return result.ok;
}

bool moveFile(const QString &source, const QString &target)
{
    if (source == target)
        return true;
    if (source.isEmpty() || target.isEmpty())
        return false;
    // Replaces an existing target, as the system move call does.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    const int error = errno;
    if (!QFileInfo(source).isFile()) {
        log.debug(QStringLiteral("Could not open source file for move %1: %2").arg(source, errorText(error)));
        return false;
    }
    // The copy is verified before the source goes; a failed copy keeps it.
    const platform::CopyResult result = platform::moveAcrossDevices(source, target);
    if (!result.ok)
        log.debug(QStringLiteral("move of %1 failed: %2").arg(source, result.message));
    return result.ok;
}

bool renameFile(const QString &from, const QString &to)
{
    if (from == to)
        return true;
    const int error = platform::renameNoReplace(from, to);
    if (error != 0)
        log.debug(QStringLiteral("Unable to rename %1 to %2: %3").arg(from, to, errorText(error)));
    return error == 0;
}

bool renameFileOrFolder(const QString &from, const QString &to)
{
    // Folders and files take the same exclusive rename here.
    return renameFile(from, to);
}

bool openWithNormalizedName(QFile &file, QIODevice::OpenMode mode)
{
    if (file.open(mode))
        return true;
    const QString name = file.fileName();
    if (name.isEmpty())
        return false;
    for (const auto form : { QString::NormalizationForm_D, QString::NormalizationForm_C }) {
        const QString normalized = name.normalized(form);
        // Only a name that is there: a write-mode open would otherwise
        // create a twin in the other form beside the file that refused.
        if (normalized == name || !pathExists(normalized))
            continue;
        file.setFileName(normalized);
        if (file.open(mode))
            return true;
    }
    file.setFileName(name);
    return false;
}

bool setOpenFileModifiedTime(QFileDevice &file, qint64 seconds)
{
    // Buffered bytes written after the change would move the time again.
    if (!file.isOpen() || ((file.openMode() & QIODevice::WriteOnly) && !file.flush())
        || !platform::setModificationTime(file.handle(), seconds)) {
        log.debug(QStringLiteral("Unable to SetFileTime for %1").arg(file.fileName()));
        return false;
    }
    return true;
}

bool setPathModifiedTime(const QString &path, qint64 seconds)
{
    if (!pathExists(path))
        return false;
    if (!platform::setModificationTime(extendedPath(path), seconds)) {
        log.debug(QStringLiteral("Failed to set modified time %1 %2").arg(errorText(errno), path));
        return false;
    }
    return true;
}
