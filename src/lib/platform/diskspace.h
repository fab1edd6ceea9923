#pragma once

#include <QString>

namespace platform {

// Bytes the calling user may still write on the volume holding the path;
// -1 when that cannot be read.
qint64 freeBytes(const QString &path);

} // namespace platform
