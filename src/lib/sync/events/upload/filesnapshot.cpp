#include "upload/filesnapshot.h"

#include "filesystem.h"

#include <QDateTime>

namespace HSync {

FileSnapshot::FileSnapshot(const QFileInfo &info)
    : info(info)
    , size(fileSize(info))
    , modified(info.lastModified().toSecsSinceEpoch())
{
}

bool FileSnapshot::changed() const
{
    QFileInfo now(info.absoluteFilePath());
    return !now.exists() || fileSize(now) != size || now.lastModified().toSecsSinceEpoch() != modified;
}

} // namespace HSync
