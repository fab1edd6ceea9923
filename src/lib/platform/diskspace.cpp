/*
 * Reads a volume's free space through statvfs unless a replacement function has been set. The
 * mutex guards that shared function, so it can be set and read from different threads.
 */
#include "diskspace.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <sys/statvfs.h>

namespace platform {

namespace {
QMutex replacementMutex;
FreeBytesFunction replacement;
} // namespace

qint64 freeBytes(const QString &path)
{
    if (path.isEmpty())
        return -1;
    // Copied under the lock and called after its release, so a replacement that itself calls
    // setFreeBytesFunction cannot deadlock.
    FreeBytesFunction function;
    {
        QMutexLocker lock(&replacementMutex);
        function = replacement;
    }
    if (function)
        return function(path);
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // f_bavail counts blocks in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

void setFreeBytesFunction(FreeBytesFunction function)
{
    QMutexLocker lock(&replacementMutex);
    replacement = std::move(function);
}

} // namespace platform
