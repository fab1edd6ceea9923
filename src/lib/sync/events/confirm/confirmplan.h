#pragma once

#include "confirm/confirmentries.h"
#include "syncmanagermessage.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace HSync {

// One rename that the confirmation repeats on the other side.
struct ConfirmMove
{
    QString source;
    QString target;
    bool folder = false;

    bool operator==(const ConfirmMove &other) const
    {
        return source == other.source && target == other.target && folder == other.folder;
    }
};

// What a full state confirmation decided, kind by kind, before any event
// exists: the rules fill it, and the hand-over makes one event per decision
// in a fixed order. Keys of the maps are paths (local or remote as named).
struct ConfirmPlan
{
    QList<ConfirmMove> localMoves; // local paths, repeated on the service
    QList<ConfirmMove> remoteMoves; // remote paths, repeated on disk
    QMap<QString, bool> remoteDeletes; // remote path -> folder; removed from disk
    QMap<QString, bool> localDeletes; // local path -> folder; removed on the service
    QSet<QString> localFolderAdds; // local paths
    QSet<QString> remoteFolderAdds; // remote paths
    // Remote path -> the listing's entry, once it has been seen.
    QMap<QString, std::optional<ConfirmRemoteEntry>> conflicts;
    QStringList uploads; // local files, in the order they were added
    QList<SyncManagerMessage::SyncFile> downloads;

    bool hasWork() const
    {
        return !localMoves.isEmpty() || !remoteMoves.isEmpty() || !remoteDeletes.isEmpty()
            || !localDeletes.isEmpty() || !localFolderAdds.isEmpty() || !remoteFolderAdds.isEmpty()
            || !conflicts.isEmpty() || !uploads.isEmpty() || !downloads.isEmpty();
    }
    int eventCount() const
    {
        return localMoves.size() + remoteMoves.size() + remoteDeletes.size() + localDeletes.size()
            + localFolderAdds.size() + remoteFolderAdds.size() + conflicts.size()
            + (uploads.isEmpty() ? 0 : 1) + (downloads.isEmpty() ? 0 : 1);
    }
};

} // namespace HSync
