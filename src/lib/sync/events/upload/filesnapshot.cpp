#include "upload/filesnapshot.h"

#include "filesystem.h"
#include "filetimes.h"

#include <QDateTime>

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
    platform::PlainFile file;
    if (platform::plainFile(path, &file)) {
        FileSnapshot snapshot;
        snapshot.info = QFileInfo(path);
        snapshot.size = file.size;
        snapshot.modified = file.modified;
        snapshot.created = file.created;
        if (plain)
            *plain = true;
        return snapshot;
    }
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
