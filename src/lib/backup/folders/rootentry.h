#pragma once

#include "mountpoint.h"

#include <QString>

// What the backup-folder worker keeps per active folder root.
struct RootEntry
{
    RootEntry() = default;
    // Presence comes from the record, so that making an entry never touches a
    // mount that may hang; the worker checks the root itself.
    explicit RootEntry(const Mountpoint &mp)
        : path(mp.path)
        , missing(!mp.present)
        , id(mp.id)
        , location(mp.location)
        , sync(mp.type != Mountpoint::BackupFolder)
    {
    }

    QString path;
    bool missing = true;
    int id = -1;
    int location = 0;
    bool sync = false;
    qint64 lastCheck = 0; // milliseconds since 1970 UTC
};

// A status change of a folder, as the manager's records report it.
struct MountpointStateChange
{
    int id = -1;
    Mountpoint::StatusName oldStatus = Mountpoint::InvalidStatus;
    Mountpoint::StatusName newStatus = Mountpoint::InvalidStatus;
};
