/*
 * Declares the factory through which the sync manager obtains its queues and events. The class
 * adds no fields of its own, so its methods share no state here. Remote deletes, moves and added
 * folders have two overloads each: one for a change the service announces, and one built from
 * plain remote paths, which a full state confirmation uses.
 */
#pragma once

#include "eventapi/synceventfactory.h"

namespace HSync {

// The sync events as the sync manager makes them. A kind that cannot be
// made yet answers null, which the manager logs and drops.
class HSyncEventFactory : public SyncEventFactory
{
public:
    std::shared_ptr<SyncEventQueue> makeQueue(std::shared_ptr<hsynccontext> context, int number) override;
    SyncEvent *upload(const QString &path, bool force) override;
    SyncEvent *localDelete(const QString &path) override;
    SyncEvent *localMove(const QString &from, const QString &to, bool isDir) override;
    SyncEvent *localFolderAdded(const QString &path) override;
    SyncEvent *restore(const HUuid &uuid, const QString &remotePath) override;
    SyncEvent *confirmState(const HUuid &uuid) override;
    SyncEvent *confirmLocalState(const HUuid &uuid) override;
    SyncEvent *empty(const HUuid &uuid) override;
    SyncEvent *download(const HNote::HNotification &note) override;
    SyncEvent *remoteDelete(const HUuid &uuid, const QString &remotePath) override;
    SyncEvent *remoteFolderAdded(const HNote::HNotification &note) override;
    SyncEvent *remoteMove(const HNote::HNotification &note) override;
    // Null when the notification has no checksum; callers must test for it.
    SyncEvent *uploadRace(const HNote::HNotification &note) override;
    SyncEvent *blockedUpload(const QStringList &paths) override;
    SyncEvent *blockedDownload(const QVector<SyncManagerMessage::SyncFile> &files) override;
    SyncEvent *download(const QVector<SyncManagerMessage::SyncFile> &files) override;
    SyncEvent *remoteMove(const QString &from, const QString &to) override;
    SyncEvent *remoteFolderAdded(const QString &remotePath, const HUuid &uuid) override;
    // isDir is accepted for the interface but does not change the event made.
    SyncEvent *remoteDelete(const QString &remotePath, bool isDir) override;
    SyncEvent *clearShare(const SharedFolder &share, bool owner) override;

    int matchLocalBlock(int blockKind, const QString &path) override;
    // True when the matcher does not answer Blocked, unlike the int answers around it, which are
    // passed on unchanged.
    bool matchModify(int blockKind, const QString &path, const QString &newPath) override;
    int matchRemoteBlock(int operation, const QString &remotePath) override;
    int matchRemoteRename(int operation, const QString &from, const QString &to) override;
};

} // namespace HSync
