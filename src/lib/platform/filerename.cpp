#include "filerename.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {

namespace {

std::atomic<bool> exclusiveRename { true };

int exclusiveRenameCall(const QByteArray &from, const QByteArray &to)
{
#ifdef SYS_renameat2
    if (exclusiveRename.load()) {
        if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE)
            == 0)
            return 0;
        return errno;
    }
#endif
    Q_UNUSED(from);
    Q_UNUSED(to);
    return ENOSYS;
}

// link() fails on an existing name, which makes it exclusive for files.
int linkRename(const QByteArray &from, const QByteArray &to)
{
    struct stat source = {};
    if (::lstat(from.constData(), &source) != 0)
        return errno;
    if (S_ISDIR(source.st_mode)) {
        // Folders cannot be linked; the check and the rename are not atomic,
        // the best this file system offers.
        struct stat target = {};
        if (::lstat(to.constData(), &target) == 0)
            return EEXIST;
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    }
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    if (::unlink(from.constData()) != 0) {
        const int error = errno;
        ::unlink(to.constData());
        return error;
    }
    return 0;
}

} // namespace

int renameNoReplace(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return ENOENT;
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int error = exclusiveRenameCall(source, target);
    if (error != ENOSYS && error != EINVAL)
        return error;
    // EINVAL: the file system does not know the flag (or the rename is
    // invalid, which the fallback reports again).
    return linkRename(source, target);
}

void setExclusiveRenameAvailable(bool available)
{
    exclusiveRename.store(available);
}

} // namespace platform
