/*
 * Applies a remote delete to the disk, the database and the share registrations, then sends up
 * files that were kept because they had changed here. start() only queues runDeletePath(), which
 * splits on whether the item still stands on disk: if so deleteExisting() removes it, otherwise
 * only its rows go. Both ways end in finishEvent(), which reads mExisted, mHandled and mKept to
 * choose between recording an activity, queueing blocked deletes and uploading the kept files.
 * Completion is emitted there, or once that upload has ended, so these members must be settled
 * before finishEvent() is called.
 */
#include "remote/hdeletepathevent.h"

#include "base/eventtype.h"
#include "cache/hsyncfoldercache.h"
#include "context/rootpaths.h"
#include "context/shareregistrations.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "db/syncfolder.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "logger.h"
#include "push/hnotification.h"
#include "remote/knowntreedelete.h"
#include "session/hsynccontext.h"
#include "upload/huploadevent.h"

#include <QFileInfo>
#include <QMetaObject>
#include <cerrno>
#include <cstring>
#include <utility>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HDELP"));
    return logger;
}

// A real folder, not a link to one.
bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so the second test is what makes a link to a folder count as a single
    // entry instead of the tree it points to.
    return info.isDir() && !info.isSymLink();
}

} // namespace

HDeletePathEvent::HDeletePathEvent(const HNote::HNotification &notification)
    : HAbstractEvent(QStringLiteral("HDeletePathEvent"))
    , mUuid(notification.uuid())
    , mRemotePath(notification.path())
    , mOrigin(notification.origin())
{
}

// Without a notification mOrigin keeps its default value and goes into the recorded activity like
// that.
HDeletePathEvent::HDeletePathEvent(const QString &remotePath, const HUuid &uuid)
    : HAbstractEvent(QStringLiteral("HDeletePathEvent"))
    , mUuid(uuid)
    , mRemotePath(remotePath)
{
}

int HDeletePathEvent::type() const
{
    return DeletePathEventType;
}

QString HDeletePathEvent::describe() const
{
    return QStringLiteral("RDELE : %1").arg(mRemotePath);
}

// Worked out on first use and kept in the mutable mLocalPath. An empty result is not remembered as
// such: a path that maps to nothing is mapped again on the next call.
QString HDeletePathEvent::localPath() const
{
    // Through the checked mapping: a path outside the remote root, or one
    // with "." or ".." parts, names nothing here.
    if (mLocalPath.isEmpty())
        mLocalPath = withoutTrailingSlash(localPathFor(mRemotePath));
    return mLocalPath;
}

// Strictly inside: the deleted path itself is not covered, since a path of the same length or
// shorter is turned down first.
bool HDeletePathEvent::covers(const QString &path) const
{
    if (path.size() <= mRemotePath.size())
        return false;
    if (mRemotePath.endsWith(QLatin1Char('/')))
        return path.startsWith(mRemotePath);
    // The added slash keeps siblings out: a delete of /a/b covers /a/b/c but not /a/bc.
    return path.startsWith(mRemotePath + QLatin1Char('/'), Qt::CaseInsensitive);
}

// Guards against deleting something that only resembles the target: the path in the row must equal
// the local path exactly, letter case included, or the answer is false.
bool HDeletePathEvent::stillNeeded()
{
    const QString local = localPath();
    // With nothing on disk there is still work to do: runDeletePath() clears the rows, and it also
    // ends an event whose path maps to nothing.
    if (local.isEmpty() || !pathExists(local))
        return true;
    QString known;
    if (isRealFolder(local)) {
        known = mContext->database->getFolderByLocalPath(local).localPath();
        if (known == local) {
            log().trace(QStringLiteral("Validated delete of folder [%1]").arg(local));
            return true;
        }
    } else {
        known = mContext->database->getFileByLocalPath(local).localPath();
        if (known == local) {
            log().trace(QStringLiteral("Validated delete of file [%1]").arg(local));
            return true;
        }
    }
    log().error(QStringLiteral("This was not what was supposed to be deleted. %1 != %2").arg(known, local));
    return false;
}

bool HDeletePathEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    log().trace(QStringLiteral("Starting delete path event %1").arg(describe()));
    // Queued, so the delete runs from the event loop after start() has returned, and the caller
    // does not get eventCompleted in the middle of this call.
    QMetaObject::invokeMethod(this, &HDeletePathEvent::runDeletePath, Qt::QueuedConnection);
    return true;
}

// True when the path is already gone. For a folder the refused items are left in mFailedFiles and
// mFailedFolders; for a single file the caller has to note the failure itself, as deleteExisting()
// does.
bool HDeletePathEvent::deleteFromDisk(const QString &path)
{
    if (!pathExists(path))
        return true;
    // Marked before anything is removed, so that the echo of the delete finds the mark in place.
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPath(path, BusyLocalDelete);
    KnownTreeDelete deleter(mContext);
    if (!isRealFolder(path))
        return deleter.removeEntry(path, false);
    const KnownTreeDelete::Outcome outcome = deleter.deleteFolder(path);
    mFailedFiles = outcome.failedFiles;
    mFailedFolders = outcome.failedFolders;
    if (!outcome.kept.isEmpty())
        log().info(QStringLiteral("Kept %1 items the service has not seen in %2")
                       .arg(outcome.kept.size())
                       .arg(path));
    // Only files without a row are sent up from here. Kept folders, and files that still have a
    // row, are passed over.
    for (const QString &item : outcome.kept) {
        if (QFileInfo(item).isFile() && !mContext->database->getFileByLocalPath(item).isValid())
            mKept << item;
    }
    for (const QString &unread : outcome.unreadFolders)
        log().error(QStringLiteral("Unable to read %1; its content stays").arg(unread));
    return outcome.clean();
}

void HDeletePathEvent::runDeletePath()
{
    const QString local = localPath();
    if (local.isEmpty() || local == withoutTrailingSlash(localRoot())) {
        // The sync root itself, or nothing of ours, is never deleted.
        log().trace(QStringLiteral("Invalid dp %1").arg(local.isEmpty() ? mRemotePath : local));
        // mExisted is still 0 here, so finishEvent() neither records an activity nor queues a
        // block.
        mHandled = true;
        finishEvent();
        return;
    }
    const QString absolute = QFileInfo(local).absoluteFilePath();
    if (pathExists(local)) {
        mExisted = 1;
        if (mContext->ignore_list)
            mContext->ignore_list->addBusyPath(local, BusyLocalDelete);
        // Settled before the delete, because afterwards the disk can no longer tell a folder from
        // a file, and both forgetShares() and the activity depend on it.
        mIsFolder = isRealFolder(absolute);
        deleteExisting(absolute);
        // What stayed (kept or refused) owes no echo.
        if (mContext->ignore_list) {
            // The mark was set under local here and under the absolute path in deleteFromDisk().
            // The two spellings may differ, so both are settled.
            mContext->ignore_list->settleDelete(local);
            mContext->ignore_list->settleDelete(absolute);
        }
    } else {
        mExisted = 0;
        // With nothing on disk the folder cache decides what the item was; a path it does not hold
        // is treated as a file.
        mIsFolder = mContext->folder_cache->contains(absolute);
        if (mIsFolder) {
            if (mContext->folder_cache->deleteFolder(absolute))
                log().trace(QStringLiteral("Deleted path from database successfully aswell %1").arg(local));
        } else if (!mContext->database->deleteFileByLocalPath(absolute)) {
            log().error(
                QStringLiteral("Failed to remove file by local hash for delete_file %1").arg(absolute));
        }
    }
    if (mIsFolder)
        forgetShares(absolute);
    finishEvent();
}

// Sets mHandled when nothing is left to retry; left false, it sends finishEvent() to
// queueBlocks().
void HDeletePathEvent::deleteExisting(const QString &path)
{
    const QString local = localPath();
    if (mIsFolder) {
        log().trace(QStringLiteral("Delete Dir exists %1").arg(path));
        if (deleteFromDisk(path)) {
            log().trace(QStringLiteral("Deleted path from disk. Now from database %1").arg(local));
            log().info(QStringLiteral("Del %1").arg(local));
            mHandled = true;
        } else {
            log().error(QStringLiteral("Failed to delete path %1 ").arg(local));
        }
        // The deleter forgot the rows of what it removed and kept the rest.
        if (!mContext->folder_cache->contains(path))
            log().trace(QStringLiteral("Deleted path from database successfully aswell %1").arg(local));
        return;
    }
    log().trace(QStringLiteral("Delete File exists %1").arg(path));
    KnownTreeDelete deleter(mContext);
    // deleteFromDisk() hands a file straight to removeEntry(), so the question whether it was
    // edited here has to come first.
    if (!deleter.isKnownAndUnchanged(path)) {
        // Changed since it was synced: the edit stays and, without its
        // row, goes up again as a new file.
        log().info(QStringLiteral("Kept %1: changed since it was synced").arg(path));
        mContext->database->deleteFileByLocalPath(path);
        mKept << path;
        mHandled = true;
        return;
    }
    if (deleteFromDisk(path)) {
        mHandled = mContext->database->deleteFileByLocalPath(path);
        if (mHandled)
            log().info(QStringLiteral("Deleted file:[%1]").arg(local));
        else
            log().error(QStringLiteral("Failed to remove file by local hash for delete_file %1").arg(path));
    } else {
        // Saved at once, since building the log message can itself overwrite errno.
        const int error = errno;
        log().error(QStringLiteral("Failed to delete existing file %1 [%2]")
                        .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        mFailedFiles = QStringList { path };
    }
}

// A folder with the share marker is itself the shared one and is removed under the event's remote
// path. Otherwise each shared folder below it is removed under its own remote path.
void HDeletePathEvent::forgetShares(const QString &path)
{
    const std::shared_ptr<ShareRegistrations> shares = ShareRegistrations::installed();
    if (!shares)
        return;
    if (hasShareMarker(path)) {
        if (!shares->removeRemoteShare(mRemotePath))
            log().error(QStringLiteral("Unable to remove shared folder '%1' on DELETE_DIR").arg(mRemotePath));
        return;
    }
    for (const SharedFolder &child : shares->sharedFoldersBelow(path)) {
        log().trace(QStringLiteral("Found shared child folder in delete! %2").arg(child.localPath()));
        if (!shares->removeRemoteShare(child.remotePath()))
            log().error(
                QStringLiteral("Unable to remove shared folder '%1' on DELETE_DIR").arg(child.remotePath()));
    }
}

void HDeletePathEvent::queueBlocks()
{
    log().trace(QStringLiteral("Queuing delete block %1").arg(localPath()));
    // One block per refused item, never one for the whole folder: the
    // retry deletes what its path names, and the folder may hold files
    // the service has not seen.
    const KnownTreeDelete deleter(mContext);
    for (const QString &file : qAsConst(mFailedFiles))
        deleter.blockDelete(file, false);
    for (const QString &folder : qAsConst(mFailedFolders))
        deleter.blockDelete(folder, true);
}

void HDeletePathEvent::finishEvent()
{
    log().trace(QStringLiteral("Completed"));
    if (mExisted > 0) {
        if (mHandled) {
            addActivity(
                SyncActivity(mIsFolder ? LocalFolderDeletedActivity : LocalFileDeletedActivity, 1, mOrigin));
        } else {
            queueBlocks();
            // From here the blocks own the retry, so succeeded() answers true for this event.
            mHandled = true;
        }
    }
    // An aborted event still deletes, but it starts no upload of the kept files.
    if (!mKept.isEmpty() && !mAborted) {
        startKeptUploads();
        return;
    }
    emit eventCompleted();
}

void HDeletePathEvent::startKeptUploads()
{
    // Its own event may be long gone (the edit went up, or failed to, before
    // the delete came): the kept version is sent from here.
    log().info(
        QStringLiteral("Uploading %1 files the service deleted but were changed here").arg(mKept.size()));
    // Emptied by the exchange, so that another call of finishEvent(), a public slot, does not send
    // the same files twice.
    mUpload = HUploadEvent::forFiles(std::exchange(mKept, {}));
    connect(mUpload, &HAbstractEvent::eventCompleted, this, &HDeletePathEvent::keptUploaded);
    if (!mUpload->start()) {
        mUpload->deleteLater();
        mUpload = nullptr;
        emit eventCompleted();
    }
}

void HDeletePathEvent::keptUploaded()
{
    // A failed upload leaves its own block, which the block index retries.
    if (!mUpload || sender() != mUpload)
        return;
    // Deleted later, not now, because this slot runs inside a signal of that very upload.
    mUpload->deleteLater();
    mUpload = nullptr;
    emit eventCompleted();
}

// Only raises the flag that finishEvent() reads; an upload of kept files that is already running
// goes on.
bool HDeletePathEvent::abortEvent()
{
    mAborted = true;
    return false;
}

} // namespace HSync
