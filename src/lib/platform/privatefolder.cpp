/*
 * Checks the parent folder, creates the folder if needed, then opens it and does the remaining
 * checks and the mode change through that one descriptor, so that they all concern the same
 * folder.
 */
#include "privatefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Group or others may read but not write: 0755 passes, 0775 does not.
bool ownedAndClosed(const struct stat &st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool ensurePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Cleaning drops a trailing slash, without which path() would return the folder itself as its
    // parent.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray parent = QFile::encodeName(QFileInfo(clean).path());
    struct stat st
    {
    };
    if (::lstat(parent.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownedAndClosed(st))
        return false;
    const QByteArray name = QFile::encodeName(clean);
    // An existing name is no failure yet: the open below refuses a link or a file.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // For example 0755 & 077 is 055, so the mode is cut to 0700.
    if (ok && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

} // namespace platform
