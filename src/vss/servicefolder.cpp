/*
 * Opens the service's folder and the files in it by descriptor, and checks what was really opened
 * instead of trusting a path. openFile(), stillNames() and remove() each start from open(), so the
 * folder's checks come before any access to a name in it. Failures travel as -1 with errno, which
 * problem() turns into text.
 */
#include "servicefolder.h"

#include "vss/vssprotocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets errno after the close, because close() may overwrite it and callers read the reason from
// there.
int failWith(int fd, int error)
{
    if (fd >= 0)
        ::close(fd);
    errno = error;
    return -1;
}

} // namespace

QString ServiceFolder::path()
{
    return HVss::protocol::serviceFolder();
}

int ServiceFolder::open(bool create)
{
    const QString folder = path();
    const QByteArray name = QFile::encodeName(folder);
    if (create) {
        QDir().mkpath(QFileInfo(folder).path());
        // mkpath makes only the parents; the last folder is made here so that it has mode 0700
        // from the start. EEXIST passes, since whatever already bears the name is judged by the
        // open and the checks below.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return failWith(fd, errno);
    if (st.st_uid != ::geteuid())
        return failWith(fd, EPERM);
    // On the descriptor: the folder checked is the folder changed.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        return failWith(fd, errno);
    return fd;
}

int ServiceFolder::openFile(const QString &name, int flags, bool createFolder)
{
    const int folder = open(createFolder);
    if (folder < 0)
        return -1;
    const int fd
        = ::openat(folder, QFile::encodeName(name).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved before the folder is closed, which could change errno.
    const int error = errno;
    ::close(folder);
    if (fd < 0)
        return failWith(-1, error);
    // These checks run after the open, so O_TRUNC in flags would empty a file before it is
    // refused.
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return failWith(fd, errno);
    if (!S_ISREG(st.st_mode))
        return failWith(fd, EINVAL);
    if (st.st_nlink != 1)
        return failWith(fd, EMLINK);
    if (st.st_uid != ::geteuid())
        return failWith(fd, EPERM);
    return fd;
}

bool ServiceFolder::stillNames(const QString &name, int fd)
{
    const int folder = open(false);
    if (folder < 0)
        return false;
    // Device and inode together identify a file. If the name was removed and created again while
    // fd stayed open, the inode numbers differ and the result is false.
    struct stat named = {}, opened = {};
    const bool same = ::fstatat(folder, QFile::encodeName(name).constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    ::close(folder);
    return same;
}

void ServiceFolder::remove(const QString &name)
{
    const int folder = open(false);
    if (folder < 0)
        return;
    ::unlinkat(folder, QFile::encodeName(name).constData(), 0);
    ::close(folder);
}

QString ServiceFolder::problem(const QString &name, int error)
{
    const QString file = path() + QLatin1Char('/') + name;
    // The cases match the codes that open() and openFile() choose themselves, such as EMLINK for a
    // second hard link; other codes get the system's own text.
    switch (error) {
    case ELOOP:
    case ENOTDIR:
        return QStringLiteral("%1 or its folder is a link; the service follows none").arg(file);
    case EPERM:
        return QStringLiteral("%1 or its folder belongs to another user").arg(file);
    case EINVAL:
    case EMLINK:
        return QStringLiteral("%1 is not a plain file with a single name").arg(file);
    default:
        return QStringLiteral("cannot open %1 (%2)").arg(file, QString::fromLocal8Bit(std::strerror(error)));
    }
}
