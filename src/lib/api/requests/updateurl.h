#pragma once

#include <QString>

namespace Hftp {

// The address of a file named in the update manifest by its path on the
// download host: base + path, or empty when the path would change the
// host, port or scheme once put behind the base ("@host", "//host", a full
// URL) or climb out of the base's path.
QString resolveEntryUrl(const QString &base, const QString &path);

} // namespace Hftp
