/*
 * Reads file times through stat and statx, the latter for birth times, and sets them through
 * utimensat and futimens. Where STATX_BTIME is not defined, creationTime falls back to the
 * modification time, birthTimeNs gives 0 and plainFile gives false. The public functions that take
 * a path turn an empty one away before any system call.
 */
#include "filetimes.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

bool birthTime(const QByteArray &path, qint64 *seconds)
{
#ifdef STATX_BTIME
    struct statx info = {};
    // statx can succeed without a birth time, so the returned mask decides whether stx_btime may
    // be used.
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_BTIME | STATX_MTIME, &info) == 0
        && (info.stx_mask & STATX_BTIME)) {
        *seconds = info.stx_btime.tv_sec;
        return true;
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(seconds);
#endif
    return false;
}

void fillTimes(struct timespec times[2], qint64 seconds)
{
    // The order is fixed by the system call: access time first, modification time second.
    // UTIME_OMIT leaves the access time alone, whatever tv_sec holds.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = 0;
}

} // namespace

qint64 creationTime(const QString &path)
{
    qint64 seconds = 0;
    if (!path.isEmpty() && birthTime(QFile::encodeName(path), &seconds))
        return seconds;
    return modificationTime(path);
}

// Seconds are widened to 64 bits before scaling: 2 s and 5 ns come back as 2000000005.
qint64 birthTimeNs(const QString &path)
{
#ifdef STATX_BTIME
    struct statx info = {};
    if (!path.isEmpty() && ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &info) == 0
        && (info.stx_mask & STATX_BTIME))
        return qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
#else
    Q_UNUSED(path);
#endif
    return 0;
}

bool plainFile(const QString &path, PlainFile *file)
{
#ifdef STATX_BTIME
    struct statx data = {};
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    // Type, size and modification time are required, while a missing birth time is made up for
    // below. A link fails the S_ISREG test because it is not followed. The caller's struct is
    // written only after these checks, so it keeps its old values on false.
    if (path.isEmpty()
        || ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, mask, &data) != 0
        || !(data.stx_mask & STATX_TYPE) || !S_ISREG(data.stx_mode) || !(data.stx_mask & STATX_SIZE)
        || !(data.stx_mask & STATX_MTIME))
        return false;
    file->size = qint64(data.stx_size);
    file->modified = data.stx_mtime.tv_sec;
    file->modifiedNs = data.stx_mtime.tv_nsec;
    file->created = (data.stx_mask & STATX_BTIME) ? data.stx_btime.tv_sec : data.stx_mtime.tv_sec;
    return true;
#else
    Q_UNUSED(path);
    Q_UNUSED(file);
    return false;
#endif
}

qint64 modificationTime(const QString &path)
{
    struct stat info = {};
    // stat follows links, so a link gives its target's time, whereas plainFile refuses the link.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return info.st_mtim.tv_sec;
}

bool setModificationTime(const QString &path, qint64 seconds)
{
    if (path.isEmpty())
        return false;
    struct timespec times[2];
    fillTimes(times, seconds);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool setModificationTime(int fileDescriptor, qint64 seconds)
{
    if (fileDescriptor < 0)
        return false;
    struct timespec times[2];
    fillTimes(times, seconds);
    // Acts on the open file itself, so the time reaches it even if its path has been renamed
    // meanwhile.
    return ::futimens(fileDescriptor, times) == 0;
}

} // namespace platform
