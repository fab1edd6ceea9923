/*
 * Plays the remote side of a sync session for tests, without a server behind it. makeNote() builds
 * a notification from JSON text, the code under test passes it to a factory method, and the event
 * that comes back goes into the queue, where a test reads its text form. Lists the tests fill,
 * such as the covered download paths, answer the manager's questions in place of real work. The
 * share registry follows the same idea: it keeps its map up to date and returns whatever result
 * the test has chosen.
 */
#pragma once

#include "scriptedevents.h"

#include "eventapi/shareregistry.h"
#include "fakeuuid.h"
#include "push/hnotification.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

// Remote events, their queue and factory, the session's shares in memory,
// and notifications as the push channel delivers them.

// Downloads batch the files of later notifications; empty events keep the
// newest uuid. Both describe what they hold.
class RemoteEvent : public ScriptedEvent
{
public:
    using ScriptedEvent::ScriptedEvent;
    // Paths joined after the event was queued appear only in a later call:
    // ScriptedQueue::addEvent() has already stored the earlier text in its added list.
    QString describe() const override
    {
        return held.isEmpty() ? ScriptedEvent::describe() : ScriptedEvent::describe() + ' ' + held.join(' ');
    }
    bool addNotification(const HNote::HNotification &note) override
    {
        // False tells the caller that the note was not taken in. A taken note adds its path() to
        // held, while the label from download() names the destination when there is one.
        if (type() != HSync::SyncEvent::Download)
            return false;
        held << note.path();
        return true;
    }
    // uuid() keeps returning the one given at construction; the raised ones are listed in call
    // order for the test.
    void raiseUuid(const HUuid &uuid) override { raised << uuid; }
    QStringList held;
    QList<HUuid> raised;
};

class RemoteQueue : public ScriptedQueue
{
public:
    using ScriptedQueue::ScriptedQueue;
    HSync::SyncEvent *queuedEmptyEvent() const override
    {
        // Searches waiting events from the front. A running empty event has left queued(), so it
        // is not found here.
        for (ScriptedEvent *ev : queued())
            if (ev->type() == HSync::SyncEvent::Empty)
                return ev;
        return nullptr;
    }
    HSync::SyncEvent *lastQueuedEvent() const override
    {
        // Null also while an event runs with nothing waiting behind it.
        return queued().isEmpty() ? nullptr : queued().last();
    }
    // Answered from the list below, which a test fills; queued download events do not count.
    bool hasDownloadCovering(const QString &path) const override { return downloading.contains(path); }
    QStringList downloading;
};

// The first wire text of each subtype the tests send.
inline QString wireText(int subtype)
{
    // Built once, on the first call. A subtype missing from the table gives an empty string, not
    // an error.
    static const QHash<int, QString> texts { { HNote::HNotification::Delete, "DELETE" },
        { HNote::HNotification::Upload, "NEW_UPLOAD" }, { HNote::HNotification::Copy, "COPY" },
        { HNote::HNotification::CopyDir, "COPY_DIR" }, { HNote::HNotification::MoveDir, "MOVE_DIR" },
        { HNote::HNotification::MoveFileEvent, "MOVE_FILE" }, { HNote::HNotification::Folder, "CREATE_DIR" },
        { HNote::HNotification::RestoreDir, "RESTORE_DIR" },
        { HNote::HNotification::ShareInitiated, "INIT_SHARE_FOLDER" },
        { HNote::HNotification::ShareInviteAccepted, "ACCEPT_SHARE_FOLDER_INVITE" },
        { HNote::HNotification::ShareUserLeft, "LEAVE_SHARE_FOLDER" },
        { HNote::HNotification::ShareUserRemoved, "OWNER_REMOVED_MEMBER" },
        { HNote::HNotification::ShareUnshared, "UNSHARE_SHARED_FOLDER" } };
    return texts.value(subtype);
}

// The path where the file ends up: a note from /r/a to /r/b gives /r/b, and one without a
// destination gives /r/a.
inline QString target(const HNote::HNotification &note)
{
    return note.destinationPath().isEmpty() ? note.path() : note.destinationPath();
}

// Events made by the methods here pass false as their last argument, so isLocalOrigin() is false
// for them. Methods left to the base class, such as upload(), still make plain ScriptedEvents.
class RemoteFactory : public ScriptedFactory
{
public:
    std::shared_ptr<HSync::SyncEventQueue> makeQueue(std::shared_ptr<HSync::hsynccontext>, int) override
    {
        // The returned pointer owns the queue; queue and remote merely borrow it and end with its
        // last owner. The queue in turn keeps a raw pointer to this factory, which must outlive
        // it.
        auto made = std::make_shared<RemoteQueue>(this);
        queue = made.get();
        remote = made.get();
        return made;
    }
    HSync::SyncEvent *empty(const HUuid &uuid) override
    {
        return new RemoteEvent(HSync::SyncEvent::Empty, QStringLiteral("empty"), uuid, false);
    }
    HSync::SyncEvent *download(const HNote::HNotification &note) override
    {
        return new RemoteEvent(
            HSync::SyncEvent::Download, QStringLiteral("download ") + target(note), note.uuid(), false);
    }
    HSync::SyncEvent *remoteDelete(const HUuid &uuid, const QString &path) override
    {
        return new RemoteEvent(
            HSync::SyncEvent::DeletePath, QStringLiteral("remotedelete ") + path, uuid, false);
    }
    HSync::SyncEvent *remoteFolderAdded(const HNote::HNotification &note) override
    {
        return new RemoteEvent(HSync::SyncEvent::RemoteFolderAdded,
            QStringLiteral("remotefolder ") + note.path(), note.uuid(), false);
    }
    HSync::SyncEvent *remoteMove(const HNote::HNotification &note) override
    {
        return new RemoteEvent(HSync::SyncEvent::Move,
            QStringLiteral("remotemove %1 %2").arg(note.path(), note.destinationPath()), note.uuid(), false);
    }
    // The text leaves out the uuid that the base version puts before the path; the event itself
    // still carries it.
    HSync::SyncEvent *restore(const HUuid &uuid, const QString &remotePath) override
    {
        return new RemoteEvent(
            HSync::SyncEvent::Restore, QStringLiteral("restore ") + remotePath, uuid, false);
    }
    HSync::SyncEvent *uploadRace(const HNote::HNotification &note) override
    {
        return new RemoteEvent(HSync::SyncEvent::ConflictedFile,
            QStringLiteral("uploadrace %1 %2").arg(note.path(), note.md5()), note.uuid(), false);
    }
    // The same object as queue, typed so that a test can reach downloading.
    RemoteQueue *remote = nullptr;
};

// The session's shares, in memory, with every call recorded.
class FakeShares : public HSync::ShareRegistry
{
public:
    // Looks up the map's key, which adding and updating take from remotePath(); a local path does
    // not match unless the two are equal.
    bool isSharedFolder(const QString &path) const override { return shares.contains(path); }
    // An unknown path yields a default-constructed share.
    HSync::SharedFolder shareInfo(const QString &path) const override { return shares.value(path); }
    QPair<QString, QString> sharePaths(const QString &path) const override
    {
        return shares.value(path).localPathAndName();
    }
    QPair<QString, QString> shareForPath(const QString &) const override { return {}; }
    bool addSharedFolder(const HSync::SharedFolder &share) override
    {
        calls << QStringLiteral("add %1 %2 %3 %4 [%5]")
                     .arg(share.shareId(), share.localPath(), share.remotePath(), share.owner(),
                         share.members().join(','));
        // The map changes even when ok is false, so a scripted failure affects the return value
        // alone. The other changing calls work the same way.
        shares.insert(share.remotePath(), share);
        return ok;
    }
    bool updateSharedFolder(const HSync::SharedFolder &share) override
    {
        calls << QStringLiteral("update %1 [%2]").arg(share.remotePath(), share.members().join(','));
        // Inserts the share when it was not there before, so an update needs no earlier add.
        shares.insert(share.remotePath(), share);
        return ok;
    }
    bool removeRemoteShare(const QString &remotePath) override
    {
        calls << QStringLiteral("remove ") + remotePath;
        shares.remove(remotePath);
        return ok;
    }
    bool clearShare(const HSync::SharedFolder &share) override
    {
        calls << QStringLiteral("clear ") + share.remotePath();
        shares.remove(share.remotePath());
        return ok;
    }
    QHash<QString, HSync::SharedFolder> shares;
    QStringList calls;
    bool ok = true;
};

// The default uuid is evaluated at each call, so two notes made without one do not share it.
inline HNote::HNotification makeNote(const QString &kind, int subtype, const QString &from,
    const QString &to = QString(), const QJsonObject &extra = {},
    const QString &user = QStringLiteral("anna"), const QString &actor = QStringLiteral("anna"),
    const QUuid &uuid = FakeUuid::next())
{
    // The extra fields go in first, so FROM and a non-empty TO replace entries of the same name.
    QJsonObject data = extra;
    data.insert(QStringLiteral("FROM"), from);
    if (!to.isEmpty())
        data.insert(QStringLiteral("TO"), to);
    QJsonObject event { { QStringLiteral("T"), kind }, { QStringLiteral("ST"), wireText(subtype) },
        { QStringLiteral("U"), user }, { QStringLiteral("A"), actor }, { QStringLiteral("D"), data },
        { QStringLiteral("TS"), QString::number(QDateTime::currentMSecsSinceEpoch()) } };
    // A null uuid leaves the key out entirely, which gives a note without one.
    if (!uuid.isNull())
        event.insert(QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces));
    // Goes through JSON text so that the notification's own parser runs, as it does for a pushed
    // message.
    return HNote::HNotification(
        QJsonDocument(QJsonObject { { QStringLiteral("EVENT"), event } }).toJson(QJsonDocument::Compact));
}
