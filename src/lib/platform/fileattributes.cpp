/*
 * Judges hidden files by the name alone, without touching the disk, and read-only files by their
 * permission bits, which setReadOnly changes.
 */
#include "fileattributes.h"

#include <QFile>
#include <QFileInfo>

namespace platform {

bool isHiddenName(const QString &path)
{
    QString name = path;
    // Trailing slashes go first, so "/a/.git/" is judged by ".git". The size check keeps "/"
    // itself, whose name then comes out empty and not hidden.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..");
}

bool isReadOnly(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    // One write bit of any class makes the file writable here: mode 0464 is not read-only, even
    // for its owner.
    const QFile::Permissions write = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return !(info.permissions() & write);
}

bool isSystemFile(const QString &)
{
    return false;
}

bool setReadOnly(const QString &path, bool readOnly)
{
    QFile::Permissions permissions = QFileInfo(path).permissions();
    if (!QFileInfo::exists(path))
        return false;
    // Clearing takes the bit from owner, group and others, but setting gives it to the owner only:
    // 0664 becomes 0444, then 0644.
    if (readOnly)
        permissions &= ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther);
    else
        permissions |= QFile::WriteOwner | QFile::WriteUser;
    return QFile::setPermissions(path, permissions);
}

} // namespace platform
