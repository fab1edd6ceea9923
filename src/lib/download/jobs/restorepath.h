#pragma once

#include <QString>

namespace restorepath {

// The local path of a job file, or empty when its relative path could leave
// the job's folder: every component must be a plain name (no "", "." or "..",
// no NUL or control character, no separator of another system).
QString join(const QString &folder, const QString &relative);

// Where the download of a file for path is written before it is placed: the
// path with the download suffix, or a short stand-in in its folder when that
// name would be too long. Always the same for one path, so a later attempt
// resumes it.
QString temporaryPath(const QString &path);

} // namespace restorepath
