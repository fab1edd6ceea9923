#include "upload/filesnapshot.h"

#include "filesystem.h"
#include "filetimes.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace HSync {

namespace {

// Seconds since 1970 straight from the file system: a QDateTime in local
// time asks the C library's time zone (a stat of its file) twice per file,
// which a first sync of many files pays several times each.
qint64 modifiedSecs(const QFileInfo &info)
{
    const qint64 seconds = platform::modificationTime(info.absoluteFilePath());
    return seconds >= 0 ? seconds : info.lastModified().toSecsSinceEpoch();
}

} // namespace

FileSnapshot::FileSnapshot(const QFileInfo &info)
    : info(info)
    , size(fileSize(info))
    , modified(modifiedSecs(info))
{
}

FileSnapshot FileSnapshot::of(const QString &path, bool *plain)
{
    // Each stat of a file costs a path walk in the kernel: asked its type,
    // link, size, modification and birth time one by one, a first sync of
    // many files paid five of them per file.
#ifdef STATX_BTIME
    struct statx data = {};
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (!path.isEmpty()
        && ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, mask, &data) == 0
        && (data.stx_mask & STATX_TYPE) && S_ISREG(data.stx_mode) && (data.stx_mask & STATX_SIZE)
        && (data.stx_mask & STATX_MTIME)) {
        FileSnapshot snapshot;
        snapshot.info = QFileInfo(path);
        snapshot.size = qint64(data.stx_size);
        snapshot.modified = data.stx_mtime.tv_sec;
        snapshot.created = (data.stx_mask & STATX_BTIME) ? data.stx_btime.tv_sec : data.stx_mtime.tv_sec;
        if (plain)
            *plain = true;
        return snapshot;
    }
#endif
    if (plain)
        *plain = false;
    return FileSnapshot(QFileInfo(path));
}

bool FileSnapshot::changed() const
{
    QFileInfo now(info.absoluteFilePath());
    return !now.exists() || fileSize(now) != size || modifiedSecs(now) != modified;
}

} // namespace HSync
