#pragma once

namespace HSync {

// Makes this library's events the ones the sync manager runs. Call once,
// before the first sync session starts.
void installSyncEvents();

} // namespace HSync
