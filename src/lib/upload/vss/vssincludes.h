#pragma once

#include <QString>

namespace HVss {

// Reads the list of extensions whose files are read through a shadow copy
// ("ext,ext,"), replacing the built-in list; a missing file is written with
// the built-in list. Called once while the data folder is set up.
void loadVssIncludes(const QString &path);

// Whether files with this extension (no dot, compared exactly) are read
// through a shadow copy. Safe from any thread.
bool isVssIncluded(const QString &extension);

} // namespace HVss
