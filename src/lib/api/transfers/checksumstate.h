#pragma once

#include <QString>

namespace Hftp {

// A file's size and modification time as a checksum job compares them.
struct ChecksumFileState
{
    qint64 size = -1;
    quint32 modified = 0; // seconds since 1970, UTC; 0 when it cannot be read
    qint64 modifiedMs = 0;
    // A plain file (not a link), seen in one look: it exists under this name
    // and is no pipe or device.
    bool plain = false;
};

ChecksumFileState checksumStateOf(const QString &path);

} // namespace Hftp
