#pragma once

#include <QString>

#include <functional>

namespace platform {

// Bytes the calling user may still write on the volume holding the path;
// -1 when that cannot be read.
qint64 freeBytes(const QString &path);

// Tests replace the reading (a full disk, say); an empty function restores
// the system's.
using FreeBytesFunction = std::function<qint64(const QString &path)>;
void setFreeBytesFunction(FreeBytesFunction function);

} // namespace platform
