#pragma once

#include "db/sharedfolder.h"
#include "huuid.h"
#include "syncmanagermessage.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace HNote {
class HNotification;
}

namespace HSync {

class SyncEvent;
class SyncEventQueue;
struct hsynccontext;

// Makes the session's queue and the events the sync manager starts itself.
// The sync events library installs the real one; until then none is
// installed and the manager refuses to start.
class SyncEventFactory
{
public:
    virtual ~SyncEventFactory();

    virtual std::shared_ptr<SyncEventQueue> makeQueue(std::shared_ptr<hsynccontext> context, int number) = 0;
    // Each returns a new event without parent, or null when it cannot be made.
    virtual SyncEvent *upload(const QString &path, bool force) = 0;
    virtual SyncEvent *localDelete(const QString &path) = 0;
    virtual SyncEvent *localMove(const QString &from, const QString &to, bool isDir) = 0;
    virtual SyncEvent *localFolderAdded(const QString &path) = 0;
    virtual SyncEvent *restore(const HUuid &uuid, const QString &remotePath) = 0;
    virtual SyncEvent *confirmState(const HUuid &uuid) = 0;
    virtual SyncEvent *confirmLocalState(const HUuid &uuid) = 0;
    // The events remote notifications turn into; null where the kind is not
    // available. A remote path here has passed the checked mapping.
    virtual SyncEvent *empty(const HUuid &uuid);
    virtual SyncEvent *download(const HNote::HNotification &note);
    virtual SyncEvent *remoteDelete(const HUuid &uuid, const QString &remotePath);
    virtual SyncEvent *remoteFolderAdded(const HNote::HNotification &note);
    virtual SyncEvent *remoteMove(const HNote::HNotification &note);
    // By default the restore of the notification's path.
    virtual SyncEvent *restoreFrom(const HNote::HNotification &note);
    // A version the service reports for a file of ours being uploaded: run
    // after that upload, it keeps both versions when they differ.
    virtual SyncEvent *uploadRace(const HNote::HNotification &note);
    // The retries of blocked transfers that the block index offers.
    virtual SyncEvent *blockedUpload(const QStringList &paths) = 0;
    virtual SyncEvent *blockedDownload(const QVector<SyncManagerMessage::SyncFile> &files) = 0;
    // Unshares (owner) or leaves the share, then redoes the delete of its old folder.
    virtual SyncEvent *clearShare(const SharedFolder &share, bool owner);

    // The events a full state confirmation runs; null where a kind is not
    // available (the confirmation then counts that step as failed).
    virtual SyncEvent *remoteMove(const QString &from, const QString &to);
    virtual SyncEvent *remoteFolderAdded(const QString &remotePath, const HUuid &uuid);
    virtual SyncEvent *remoteDelete(const QString &remotePath, bool isDir);
    virtual SyncEvent *download(const QVector<SyncManagerMessage::SyncFile> &files);

    // The local block matcher: 0 blocked, 1 modify, 2 proceed. Asked only
    // while blocks are held, with the event's own path.
    virtual int matchLocalBlock(int blockKind, const QString &path);
    // After "modify": whether a block still stands for the event's paths.
    virtual bool matchModify(int blockKind, const QString &path, const QString &newPath);

    // The remote block matcher, asked only while blocks are held: 0 blocked,
    // 1 touches blocks (then the rename matcher decides), 2 proceed.
    virtual int matchRemoteBlock(int operation, const QString &remotePath);
    // After "touches" for a move: 0 drops the notification, else it goes on.
    virtual int matchRemoteRename(int operation, const QString &from, const QString &to);

    // Process-wide; set before a sync session starts, from the thread that
    // runs sessions.
    static void install(std::shared_ptr<SyncEventFactory> factory);
    static std::shared_ptr<SyncEventFactory> installed();
};

} // namespace HSync
