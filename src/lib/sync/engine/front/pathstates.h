#pragma once

#include <QtGlobal>

#include <QPair>
#include <QString>

#include <vector>

namespace HSync {

// Overlay states of a path in the numbering of the shell extension's
// protocol.
namespace PathState {
enum : qint32 { Unknown = 0, Updated = 1, Working = 2, Excluded = 3, Error = 4 };
}

} // namespace HSync

// The re-upload requests of server tasks: (reason, local path) pairs.
using missing_files_vector = std::vector<QPair<QString, QString>>;
