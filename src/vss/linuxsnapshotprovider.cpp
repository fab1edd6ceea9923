#include "linuxsnapshotprovider.h"

#include "filerename.h"
#include "mounts.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool sameState(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
        && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino;
}

int copyBytes(int from, int to, off_t *copied)
{
    std::vector<char> buffer(1 << 20);
    *copied = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += put;
        }
        *copied += got;
    }
}

} // namespace

int LinuxSnapshotProvider::startSnapshotSet()
{
    m_volumes.clear();
    return 0;
}

int LinuxSnapshotProvider::addToSnapshotSet(const QString &volumeRoot, QUuid *id)
{
    *id = QUuid::createUuid();
    m_volumes.insert(*id, volumeRoot);
    return 0;
}

int LinuxSnapshotProvider::snapshotDevice(const QUuid &id, QString *devicePath)
{
    if (!m_volumes.contains(id))
        return ENOENT;
    // No snapshot device: the copy itself is the point in time.
    *devicePath = m_volumes.value(id);
    return 0;
}

int LinuxSnapshotProvider::deleteSnapshot(const QUuid &id)
{
    return m_volumes.remove(id) ? 0 : ENOENT;
}

QString LinuxSnapshotProvider::volumeRoot(const QString &file) const
{
    return platform::mountForPath(file).mountPoint;
}

QString LinuxSnapshotProvider::pathInSnapshot(
    const QString &devicePath, const QString &volumeRoot, const QString &file) const
{
    return QDir(devicePath).filePath(QDir(volumeRoot).relativeFilePath(file));
}

int LinuxSnapshotProvider::copyFile(const QString &source, const QString &target)
{
    // Not blocking: a source swapped for a FIFO after its check would wait
    // for a writer for ever, and the worker with it.
    const int from
        = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (from < 0)
        return int(m_lastError = unsigned(errno));
    struct stat before = {};
    if (::fstat(from, &before) != 0 || !S_ISREG(before.st_mode)
        || ::fcntl(from, F_SETFL, ::fcntl(from, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(from);
        return int(m_lastError = EINVAL);
    }
    // A name that is taken stays as it is.
    const QByteArray targetName = QFile::encodeName(target);
    struct stat taken = {};
    if (::lstat(targetName.constData(), &taken) == 0) {
        ::close(from);
        return int(m_lastError = EEXIST);
    }
    // Written under a name of its own and given the final one only when
    // whole: the client takes a file of the final name for a finished copy.
    const QString part = target + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(part);
    const int to = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        const int error = errno;
        ::close(from);
        return int(m_lastError = unsigned(error));
    }
    int error = 0;
    off_t copied = before.st_size;
    if (::ioctl(to, FICLONE, from) != 0) {
        ::lseek(from, 0, SEEK_SET);
        error = copyBytes(from, to, &copied);
    }
    struct stat after = {};
    if (!error && (::fstat(from, &after) != 0 || !sameState(before, after) || copied != before.st_size))
        error = EBUSY; // written to while it was copied: not a point-in-time copy
    if (!error && ::fsync(to) != 0)
        error = errno;
    ::close(from);
    if (::close(to) != 0 && !error)
        error = errno;
    if (!error)
        error = platform::renameNoReplace(part, target);
    if (error) {
        ::unlink(partName.constData());
        m_lastError = unsigned(error);
    }
    return error;
}

QString LinuxSnapshotProvider::errorText(int code) const
{
    if (code <= 0)
        return QStringLiteral("UNKNOWN ERROR...");
    return QString::fromLocal8Bit(std::strerror(code));
}
