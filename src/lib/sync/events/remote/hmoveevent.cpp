/*
 * Applies a remote move to the local tree, brings the rows, the folder cache and the share
 * registrations after it, and transfers what the move left unsettled. start() resolves both paths
 * and queues startMoving(), which hands over to moveFile() or moveFolder(). Both look for local
 * edits before they touch the disk, and once the move has been tried they go on to afterMove(),
 * which fetches downloads stranded at the old path and then uploads the edits. These transfers are
 * asynchronous: mEdits, mDownload and mUpload carry the state between them until finishEvent()
 * moves the shares and emits eventCompleted.
 */
#include "remote/hmoveevent.h"

#include "base/eventtype.h"
#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "context/rootpaths.h"
#include "context/shareregistrations.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "download/hdownloadevent.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "filters/refusednames.h"
#include "logger.h"
#include "pathcase.h"
#include "remote/foldermover.h"
#include "remote/knowntreedelete.h"
#include "session/hsynccontext.h"
#include "upload/huploadevent.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HMVER"));
    return logger;
}

} // namespace

// The path members stay empty until prepare(), or the first call of sourcePath() and
// destinationPath(), fills them from the notification.
HMoveEvent::HMoveEvent(const HNote::HNotification &notification)
    : HAbstractEvent(QStringLiteral("HMoveEvent"))
    , mNotification(notification)
    , mOrigin(notification.origin())
{
}

HMoveEvent::HMoveEvent(const QString &remoteSource, const QString &remoteDestination)
    : HAbstractEvent(QStringLiteral("HMoveEvent"))
    , mSourcePath(withoutTrailingSlash(localPathFor(remoteSource)))
    , mRemoteSourcePath(remoteSource)
    , mDestinationPath(withoutTrailingSlash(localPathFor(remoteDestination)))
    , mRemoteDestinationPath(remoteDestination)
{
}

int HMoveEvent::type() const
{
    return MoveEventType;
}

QString HMoveEvent::describe() const
{
    // The destination is passed first but stands second in the text: a move from /a to /b reads
    // "Move /a > /b". Before the paths are resolved, those of the notification are shown.
    if (!mRemoteSourcePath.isEmpty())
        return QStringLiteral("Move %2 > %1").arg(mRemoteDestinationPath, mRemoteSourcePath);
    return QStringLiteral("Move %2 > %1").arg(mNotification.destinationPath(), mNotification.path());
}

QString HMoveEvent::sourcePath()
{
    if (mSourcePath.isEmpty()) {
        mSourcePath = withoutTrailingSlash(localPathFor(mNotification.path()));
        // The remote path is taken back from the local one, so both members name the same item.
        // Filling it is a side effect that other methods rely on.
        mRemoteSourcePath = remotePathFor(mSourcePath);
    }
    return mSourcePath;
}

QString HMoveEvent::destinationPath()
{
    if (mDestinationPath.isEmpty()) {
        mDestinationPath = withoutTrailingSlash(localPathFor(mNotification.destinationPath()));
        mRemoteDestinationPath = remotePathFor(mDestinationPath);
    }
    return mDestinationPath;
}

// Called for the side effects: coversPair() and coveredByPair() read the remote paths as they are
// and do not resolve them.
void HMoveEvent::prepare()
{
    sourcePath();
    destinationPath();
}

// Both ends have to match, since a pair that shares only its source is a different move.
// coveredByPair() asks the same question with the roles swapped.
bool HMoveEvent::coversPair(const QString &a, const QString &b) const
{
    return isInsideIgnoringCase(mRemoteSourcePath, a) && isInsideIgnoringCase(mRemoteDestinationPath, b);
}

bool HMoveEvent::coveredByPair(const QString &a, const QString &b) const
{
    return isInsideIgnoringCase(a, mRemoteSourcePath) && isInsideIgnoringCase(b, mRemoteDestinationPath);
}

bool HMoveEvent::isValid() const
{
    // Worked out here already, so that a move made from a notification is
    // held back by an upload blocked below its source too.
    const QString source
        = mSourcePath.isEmpty() ? withoutTrailingSlash(localPathFor(mNotification.path())) : mSourcePath;
    if (!source.isEmpty() && BlockIndex::hasUploadBlockUnder(source)) {
        log().warn(QStringLiteral("Invalid move due to source block : %1").arg(source));
        return false;
    }
    return true;
}

bool HMoveEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    // Done before queueing, so that the remote paths can already be compared with other moves
    // while startMoving() waits.
    prepare();
    QMetaObject::invokeMethod(this, &HMoveEvent::startMoving, Qt::QueuedConnection);
    return true;
}

void HMoveEvent::startMoving()
{
    const QString source = sourcePath();
    const QString destination = destinationPath();
    const QString root = withoutTrailingSlash(localRoot());
    // An empty path lies outside the remote root. The root itself is refused too, at either end,
    // since the whole sync folder must not be renamed or replaced.
    if (source.isEmpty() || destination.isEmpty() || source == root || destination == root) {
        log().error(QStringLiteral("Refusing a move outside the sync folder %1 >> %2")
                        .arg(mNotification.path(), mNotification.destinationPath()));
        finishEvent();
        return;
    }
    const QString refused = RefusedNames(mContext->blacklist.get(), root).refusedPart(destination);
    if (!refused.isEmpty()) {
        // The local item cannot follow the service there: it stays, as last
        // synced, and nothing is left to do.
        log().warn(QStringLiteral("Keeping %1 as last synced: %2 is a name this client refuses")
                       .arg(source, refused));
        mSucceeded = true;
        // Emitted directly: finishEvent() would see mSucceeded and move the share registrations,
        // although the folder has stayed where it was.
        emit eventCompleted();
        return;
    }
    if (!pathExists(source)) {
        if (!pathExists(destination)) {
            // Removed here meanwhile: the removal goes up on its own, nothing is lost.
            log().warn(QStringLiteral("Neither old or new path exists for startMoving - %1 %2")
                            .arg(source, destination));
            mSucceeded = false;
        }
        finishEvent();
        return;
    }
    const QFileInfo info(source);
    // A link to a folder goes to moveFile(), which renames the link itself and leaves its target
    // alone.
    if (info.isDir() && !info.isSymLink())
        moveFolder(source, destination);
    else
        moveFile(source, destination);
}

void HMoveEvent::moveFile(const QString &source, const QString &destination)
{
    HDao::HSyncDatabase *db = mContext->database.get();
    // Fetched before the rename: the row is found by its old path and is then rewritten for the
    // new one.
    HSyncFile row = db->getFileByLocalPath(source);
    if (!row.isValid()) {
        // A row at the destination means the database already has this move, as when a rename made
        // here comes back from the service, so it counts as done. With no row at either end there
        // is nothing known to move.
        if (!db->getFileByLocalPath(destination).isValid()) {
            log().error(QStringLiteral("Invalid local ALREADY RENAMED file in remote_rename_event %1 >> %2")
                            .arg(source, destination));
        } else {
            log().debug(QStringLiteral("Ignoring local rename event that cycled back %1 >> %2")
                            .arg(source, destination));
            mSucceeded = true;
        }
        finishEvent();
        return;
    }
    // A rename does not make missing parent folders, so the destination's parent is seen to first.
    const QString parent = parentPathOf(destination);
    if (!pathExists(parent))
        mContext->folder_cache->createFolder(parent);
    // Must be asked before the rename, while the file still stands under the path its row names.
    const bool edited = !editsBelow(source).isEmpty();
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPaths(source, destination);
    // Never onto an existing name: a file standing there is kept.
    mSucceeded = renameFile(source, destination);
    if (!mSucceeded) {
        log().error(QStringLiteral("Error renaming %1 %2").arg(source, destination));
        finishEvent();
        return;
    }
    // Read after the rename, so that the row is given the file as it stands at its new place.
    const QFileInfo moved(destination);
    row.setMoving(moved);
    row.completeMove(remotePathFor(destination));
    const qint64 folder = mContext->folder_cache->parentOf(moved.absoluteFilePath());
    // A negative id means no parent was found in the cache; the row then keeps its old folder id.
    if (folder >= 0)
        row.setFolderId(folder);
    // The row now says that this content is not on the service, so the edit stays recognisable
    // even if its upload is aborted.
    if (edited)
        row.setState(DiscoveredFileState);
    if (db->updateFile(row)) {
        log().trace(QStringLiteral("Completed rename of file %1 >> %2").arg(source, destination));
        addActivity(SyncActivity(RemoteRenameActivity, 1, mOrigin));
    } else {
        // mSucceeded stays true, because the disk did move: the shares still follow and the edit
        // still goes up.
        log().error(QStringLiteral("Unable to update file by id in remote rename event %1 %2")
                        .arg(source, destination));
    }
    afterMove(edited ? QStringList { destination } : QStringList());
}

// Lists the files at or below the source that have a row but no longer match it. The paths are
// those before the move, so callers have to run this first and translate the result afterwards.
QStringList HMoveEvent::editsBelow(const QString &source) const
{
    const KnownTreeDelete known(mContext);
    HDao::HSyncDatabase *db = mContext->database.get();
    QStringList edits;
    const auto check = [&](const QString &file) {
        // Only files the database knows: new ones go up through their own events.
        if (db && db->getFileByLocalPath(file).isValid() && !known.isKnownAndUnchanged(file))
            edits.append(file);
    };
    const QFileInfo info(source);
    if (!info.isDir() || info.isSymLink()) {
        check(source);
        return edits;
    }
    // Hidden and System bring in dot files and special entries. Without FollowSymlinks the walk
    // does not enter linked folders, and links to files are dropped in the loop.
    QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!it.fileInfo().isSymLink())
            check(file);
    }
    return edits;
}

// The list must not be empty: its first file goes to the constructor, and the loop adds the rest
// from index 1.
void HMoveEvent::uploadEdits(const QStringList &files)
{
    log().info(QStringLiteral("%1 edited files go up at their new place %2")
                   .arg(files.size())
                   .arg(mDestinationPath));
    mUpload = new HUploadEvent(files.first(), true);
    for (int i = 1; i < files.size(); ++i)
        mUpload->addFile(files.at(i));
    connect(mUpload, &HAbstractEvent::eventCompleted, this, &HMoveEvent::editsUploaded);
    // An upload that does not start will not report back, so the event has to finish here.
    if (!mUpload->start()) {
        mUpload->deleteLater();
        mUpload = nullptr;
        finishEvent();
    }
}

void HMoveEvent::editsUploaded()
{
    // A failed upload leaves a block of its own, which the block index retries.
    if (!mUpload || sender() != mUpload)
        return;
    // Taken over before the upload is let go, so that its activities are reported as part of this
    // move.
    addActivities(mUpload->activities());
    mUpload->deleteLater();
    mUpload = nullptr;
    finishEvent();
}

void HMoveEvent::moveFolder(const QString &source, const QString &destination)
{
    if (!mContext->folder_cache->contains(source)) {
        // A folder the database does not know is not the service's to move.
        log().error(QStringLiteral("No such folder for rename %1 >> %2").arg(source, destination));
        finishEvent();
        return;
    }
    // Collected while the files still lie under the source; the list is translated to the
    // destination at the end.
    const QStringList edits = editsBelow(source);
    const QStringList from = source.split(QLatin1Char('/'));
    const QStringList to = destination.split(QLatin1Char('/'));
    // Only a change of the last name counts as in place. /s/a/x to /s/a/y has four parts on each
    // side and the same parent, so one rename is tried; /s/a/x to /s/b/x goes straight to the
    // FolderMover.
    const bool inPlace = from.size() == to.size() && parentPathOf(source) == parentPathOf(destination);
    mSucceeded = false;
    if (inPlace) {
        log().trace(QStringLiteral("Attempting to rename %1 - %2 >> %3")
                        .arg(parentPathOf(source), from.last(), to.last()));
        if (mContext->ignore_list)
            mContext->ignore_list->addBusyPaths(source, destination);
        mSucceeded = renameFileOrFolder(source, destination);
        if (!mSucceeded)
            log().error(QStringLiteral("Unable to rename folder %1 >> %2").arg(source, destination));
    }
    // Reached for a move to another parent and also after a failed rename, which is then tried
    // again file by file.
    if (!mSucceeded) {
        FolderMover mover(source, destination, mContext->ignore_list);
        const FolderMoveResult result = mover.run();
        // A single file or folder left in the source makes the move partial. A link that the mover
        // leaves out counts as well, through the folder it keeps in place.
        mSucceeded = !result.failed && result.failedFiles == 0 && result.deleteFailures == 0;
        if (mSucceeded) {
            log().trace(QStringLiteral("Moved %1 bytes for move of %2 >> %3")
                            .arg(result.bytes)
                            .arg(source, destination));
        } else if (result.failed) {
            // Nothing was moved in this case, so the rows still fit the disk.
            log().error(
                QStringLiteral("Unable to create destination for move %1 >> %2").arg(source, destination));
        } else if (result.unreadableFiles > 0) {
            log().error(QStringLiteral("Unreadable files for move... %1").arg(result.unreadableFiles));
        } else {
            log().error(QStringLiteral("Unable to move the entire folder %1 >> %2").arg(source, destination));
            log().error(QStringLiteral("Failed was %1")
                            .arg(QStringLiteral(" Files %1 / %2 Folders %3 / %4")
                                     .arg(result.failedFiles)
                                     .arg(result.files)
                                     .arg(result.deleteFailures)
                                     .arg(result.folders)));
            keepPartialMove(result);
        }
    }
    if (mSucceeded) {
        if (mContext->folder_cache->renameFolder(
                source, destination, mRemoteSourcePath, mRemoteDestinationPath)) {
            log().trace(QStringLiteral("Rename success %1 >> %2").arg(source, destination));
            addActivity(SyncActivity(FolderMovedActivity, 1, mOrigin));
        } else {
            log().trace(QStringLiteral("Cache failed a rename :S %1 >> %2").arg(source, destination));
        }
    } else {
        log().trace(QStringLiteral("Failed rename"));
    }
    QStringList moved;
    for (const QString &file : edits) {
        // With source /s/a and destination /s/b, the edit /s/a/d/f.txt becomes /s/b/d/f.txt. One
        // whose target is no file on disk is passed over.
        const QString target = rebaseBelow(source, destination, file);
        if (!target.isEmpty() && QFileInfo(target).isFile())
            moved.append(target);
    }
    // Also called after a failed move, since edits may have reached the destination in a partial
    // one.
    afterMove(moved);
}

// The edits wait in a member because a download may run first; leftBehindFetched() then picks them
// up. After a failed move nothing is fetched, as the old paths may still be in use.
void HMoveEvent::afterMove(const QStringList &edits)
{
    mEdits = edits;
    if (mSucceeded && fetchLeftBehind())
        return;
    uploadEditsOrFinish();
}

void HMoveEvent::uploadEditsOrFinish()
{
    // Taken out of the member before the upload starts, so that the same edits are not sent a
    // second time.
    const QStringList edits = mEdits;
    mEdits.clear();
    if (!edits.isEmpty()) {
        uploadEdits(edits);
        return;
    }
    finishEvent();
}

// True means that a download is running and leftBehindFetched() carries the event on. On false the
// caller has to go on by itself.
bool HMoveEvent::fetchLeftBehind()
{
    // A download below the source that failed because the service had moved
    // the file already (an edit and a move in quick succession): its block
    // names the old path, which the service no longer has, and a retry there
    // would bring the new bytes back to the old place. It follows the move
    // and is fetched from the new place now, before any edit goes up.
    if (mRemoteSourcePath.isEmpty() || mRemoteDestinationPath.isEmpty() || !BlockIndex::hasBlocks())
        return false;
    BlockIndex *blocks = BlockIndex::instance();
    QVector<SyncManagerMessage::SyncFile> files;
    for (const Block &block : blocks->heldBlocks()) {
        // Only a download block that carries its file message can be turned into a new download.
        if (!block.isDownloadBlock() || !block.extra)
            continue;
        // The moved path itself is compared apart from what lies below it. For a move from /a to
        // /b, a block on /a becomes /b and one on /a/f.txt becomes /b/f.txt; a block that yields
        // no new path is left alone.
        const QString remote = block.path == mRemoteSourcePath
            ? mRemoteDestinationPath
            : rebaseBelow(mRemoteSourcePath, mRemoteDestinationPath, block.path);
        const QString local = remote.isEmpty() ? QString() : withoutTrailingSlash(localPathFor(remote));
        if (local.isEmpty())
            continue;
        SyncManagerMessage::SyncFile file = *block.extra;
        file.remotePath = remote;
        file.localPath = local;
        // Dropped under its old path; the copy in file already carries the new ones.
        blocks->dropBlock(block.path);
        files.append(file);
    }
    if (files.isEmpty())
        return false;
    log().info(QStringLiteral("%1 downloads follow the move to %2").arg(files.size()).arg(mDestinationPath));
    mDownload = new HDownloadEvent();
    for (const SyncManagerMessage::SyncFile &file : qAsConst(files))
        mDownload->insertFile(file);
    connect(mDownload, &HAbstractEvent::eventCompleted, this, &HMoveEvent::leftBehindFetched);
    if (!mDownload->start()) {
        mDownload->deleteLater();
        mDownload = nullptr;
        return false;
    }
    return true;
}

void HMoveEvent::leftBehindFetched()
{
    // A failed download leaves a block at the new path, which the block index retries.
    if (!mDownload || sender() != mDownload)
        return;
    addActivities(mDownload->activities());
    mDownload->deleteLater();
    mDownload = nullptr;
    // The edits go up whether or not the download succeeded.
    uploadEditsOrFinish();
}

void HMoveEvent::keepPartialMove(const FolderMoveResult &result)
{
    // The database follows the disk: the moved files' rows go with them,
    // the folders that went from the source leave the cache, and what
    // stayed keeps its rows. A known file that stayed becomes a blocked
    // delete (the service holds it at the destination now, and the next
    // confirmation brings it there); a file the service has not seen stays
    // without a block.
    HSyncFolderCache *cache = mContext->folder_cache.get();
    HDao::HSyncDatabase *db = mContext->database.get();
    for (const auto &pair : result.moved) {
        HSyncFile row = db->getFileByLocalPath(pair.first);
        // No row means the service has not seen the file: it has moved on disk and there is
        // nothing to rewrite.
        if (!row.isValid())
            continue;
        const QString folder = parentPathOf(pair.second);
        // The row needs the id of its new folder, so a folder missing from the cache is created
        // there. A negative id leaves the old one in the row.
        const qint64 id = cache->contains(folder) ? cache->folder(folder).id() : cache->createFolder(folder);
        row.setLocalPath(pair.second);
        row.setRemotePath(remotePathFor(pair.second));
        if (id >= 0)
            row.setFolderId(id);
        if (!db->updateFile(row))
            log().error(QStringLiteral("Unable to update file by id in remote rename event %1 %2")
                            .arg(pair.first, pair.second));
    }
    const QString source = result.sourceRoot;
    QStringList gone;
    // Collected first and deleted afterwards, so that the cache does not change while its paths
    // are being walked.
    for (const QString &path : cache->localPaths()) {
        if ((platform::samePath(path, source) || isBelowRoot(source, path)) && !pathExists(path))
            gone.append(path);
    }
    // Fewest slashes first, so parents come before their children: /s/a has two and /s/a/b has
    // three.
    std::sort(gone.begin(), gone.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/'));
    });
    for (const QString &path : qAsConst(gone)) {
        // Deleting a parent may have taken this folder out of the cache already.
        if (cache->contains(path))
            cache->deleteFolder(path);
    }
    const KnownTreeDelete known(mContext);
    // The vanished folders have left the cache by now, so this pass meets the source folders that
    // stayed.
    for (const QString &path : cache->localPaths()) {
        if (!platform::samePath(path, source) && !isBelowRoot(source, path))
            continue;
        // Lists only the files directly inside; each deeper folder in the cache gets its own turn
        // in the outer loop.
        const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &entry : entries) {
            // Only where its name at the destination is free: a file standing
            // there is another one, and both are kept.
            const QString target = rebaseBelow(source, result.targetRoot, entry.absoluteFilePath());
            // An edited or unknown file gets no block, because the retry would delete content that
            // exists only here.
            if (known.isKnownAndUnchanged(entry.absoluteFilePath()) && !target.isEmpty()
                && !pathExists(target))
                known.blockDelete(entry.absoluteFilePath(), false);
            else
                log().trace(QStringLiteral("Keeping %1 in the source").arg(entry.absoluteFilePath()));
        }
    }
}

// Runs from finishEvent() after a successful move and uses the local paths, which must be resolved
// by then. If the moved folder is itself shared, only its own registration is moved.
void HMoveEvent::moveShareRegistrations()
{
    const std::shared_ptr<ShareRegistrations> shares = ShareRegistrations::installed();
    if (!shares)
        return;
    if (shares->isSharedFolder(mSourcePath)) {
        if (!shares->moveSharedFolder(mSourcePath, mDestinationPath))
            log().error(QStringLiteral("Unable to move shared folder.... %1 >> %2")
                            .arg(mSourcePath, mDestinationPath));
        return;
    }
    for (const SharedFolder &share : shares->sharedFoldersBelow(mSourcePath)) {
        // A share below the moved folder keeps its place relative to it: when /s/a moves to /s/b,
        // a share at /s/a/x is registered at /s/b/x.
        const QString moved = rebaseBelow(mSourcePath, mDestinationPath, share.localPath());
        if (!moved.isEmpty() && shares->moveSharedFolder(share.localPath(), moved))
            log().trace(QStringLiteral("Moved shared folder %1 since parent %2 moved")
                            .arg(share.localPath(), mSourcePath));
        else
            log().trace(
                QStringLiteral("Unable to move shared folder  %1 >> %2 -- ").arg(share.localPath(), moved));
    }
}

void HMoveEvent::finishEvent()
{
    if (mSucceeded)
        moveShareRegistrations();
    emit eventCompleted();
}

bool HMoveEvent::abortEvent()
{
    log().trace(QStringLiteral("Event aborting"));
    mAborted = true;
    if (mDownload) {
        // Disconnected before the abort, so that a completion signal sent during it cannot reach
        // leftBehindFetched() and start the upload.
        disconnect(mDownload, nullptr, this, nullptr);
        mDownload->abortEvent();
        mDownload->deleteLater();
        mDownload = nullptr;
    }
    // Emptied so that no later step finds edits to send.
    mEdits.clear();
    if (mUpload) {
        // The moved edits keep rows that say they are not on the service.
        disconnect(mUpload, nullptr, this, nullptr);
        mUpload->abortEvent();
        mUpload->deleteLater();
        mUpload = nullptr;
    }
    return true;
}

} // namespace HSync
