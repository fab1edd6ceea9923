/*
 * Holds the installed factory behind a mutex and supplies the defaults for the optional parts of
 * the interface. Event makers answer null, except restoreFrom, which goes through the
 * implementation's own restore(). The block matchers answer so that nothing is held back, which
 * lets a factory without block support leave them alone.
 */
#include "eventapi/synceventfactory.h"

#include "push/hnotification.h"

#include <QMutex>
#include <QMutexLocker>

namespace HSync {

namespace {
QMutex factoryMutex;
std::shared_ptr<SyncEventFactory> &factorySlot()
{
    static std::shared_ptr<SyncEventFactory> slot;
    return slot;
}
} // namespace

SyncEventFactory::~SyncEventFactory() = default;

int SyncEventFactory::matchLocalBlock(int, const QString &)
{
    // 2 means proceed, so matchModify is not reached through this default.
    return 2;
}

bool SyncEventFactory::matchModify(int, const QString &, const QString &)
{
    // Applies only where an override of matchLocalBlock answers 1; the block then counts as still
    // standing.
    return true;
}

SyncEvent *SyncEventFactory::clearShare(const SharedFolder &, bool)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::empty(const HUuid &)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::remoteMove(const QString &, const QString &)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::download(const HNote::HNotification &)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::remoteFolderAdded(const QString &, const HUuid &)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::remoteDelete(const HUuid &, const QString &)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::remoteDelete(const QString &, bool)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::remoteFolderAdded(const HNote::HNotification &)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::download(const QVector<SyncManagerMessage::SyncFile> &)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::remoteMove(const HNote::HNotification &)
{
    return nullptr;
}

SyncEvent *SyncEventFactory::restoreFrom(const HNote::HNotification &note)
{
    // restore() is pure virtual, so this yields a real event wherever the implementation's
    // restore() does.
    return restore(note.uuid(), note.path());
}

SyncEvent *SyncEventFactory::uploadRace(const HNote::HNotification &)
{
    return nullptr;
}

int SyncEventFactory::matchRemoteBlock(int, const QString &)
{
    return 2;
}

int SyncEventFactory::matchRemoteRename(int, const QString &, const QString &)
{
    return 2;
}

void SyncEventFactory::install(std::shared_ptr<SyncEventFactory> factory)
{
    QMutexLocker lock(&factoryMutex);
    factorySlot() = std::move(factory);
}

std::shared_ptr<SyncEventFactory> SyncEventFactory::installed()
{
    QMutexLocker lock(&factoryMutex);
    // The caller gets its own reference, so a factory in use outlives a later install().
    return factorySlot();
}

} // namespace HSync
