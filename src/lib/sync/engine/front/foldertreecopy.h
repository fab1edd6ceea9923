#pragma once

#include <QString>

namespace HSync {

// Copies a folder tree to a path that does not exist yet, on any file
// system: folders, files (verified block copies), symbolic links (as links)
// and FIFOs, each with its permission bits and its access and modification
// times. Never follows a link and never writes over anything: an existing
// target fails the copy. On failure the partial copy is removed again, and
// errno-based text of the failing step is left in *failure.
bool copyTreeKeepingTimes(const QString &from, const QString &to, QString *failure);

} // namespace HSync
