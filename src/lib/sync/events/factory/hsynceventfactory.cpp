/*
 * Makes the sync manager's event objects: most methods only pick an event class, hand their
 * arguments on and return the new event without starting it. The queue made here gets
 * makeConfirm(), which goes back through the installed factory whenever the queue wants a full
 * confirmation, so that path does not depend on this object. The match methods create nothing and
 * pass their questions to the block matcher functions. uploadRace() is the one maker here that can
 * answer null.
 */
#include "factory/hsynceventfactory.h"

#include "base/hemptyevent.h"
#include "blocks/blockmatcher.h"
#include "confirm/hconfirmlocalstateevent.h"
#include "confirm/hconfirmstateevent.h"
#include "confirm/hconflictedfileevent.h"
#include "download/hdownloadevent.h"
#include "local/hlocaldeleteevent.h"
#include "local/hlocalfolderadded.h"
#include "local/hlocalmoveevent.h"
#include "logger.h"
#include "queue/hsynceventqueue.h"
#include "remote/hdeletepathevent.h"
#include "remote/hmoveevent.h"
#include "remote/hremotefolderadded.h"
#include "restore/hrestoreevent.h"
#include "shares/hclearshareevent.h"
#include "upload/huploadevent.h"

#include <QDateTime>

namespace HSync {

namespace {
const hlog::Logger &log()
{
    static const hlog::Logger &instance = hlog::logger(QStringLiteral("HSEF"));
    return instance;
}

// The queue's own full confirmation, for resetToConfirm; made by whichever
// factory is installed when the queue asks.
HAbstractEvent *makeConfirm(const HUuid &uuid)
{
    const auto factory = SyncEventFactory::installed();
    SyncEvent *event = factory ? factory->confirmState(uuid) : nullptr;
    auto *confirm = qobject_cast<HAbstractEvent *>(event);
    // A null event passes through silently as null. An event that is not an HAbstractEvent is
    // deleted here, as the caller only sees null and could not free it.
    if (event && !confirm) {
        log().error(QStringLiteral("Confirmation of another kind refused"));
        delete event;
    }
    return confirm;
}
} // namespace

std::shared_ptr<SyncEventQueue> HSyncEventFactory::makeQueue(
    std::shared_ptr<hsynccontext> context, int number)
{
    // The number goes into the object name alone: 3 gives "HSyncEventQueue-3".
    auto queue = std::make_shared<HSyncEventQueue>(std::move(context));
    queue->setObjectName(QStringLiteral("HSyncEventQueue-%1").arg(number));
    queue->setConfirmFactory(makeConfirm);
    return queue;
}

SyncEvent *HSyncEventFactory::upload(const QString &path, bool force)
{
    return new HUploadEvent(path, force);
}

SyncEvent *HSyncEventFactory::localDelete(const QString &path)
{
    return new HLocalDeleteEvent(path);
}

SyncEvent *HSyncEventFactory::localMove(const QString &from, const QString &to, bool isDir)
{
    return new HLocalMoveEvent(from, to, isDir);
}

SyncEvent *HSyncEventFactory::localFolderAdded(const QString &path)
{
    return new HLocalFolderAdded(path);
}

SyncEvent *HSyncEventFactory::restore(const HUuid &uuid, const QString &remotePath)
{
    // The constructor takes the path first, the reverse of this method's order.
    return new HRestoreEvent(remotePath, uuid);
}

SyncEvent *HSyncEventFactory::confirmState(const HUuid &uuid)
{
    return new HConfirmStateEvent(uuid);
}

SyncEvent *HSyncEventFactory::confirmLocalState(const HUuid &uuid)
{
    return new HConfirmLocalStateEvent(uuid);
}

SyncEvent *HSyncEventFactory::blockedUpload(const QStringList &paths)
{
    // The paths are added one by one, so an empty list still gives an event, with no files in it.
    auto *event = new HUploadEvent(true);
    for (const QString &path : paths)
        event->addFile(path);
    return event;
}

SyncEvent *HSyncEventFactory::blockedDownload(const QVector<SyncManagerMessage::SyncFile> &files)
{
    // This flag is all that sets the event apart from the one download() makes for the same files.
    auto *event = new HDownloadEvent(true);
    for (const SyncManagerMessage::SyncFile &file : files)
        event->insertFile(file);
    return event;
}

SyncEvent *HSyncEventFactory::download(const QVector<SyncManagerMessage::SyncFile> &files)
{
    auto *event = new HDownloadEvent();
    for (const SyncManagerMessage::SyncFile &file : files)
        event->insertFile(file);
    return event;
}

SyncEvent *HSyncEventFactory::clearShare(const SharedFolder &share, bool owner)
{
    return new HClearShareEvent(owner, share);
}

int HSyncEventFactory::matchLocalBlock(int blockKind, const QString &path)
{
    return blockMatcherLocal(blockKind, path);
}

bool HSyncEventFactory::matchModify(int blockKind, const QString &path, const QString &newPath)
{
    // The matcher's answer is narrowed to a bool: each result but Blocked counts as true.
    return blockMatcherModify(blockKind, path, newPath) != BlockMatcher::Blocked;
}

SyncEvent *HSyncEventFactory::empty(const HUuid &uuid)
{
    return new HEmptyEvent(uuid);
}

SyncEvent *HSyncEventFactory::download(const HNote::HNotification &note)
{
    return new HDownloadEvent(note);
}

SyncEvent *HSyncEventFactory::uploadRace(const HNote::HNotification &note)
{
    // The checksum identifies the service's content in the entry below; without it no event is
    // made and the caller gets null.
    if (note.md5().isEmpty())
        return nullptr;
    ConfirmRemoteEntry entry;
    entry.remotePath = note.path();
    entry.checksum = note.md5();
    entry.size = note.size();
    entry.revision = note.revision();
    // Times the notification lacks (or could not read) are only what the
    // conflict copy is stamped with.
    const auto known = [](qint64 secs) { return secs > 0 && secs < 4294967295LL; };
    // A time of 0 or of 4294967295 and above is unknown: modified then becomes the present time,
    // while 1700000000 is kept.
    entry.modified = known(note.modified()) ? note.modified() : QDateTime::currentSecsSinceEpoch();
    // Needs entry.modified settled first: with both times unknown, created and modified get the
    // same value.
    entry.created = known(note.created()) ? note.created() : entry.modified;
    auto *event = new HConflictedFileEvent(note.path());
    // The entry goes in before settleUploadRace(), so that the event has the service's side at
    // hand when it settles.
    event->setRemoteEntry(entry);
    event->settleUploadRace();
    return event;
}

SyncEvent *HSyncEventFactory::remoteDelete(const HUuid &uuid, const QString &remotePath)
{
    return new HDeletePathEvent(remotePath, uuid);
}

SyncEvent *HSyncEventFactory::remoteFolderAdded(const HNote::HNotification &note)
{
    return new HRemoteFolderAdded(note);
}

SyncEvent *HSyncEventFactory::remoteMove(const HNote::HNotification &note)
{
    return new HMoveEvent(note);
}

// What a full state confirmation repeats on the disk; remote paths.
SyncEvent *HSyncEventFactory::remoteMove(const QString &from, const QString &to)
{
    return new HMoveEvent(from, to);
}

SyncEvent *HSyncEventFactory::remoteFolderAdded(const QString &remotePath, const HUuid &uuid)
{
    return new HRemoteFolderAdded(remotePath, uuid);
}

SyncEvent *HSyncEventFactory::remoteDelete(const QString &remotePath, bool)
{
    // The directory flag is not used, and the event carries a default HUuid since this overload is
    // given none.
    return new HDeletePathEvent(remotePath, HUuid());
}

int HSyncEventFactory::matchRemoteBlock(int operation, const QString &remotePath)
{
    return blockMatcherRemote(operation, remotePath);
}

int HSyncEventFactory::matchRemoteRename(int operation, const QString &from, const QString &to)
{
    return blockMatcherRename(operation, from, to);
}

} // namespace HSync
