#pragma once

#include <QMetaType>

#include <memory>

namespace HSync {

// How many operations are blocked, by kind, for the tray. Each publication
// is a new record; receivers keep the shared pointer.
struct BlockState
{
    BlockState(int deleteFolders, int deleteFiles, int uploads, int capacity, int downloads,
        int failedDownloads, int missingRoots, int writeLocked = 0, bool syncRootMissing = false);

    const int deleteFolders;
    const int deleteFiles;
    const int uploads;
    const int capacity;
    const int downloads;
    const int failedDownloads; // missing on the service, or no space on the device
    const int missingRoots;
    // Uploads held back while the account is write-locked; the user is told of them too.
    const int writeLocked;
    // The sync folder is not the folder that was synced (missing, or another
    // drive in its place): nothing syncs until it is back.
    const bool syncRootMissing;

    bool isEmpty() const;
};

} // namespace HSync

Q_DECLARE_METATYPE(std::shared_ptr<HSync::BlockState>)
