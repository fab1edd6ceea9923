/*
 * Keeps the registry, the database, the folder cache and the marker files in step as shares are
 * added, changed, moved and removed. Additions go through addShare() and then
 * verifySharedFolderSettings(); removals by path or by record all end in deleteShareAndDotfile().
 * A move is recognised by beginMove() from the marker found in the folder's new place and carried
 * out by moveSharedFolder(). The public changing calls emit SharesUpdated with the registry's
 * whole set once their work is done. The lookups at the end only read the registry, apart from one
 * that also checks the disk.
 */
#include "shares/sharedfoldermanager.h"

#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "context/rootpaths.h"
#include "db/hsyncdatabase.h"
#include "filesystem.h"
#include "logger.h"
#include "session/hsynccontext.h"
#include "shares/sharedfoldermarkers.h"
#include "textutils.h"

#include <QDebug>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("SFM"));
} // namespace

SharedFolderManager::SharedFolderManager(std::shared_ptr<hsynccontext> context)
    : SharedFolderManager(std::move(context), Delays())
{
}

// The context is copied rather than moved, because both m_context and m_registry are initialised
// from it.
SharedFolderManager::SharedFolderManager(std::shared_ptr<hsynccontext> context, Delays delays)
    : m_context(context)
    , m_delays(delays)
    , m_registry(context)
{
    m_deleteTimer.setInterval(m_delays.deleteTickMs);
    // Not 0 ms: a timer without interval would spin the sync thread while it waits.
    m_parentDeleteTimer.setInterval(m_delays.parentTickMs);
    m_clearMarkersTimer.setInterval(m_delays.clearTickMs);
    m_subShareDeleteTimer.setInterval(m_delays.childTickMs);
    connect(&m_deleteTimer, &QTimer::timeout, this, &SharedFolderManager::timeout_delayed_deletes);
    connect(
        &m_parentDeleteTimer, &QTimer::timeout, this, &SharedFolderManager::timeout_delayed_parent_deletes);
    connect(
        &m_clearMarkersTimer, &QTimer::timeout, this, &SharedFolderManager::timeout_delayed_clear_dotfile);
    connect(&m_subShareDeleteTimer, &QTimer::timeout, this,
        &SharedFolderManager::timeout_delayed_subshare_deletes);
    // Two clocks with different uses: m_clock is set back by restartClock() and limits marker
    // clear retries, while m_monotonic runs on undisturbed, so the queue times taken from it for
    // held deletes stay comparable.
    m_clock.start();
    m_monotonic.start();
}

SharedFolderManager::~SharedFolderManager()
{
    qDebug() << "__thiscall HSync::SharedFolderManager::~SharedFolderManager(void)";
}

SharedFolderManager *SharedFolderManager::of(const std::shared_ptr<hsynccontext> &context)
{
    // Null without a context, without a manager, or when the manager is of another class.
    return context ? qobject_cast<SharedFolderManager *>(context->shared_folders.get()) : nullptr;
}

void SharedFolderManager::installMaker()
{
    SharedFolders::install([](std::shared_ptr<hsynccontext> context) -> std::shared_ptr<SharedFolders> {
        // The same object serves as the session's SharedFolders and as the installed
        // ShareRegistrations, so both views work on one registry.
        auto manager = std::make_shared<SharedFolderManager>(std::move(context));
        // The move and delete events reach the session's shares through it.
        ShareRegistrations::install(manager);
        return manager;
    });
}

// False also without a context or sync data, so a true result proves that m_context is set.
bool SharedFolderManager::insideRoot(const QString &localPath) const
{
    // A share's folder and markers are made only inside the sync folder.
    return m_context && m_context->syncdata && isBelowRoot(m_context->syncdata->local, localPath);
}

bool SharedFolderManager::loadShares()
{
    m_registry.load();
    return true;
}

// Brings the shares in line with a complete list. With A and B registered and B and C given, C is
// added, A is cleared, and then B and C are both updated and verified. A share that fails is
// logged and the rest go on; the result is true either way.
bool SharedFolderManager::setShares(const SharedFolderSet &newShares)
{
    SharedFolderSet current = m_registry.shares();
    if (current != newShares) {
        for (const SharedFolder &share : newShares - current) {
            log.trace(QStringLiteral("Setting shared folder %1").arg(share.toString()));
            if (!addShare(share))
                log.error(QStringLiteral("Unable to add new share %1").arg(share.localPath()));
        }
        // Taken from the registry again, since the additions above have changed it.
        SharedFolderSet gone = m_registry.shares() - newShares;
        if (!gone.isEmpty()) {
            // Before anything is deleted the registry is rebuilt and the difference taken anew, so
            // a share that was only a stale registry entry is not cleared.
            m_registry.clear();
            m_registry.load();
            gone = m_registry.shares() - newShares;
        }
        for (const SharedFolder &share : gone) {
            log.trace(QStringLiteral("Clearing shared folder %1").arg(share.localPath()));
            if (!deleteShareAndDotfile(share))
                log.error(QStringLiteral("Unable to delete_share_and_dotfile %1").arg(share.localPath()));
        }
    }
    // Runs even when the two sets were equal, which is how a missing marker or icon is put back
    // for a share that did not change.
    if (!m_registry.isEmpty()) {
        for (const SharedFolder &share : newShares) {
            if (!m_registry.update(share))
                qDebug() << "Failed update";
            if (!verifySharedFolderSettings(share))
                log.error(
                    QStringLiteral("Unable to verify shared folder settings %1").arg(share.localPath()));
        }
    }
    emit SharesUpdated(m_registry.shares());
    return true;
}

bool SharedFolderManager::addShare(const SharedFolder &share)
{
    if (!share.isValid() || !insideRoot(share.localPath())) {
        log.error(QStringLiteral("Refusing share outside the sync folder %1").arg(share.toString()));
        return false;
    }
    // insideRoot() has passed, so m_context needs no check from here on.
    if (!m_context->database || !m_context->database->insertShare(share)) {
        log.error(QStringLiteral("unable to add new shared folder %1").arg(share.localPath()));
    } else if (m_context->folder_cache && !m_context->folder_cache->contains(share.localPath())) {
        // A result of zero or less means the cache made no folder. That is only logged; the return
        // value is the registry's answer alone.
        if (m_context->folder_cache->createFolder(share.localPath()) <= 0)
            log.error(QStringLiteral("Unable to add shared folder to folder cache"));
        else
            log.trace(QStringLiteral("Added new share to folder cache %1").arg(share.localPath()));
    }
    return m_registry.insert(share);
}

bool SharedFolderManager::addSharedFolder(const SharedFolder &share)
{
    log.trace(QStringLiteral("Adding shared folder %1").arg(share.toString()));
    if (!addShare(share)) {
        log.error(QStringLiteral("Unable to add share... %1").arg(share.toString()));
        return false;
    }
    if (!verifySharedFolderSettings(share)) {
        log.error(QStringLiteral("Unable to verify shared folder settings %1").arg(share.toString()));
        return false;
    }
    emit SharesUpdated(m_registry.shares());
    return true;
}

// Changes the database first, then the marker, and the registry last. A failure on the way leaves
// the registry with the old values, so a repeated call still sees a difference and tries again.
bool SharedFolderManager::updateSharedFolder(const SharedFolder &share)
{
    if (!m_registry.isRegistered(share.remotePath())) {
        log.error(QStringLiteral("Cannot update shared folder that does not exist %1").arg(share.toString()));
        return false;
    }
    // Nothing to write: an unchanged share counts as success and sends no signal.
    if (!m_registry.differsFromRegistered(share))
        return true;
    if (!insideRoot(share.localPath())) {
        log.error(QStringLiteral("Refusing share outside the sync folder %1").arg(share.toString()));
        return false;
    }
    if (!m_context->database || !m_context->database->updateShare(share)) {
        log.error(QStringLiteral("Unable to update database with new shared folder information %1")
                      .arg(share.toString()));
        return false;
    }
    if (!updateSharedFolderFileState(share)) {
        log.error(QStringLiteral("Unable to update dotfile for shared folder %1").arg(share.toString()));
        return false;
    }
    if (m_registry.update(share))
        emit SharesUpdated(m_registry.shares());
    return true;
}

bool SharedFolderManager::clearShare(const SharedFolder &share)
{
    if (!deleteShareAndDotfile(share)) {
        log.error(QStringLiteral("Unable to clear share ... %1").arg(share.toString()));
        return false;
    }
    emit SharesUpdated(m_registry.shares());
    return true;
}

bool SharedFolderManager::removeShare(const QString &path)
{
    return clearShareAt(path, "No such share for remove share %1");
}

bool SharedFolderManager::removeRemoteShare(const QString &path)
{
    return clearShareAt(path, "No such remote share for remove share %1");
}

// Shared by removeShare() and removeRemoteShare(), which differ only in the message logged. The
// missing text is Latin-1 and needs a %1 for the path. An unknown path gives false, which the held
// deletes rely on to tell that a folder has moved.
bool SharedFolderManager::clearShareAt(const QString &path, const char *missing)
{
    const SharedFolder share = m_registry.find(path);
    if (!share.isValid()) {
        log.error(QString::fromLatin1(missing).arg(path));
        return false;
    }
    return clearShare(share);
}

// Clears the markers, then the database row, then the registry entry. A database failure is logged
// without stopping the removal, and the result tells only whether the registry gave up the share.
bool SharedFolderManager::deleteShareAndDotfile(const SharedFolder &share)
{
    // The registry's own record: the one given may name the paths of a list
    // that has moved on.
    SharedFolder registered = m_registry.byId(share.shareId());
    if (!registered.isValid())
        registered = share;
    // A path outside the sync folder is left untouched on disk, while its records are still
    // removed.
    if (insideRoot(registered.localPath()))
        clearSharedFolderMarkers(registered.localPath());
    if (!m_context->database || !m_context->database->deleteShare(registered))
        log.error(QStringLiteral("Unable to delete shared folder %1").arg(registered.localPath()));
    return m_registry.remove(registered);
}

// Called with the folder's new path. For a share registered at /sync/A whose marker turns up in
// /sync/B, the move is accepted once /sync/A is gone from disk. oldPath is written only after all
// checks have passed.
bool SharedFolderManager::beginMove(const QString &path, QString *oldPath)
{
    if (!hasSharedFolderDotfile(path)) {
        log.error(QStringLiteral("Cannot move folder that doesn't have a dotfile"));
        return false;
    }
    const SharedFolder marker = SharedFolder::fromMarkerFile(path);
    // The marker only names the share; where it was comes from the registry.
    const SharedFolder registered = marker.isValid() ? m_registry.byId(marker.shareId()) : SharedFolder();
    if (!registered.isValid()) {
        log.error(QStringLiteral("Invalid dotfile found in %1 - %2").arg(path, marker.toString()));
        return false;
    }
    // If the old folder still exists, the marker came along with a copy, and moving the
    // registration would take the share away from the original. An equal path means nothing has
    // moved.
    if (!insideRoot(path) || registered.localPath() == path || pathExists(registered.localPath())) {
        log.error(QStringLiteral("Invalid dotfile found in %1 - %2").arg(path, registered.toString()));
        return false;
    }
    if (oldPath)
        *oldPath = registered.localPath();
    log.trace(QStringLiteral("Started moving folder %1 to %2").arg(registered.localPath(), path));
    return moveSharedFolder(registered.localPath(), path);
}

// Moves the registration first, because the marker is then written from the moved record at its
// new path. When no share was registered at the old path this is only logged, and the call still
// drops the pending delete and succeeds. A failed marker write returns before either the drop or
// the signal.
bool SharedFolderManager::moveSharedFolder(const QString &oldLocal, const QString &newLocal)
{
    const SharedFolder moved = m_registry.move(oldLocal, newLocal);
    if (moved.isValid()) {
        if (!updateSharedFolderFileState(moved))
            return false;
    } else {
        log.trace(QStringLiteral("NO such file for MoveSharedFolder %1 - %2").arg(oldLocal, newLocal));
    }
    // Covers only a parent delete held under exactly this path. A held delete of the share itself
    // stays queued and is dropped when due, as no share is found at the old path any more.
    clearPendingDelete(oldLocal);
    emit SharesUpdated(m_registry.shares());
    return true;
}

QPair<QString, QString> SharedFolderManager::sharePaths(const QString &path) const
{
    if (!m_registry.isRegistered(path))
        return qMakePair(QString(), QString());
    return m_registry.find(path).localPathAndName();
}

// Finds the share that a remote path is or lies in; the first match wins. The test for paths below
// a share ignores letter case, so /team/a.txt belongs to a share at /Team. Without a match both
// strings are null.
QPair<QString, QString> SharedFolderManager::shareForPath(const QString &remotePath) const
{
    for (const QString &remote : m_registry.remotePaths()) {
        if (remote == remotePath || isSubPath(remote, remotePath, Qt::CaseInsensitive))
            return m_registry.find(remote).localPathAndName();
    }
    return qMakePair(QString(), QString());
}

// Looks both ways, for a share containing the path and for a share lying below it, since shares
// may not nest in either direction. sharePath may be null and is left alone when nothing is found.
bool SharedFolderManager::findShareAroundPath(const QString &path, QString *sharePath) const
{
    for (const QString &local : m_registry.localPaths()) {
        if (isSubPath(local, path) || isSubPath(path, local)) {
            if (sharePath)
                *sharePath = local;
            return true;
        }
    }
    return false;
}

bool SharedFolderManager::sharedFoldersBelow(const QString &path, QStringList *paths) const
{
    QStringList found;
    for (const QString &local : m_registry.localPaths()) {
        if (isSubPath(path, local))
            found.append(local);
    }
    // Appended, so entries already in the caller's list stay; the result speaks only of those
    // found now. A null list just asks whether there are any.
    if (paths)
        paths->append(found);
    return !found.isEmpty();
}

QList<SharedFolder> SharedFolderManager::sharedFoldersBelow(const QString &localPath) const
{
    QStringList paths;
    sharedFoldersBelow(localPath, &paths);
    QList<SharedFolder> shares;
    for (const QString &path : paths)
        shares.append(m_registry.find(path));
    return shares;
}

// True when the path lies in a share that is still registered but whose folder is no longer a
// directory on disk, as during the time its delete is held back.
bool SharedFolderManager::childOfDeletedShare(const QString &path) const
{
    const QString share = m_registry.shareContaining(path);
    return !share.isNull() && !hasDirectoryAttribute(share);
}

} // namespace HSync
