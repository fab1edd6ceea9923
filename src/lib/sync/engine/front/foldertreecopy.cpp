/*
 * Copies a tree by recursion, recreating each entry by its kind and then giving it the permissions
 * and times of its source. Each step that fails writes its text through fail, and the false it
 * returns travels up unchanged, so the caller sees the innermost cause. copyTreeKeepingTimes
 * guards the whole: it refuses an existing target before anything is written, which is what
 * entitles it to remove the target after a failure.
 */
#include "front/foldertreecopy.h"

#include "filecopy.h"
#include "filesystem.h"

#include <QDir>
#include <QFile>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HSync {

namespace {

constexpr qint64 BlockSize = 1 << 20;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

bool fail(QString *failure, const QString &step, const QString &path, int error)
{
    if (failure)
        *failure = QStringLiteral("%1 %2 (errno %3)").arg(step, path).arg(error);
    return false;
}

bool keepAttributes(const QString &to, const struct stat &info, QString *failure)
{
    const QByteArray target = encoded(to);
    // chmod follows links, so on a link it would change the file pointed at; utimensat below is
    // told to touch the link itself.
    if (!S_ISLNK(info.st_mode) && ::chmod(target.constData(), info.st_mode & 07777) != 0)
        return fail(failure, QStringLiteral("chmod"), to, errno);
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    if (::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(failure, QStringLiteral("utimensat"), to, errno);
    return true;
}

bool copyEntry(const QString &from, const QString &to, QString *failure)
{
    struct stat info = {};
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    if (::lstat(source.constData(), &info) != 0)
        return fail(failure, QStringLiteral("lstat"), from, errno);
    if (S_ISDIR(info.st_mode)) {
        // Writable for the owner while it is filled, even if the source folder is read-only
        // (0555); the real mode is set after the last entry.
        if (::mkdir(target.constData(), 0700) != 0)
            return fail(failure, QStringLiteral("mkdir"), to, errno);
        // Hidden and System bring in dot files, FIFOs, sockets and broken links, which would
        // otherwise be left out without an error.
        const QStringList names = QDir(from).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            if (!copyEntry(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, failure))
                return false;
        }
        // Last: writing the entries moved the folder's own times.
        return keepAttributes(to, info, failure);
    }
    if (S_ISREG(info.st_mode)) {
        struct stat existing = {};
        // mkdir, symlink and mkfifo refuse an existing target by themselves; for file contents the
        // refusal is made here.
        if (::lstat(target.constData(), &existing) == 0)
            return fail(failure, QStringLiteral("exists"), to, EEXIST);
        const platform::CopyResult copied = platform::copyFileContents(from, to, BlockSize, true);
        if (!copied.ok)
            return fail(failure, QStringLiteral("copy"), from, copied.error);
        return keepAttributes(to, info, failure);
    }
    if (S_ISLNK(info.st_mode)) {
        QByteArray link(int(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(source.constData(), link.data(), size_t(link.size()));
        if (length < 0)
            return fail(failure, QStringLiteral("readlink"), from, errno);
        // readlink writes no terminator; cutting to the returned length leaves a terminated string
        // for symlink.
        link.truncate(int(length));
        if (::symlink(link.constData(), target.constData()) != 0)
            return fail(failure, QStringLiteral("symlink"), to, errno);
        return keepAttributes(to, info, failure);
    }
    if (S_ISFIFO(info.st_mode)) {
        // The umask may take bits away from this mode; the chmod in keepAttributes puts them back.
        if (::mkfifo(target.constData(), info.st_mode & 07777) != 0)
            return fail(failure, QStringLiteral("mkfifo"), to, errno);
        return keepAttributes(to, info, failure);
    }
    // Sockets and devices belong to a running program or the system, not to
    // the user's files: refuse rather than drop them silently.
    return fail(failure, QStringLiteral("special file"), from, ENOTSUP);
}

} // namespace

bool copyTreeKeepingTimes(const QString &from, const QString &to, QString *failure)
{
    // lstat, so that a dangling link at the target counts as existing too.
    struct stat existing = {};
    if (::lstat(encoded(to).constData(), &existing) == 0)
        return fail(failure, QStringLiteral("exists"), to, EEXIST);
    if (copyEntry(from, to, failure))
        return true;
    // Only what this copy made: the target did not exist before.
    removeTree(to);
    return false;
}

} // namespace HSync
