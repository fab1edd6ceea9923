#pragma once

#include <QString>

namespace restorepath {

// The local path of a job file, or empty when its relative path could leave
// the job's folder: every component must be a plain name (no "", "." or "..",
// no NUL or control character, no separator of another system).
QString join(const QString &folder, const QString &relative);

} // namespace restorepath
