#include "filecopy.h"

#include "filetimes.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

QMutex writerMutex;
BlockWriter blockWriter;

BlockWriter currentWriter()
{
    QMutexLocker lock(&writerMutex);
    return blockWriter;
}

CopyResult failure(int error, const QString &message)
{
    CopyResult result;
    result.error = error;
    result.message
        = error ? message + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) : message;
    return result;
}

mode_t currentUmask()
{
    // Read, not set and reset: umask is shared by the process's threads, and
    // a file another thread made while it was 0 would be open to everyone.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

} // namespace

void setBlockWriter(BlockWriter writer)
{
    QMutexLocker lock(&writerMutex);
    blockWriter = std::move(writer);
}

CopyResult copyFileContents(const QString &from, const QString &to, qint64 blockSize, bool durable)
{
    if (from.isEmpty() || to.isEmpty())
        return failure(ENOENT, QStringLiteral("empty path"));
    if (blockSize <= 0)
        blockSize = 4096;
    // Regular files only: opening a pipe or a device could block for good.
    const QFileInfo info(from);
    if (!info.isFile()) {
        const int error = !info.exists() ? ENOENT : info.isDir() ? EISDIR : EINVAL;
        return failure(error, QStringLiteral("unable to open %1").arg(from));
    }
    QFile source(from);
    // Unbuffered: the block is the buffer.
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failure(errno, QStringLiteral("unable to open %1").arg(from));
    const qint64 expected = source.size();

    // Written beside the target and renamed over it only when complete, so
    // a failure leaves neither a truncated target nor a stray file. Not a
    // QSaveFile: its commit syncs to disk, which only a durable copy needs.
    QTemporaryFile target(to + QStringLiteral(".XXXXXX"));
    if (!target.open())
        return failure(errno, QStringLiteral("unable to create %1").arg(to));
    // A new file gets the mode a plain create would give it; a replaced one
    // keeps its own.
    struct stat existing;
    const mode_t mode = ::stat(QFile::encodeName(to).constData(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                                  : (0666 & ~currentUmask());
    ::fchmod(target.handle(), mode);

    const BlockWriter writer = currentWriter();
    std::vector<char> buffer(static_cast<size_t>(blockSize));
    qint64 copied = 0;
    for (;;) {
        const qint64 read = source.read(buffer.data(), blockSize);
        if (read < 0)
            return failure(EIO, QStringLiteral("read error in %1").arg(from));
        if (read == 0)
            break;
        errno = 0;
        const qint64 written
            = writer ? writer(target, buffer.data(), read) : target.write(buffer.data(), read);
        if (written != read) {
            const int error = errno ? errno : EIO;
            return failure(error, QStringLiteral("Read %1 Wrote %2 for %3").arg(read).arg(written).arg(to));
        }
        copied += read;
    }
    if (copied != expected || source.size() != expected)
        return failure(0, QStringLiteral("%1 changed while it was copied").arg(from));
    errno = 0;
    if (!target.flush() || (durable && ::fsync(target.handle()) != 0))
        return failure(errno ? errno : EIO, QStringLiteral("unable to write %1").arg(to));
    if (QFileInfo(target.fileName()).size() != expected)
        return failure(EIO, QStringLiteral("size check failed for %1").arg(to));
    if (::rename(QFile::encodeName(target.fileName()).constData(), QFile::encodeName(to).constData()) != 0)
        return failure(errno, QStringLiteral("unable to write %1").arg(to));
    target.setAutoRemove(false);
    CopyResult result;
    result.ok = true;
    return result;
}

CopyResult moveAcrossDevices(const QString &from, const QString &to)
{
    const qint64 modified = modificationTime(from);
    // Durable: the source is deleted next.
    CopyResult result = copyFileContents(from, to, 1048576, true);
    if (!result.ok)
        return result;
    if (modified >= 0)
        setModificationTime(to, modified);
    if (!QFile::remove(from)) {
        // Both copies exist now; keeping the source loses nothing.
        return failure(errno, QStringLiteral("copied but unable to remove %1").arg(from));
    }
    return result;
}

} // namespace platform
