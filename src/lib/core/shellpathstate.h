#pragma once

#include <QMetaType>

namespace shellext {
namespace net {

// The overlay a file manager shows on a path, in the numbering of the shell
// extension's protocol. None: no overlay (the path is not backed up or synced).
enum PathState : int { None = 0, Updated = 1, Working = 2, Excluded = 3, Error = 4 };

// A state read from a peer or another engine; anything out of range is None.
PathState pathStateFromInt(int value);

// Registers "shellext::net::PathState" for queued calls; harmless to repeat.
void registerPathStateMetaType();

} // namespace net
} // namespace shellext

Q_DECLARE_METATYPE(shellext::net::PathState)
