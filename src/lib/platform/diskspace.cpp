#include "diskspace.h"

#include <QFile>

#include <sys/statvfs.h>

namespace platform {

qint64 freeBytes(const QString &path)
{
    if (path.isEmpty())
        return -1;
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

} // namespace platform
