#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace Hftp {
class stub;
}
namespace HDao {
class HSyncDatabase;
}

namespace HSync {

class BlockRegistry;
class FolderWorkTracker;
class HIgnoreList;
class PathStateTracker;

// What the running sync shares with its events. The sync manager builds one
// when the sync starts and places it in the current-context holder; every
// event takes it from there at construction. Parts that a sync does not use
// may stay null.
struct EventContext
{
    // Without a trailing "/".
    QString localRoot;
    QString remoteRoot;
    std::shared_ptr<Hftp::stub> api;
    std::shared_ptr<HDao::HSyncDatabase> database;
    HIgnoreList *ignoreList = nullptr;
    PathStateTracker *pathStates = nullptr;
    FolderWorkTracker *folders = nullptr;
    BlockRegistry *blocks = nullptr;
    // Emits mountpoint_unavailiable() when the sync root goes away.
    QObject *syncManager = nullptr;

    // The remote root replaced by the local root; empty for a path outside it.
    QString localPathFor(const QString &remotePath) const;
    // The local root replaced by the remote root; empty for a path outside it.
    QString remotePathFor(const QString &localPath) const;
    // Inside the local root (a path equal to the root is not).
    bool isBelowLocalRoot(const QString &localPath) const;
};

using EventContextPtr = std::shared_ptr<EventContext>;

// The running sync's context: set by the sync manager when the sync starts,
// cleared when it stops. Sync thread only.
EventContextPtr currentEventContext();
void setCurrentEventContext(const EventContextPtr &context);

} // namespace HSync
