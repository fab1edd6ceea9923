#pragma once

#include "push/originrecord.h"

#include <QList>
#include <QtGlobal>

// One record of work an event completed, for the sync manager's activity list.
struct SyncActivity
{
    enum Kind : qint32 {
        Upload = 0,
        Download = 2,
        ModifiedTimeUpdate = 3,
        RemoteRenameApplied = 4,
        FolderMoved = 5,
        LocalFileDeleted = 6,
        LocalFolderDeleted = 7,
        RemoteFolderCreated = 8,
        LocalFolderCreated = 9,
    };

    qint32 kind = Upload;
    qint64 count = 0;
    qint64 first = 0;
    qint64 second = 0;
    OriginRecord origin;
};
