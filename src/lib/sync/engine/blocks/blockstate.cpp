/*
 * Holds one fixed set of counts of blocked operations and tells whether anything in it is blocked.
 */
#include "blocks/blockstate.h"

namespace HSync {

BlockState::BlockState(int deleteFolders, int deleteFiles, int uploads, int capacity, int downloads,
    int failedDownloads, int missingRoots, int writeLocked, bool syncRootMissing)
    : deleteFolders(deleteFolders)
    , deleteFiles(deleteFiles)
    , uploads(uploads)
    , capacity(capacity)
    , downloads(downloads)
    , failedDownloads(failedDownloads)
    , missingRoots(missingRoots)
    , writeLocked(writeLocked)
    , syncRootMissing(syncRootMissing)
{
}

bool BlockState::isEmpty() const
{
    // A missing sync root alone makes the state non-empty, even with all eight counts at zero.
    return deleteFolders == 0 && deleteFiles == 0 && uploads == 0 && capacity == 0 && downloads == 0
        && failedDownloads == 0 && missingRoots == 0 && writeLocked == 0 && !syncRootMissing;
}

} // namespace HSync
