#include "checksumstate.h"

#include "filesystem.h"
#include "filetimes.h"

#include <QDateTime>
#include <QFileInfo>

namespace Hftp {

ChecksumFileState checksumStateOf(const QString &path)
{
    ChecksumFileState state;
    // Asked before and after every digest: a plain file takes one look, with
    // the millisecond and second QFileInfo would give.
    platform::PlainFile file;
    if (platform::plainFile(path, &file)) {
        state.size = file.size;
        state.modifiedMs = file.modified * 1000 + file.modifiedNs / 1000000;
        state.modified = quint32(state.modifiedMs / 1000);
        state.plain = true;
        return state;
    }
    QFileInfo info(path);
    info.setCaching(false);
    const QDateTime modified = info.lastModified();
    state.size = fileSize(info);
    state.modified = modified.isValid() ? quint32(modified.toSecsSinceEpoch()) : 0;
    state.modifiedMs = modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
    return state;
}

} // namespace Hftp
