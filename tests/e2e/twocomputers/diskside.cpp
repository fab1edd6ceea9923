/*
 * Reads and changes one folder through Qt's file classes and the Linux rename calls. Paths passed
 * in are appended to m_root as they stand, so they begin with a slash and the root carries none at
 * its end. tree() cuts the same prefix off again, which makes the paths in its lines usable as
 * arguments of the other calls. Nothing is cached; each call looks at the disk afresh.
 */
#include "diskside.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The client's own files in its sync folder: its state, partial downloads.
bool clientsOwn(const QString &name)
{
    return name == QLatin1String(".harvoboxsyncstate") || name == QLatin1String(".directory")
        || name.endsWith(QLatin1String(".harvoboxdownload")) || name.endsWith(QLatin1String(".harvobox"));
}

QString md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

DiskSide::DiskSide(const QString &name, const QString &root)
    : m_name(name)
    , m_root(root)
{
}

QStringList DiskSide::tree()
{
    QStringList lines;
    // Hidden brings in dot files and System brings in broken links. Links to folders are listed
    // but not entered.
    QDirIterator it(m_root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (clientsOwn(info.fileName()))
            continue;
        const QString relative = path.mid(m_root.size());
        // A link gets an F line with the MD5 of its target's bytes. If that can't be opened, the
        // MD5 is empty and the line ends in a space.
        if (info.isDir() && !info.isSymLink())
            lines << QStringLiteral("D ") + relative;
        else
            lines << QStringLiteral("F %1 %2").arg(relative, md5Of(path));
    }
    lines.sort();
    return lines;
}

bool DiskSide::write(const QString &path, const QByteArray &bytes)
{
    const QString full = m_root + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    // A short write counts as failure, and flush() brings out errors of the buffered bytes while
    // they can still reach the result.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush();
}

bool DiskSide::makeFolder(const QString &path)
{
    return QDir().mkdir(m_root + path);
}

bool DiskSide::move(const QString &from, const QString &to, bool)
{
    const QByteArray source = QFile::encodeName(m_root + from);
    const QByteArray target = QFile::encodeName(m_root + to);
    // As a file manager does: never over an existing entry.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only a kernel or file system without RENAME_NOREPLACE gets the fallback. Other errors, such
    // as an existing target, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // Plain rename() would replace an existing file, hence the check before it.
    return !QFileInfo::exists(m_root + to) && ::rename(source.constData(), target.constData()) == 0;
}

bool DiskSide::remove(const QString &path, bool folder)
{
    return folder ? QDir(m_root + path).removeRecursively() : QFile::remove(m_root + path);
}
