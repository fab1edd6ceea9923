/*
 * Carries a local rename or move over to the service. start() works out the remote paths and
 * queues startMoving(), which decides from the database rows and the disk whether to post a move,
 * upload the destination as a file instead, or give up. moved() handles the reply, brings the
 * cache or row to the new path, and may hand over to one follow-up event: a download if the
 * service's file was newer, or an upload of later local changes. The follow-up's result then
 * becomes the move's own. Unless aborted, the event ends in finishEvent().
 */
#include "local/hlocalmoveevent.h"

#include "base/eventtype.h"
#include "cache/hsyncfoldercache.h"
#include "context/rootpaths.h"
#include "context/shareregistrations.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "download/servicefiledownload.h"
#include "eventapi/syncevent.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "hftpfile.h"
#include "hftpfolder.h"
#include "logger.h"
#include "operations/cancellable.h"
#include "operations/stub.h"
#include "replyxml.h"
#include "session/hsynccontext.h"
#include "shellhelpers.h"
#include "textutils.h"
#include "upload/huploadevent.h"

#include <QFileInfo>
#include <QMetaObject>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HMVE"));
    return logger;
}

// For the log only: "e" for a path that exists, "n" for one that does not.
const char *presence(const QString &path)
{
    return pathExists(path) ? "e" : "n";
}

} // namespace

HLocalMoveEvent::HLocalMoveEvent(const QString &source, const QString &destination, bool isFolder)
    : HAbstractEvent(QStringLiteral("HLocalMoveEvent"))
    , mSourcePath(source)
    , mDestinationPath(destination)
    , mIsFolder(isFolder)
{
}

HLocalMoveEvent::~HLocalMoveEvent()
{
    // An upload still running after an abort is ours to stop and free.
    if (mUploadEvent) {
        mUploadEvent->abortEvent();
        mUploadEvent->deleteLater();
    }
    if (mDownloadEvent) {
        mDownloadEvent->abortEvent();
        mDownloadEvent->deleteLater();
    }
}

int HLocalMoveEvent::type() const
{
    return MoveEventType;
}

QString HLocalMoveEvent::describe() const
{
    return QStringLiteral("Local Move %1 >> %2").arg(mSourcePath, mDestinationPath);
}

// True for the destination itself and for what lies inside it, ignoring letter case; movesAway()
// asks the same of the source.
bool HLocalMoveEvent::coversPath(const QString &path) const
{
    return path.compare(mDestinationPath, Qt::CaseInsensitive) == 0
        || isInsideIgnoringCase(mDestinationPath, path);
}

bool HLocalMoveEvent::movesAway(const QString &path) const
{
    return path.compare(mSourcePath, Qt::CaseInsensitive) == 0 || isInsideIgnoringCase(mSourcePath, path);
}

// For "/s/a" moved to "/s/b", the pair "/s/a/x" and "/s/b/x" is covered: both ends must lie inside
// this move's ends. coveredByPair() asks the reverse, whether a larger move contains this one.
bool HLocalMoveEvent::coversPair(const QString &a, const QString &b) const
{
    return isInsideIgnoringCase(mSourcePath, a) && isInsideIgnoringCase(mDestinationPath, b);
}

bool HLocalMoveEvent::coveredByPair(const QString &a, const QString &b) const
{
    return isInsideIgnoringCase(a, mSourcePath) && isInsideIgnoringCase(b, mDestinationPath);
}

bool HLocalMoveEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    prepare();
    QMetaObject::invokeMethod(this, &HLocalMoveEvent::startMoving, Qt::QueuedConnection);
    return true;
}

void HLocalMoveEvent::prepare()
{
    mRemoteSourcePath = remotePathFor(mSourcePath);
    mRemoteDestinationPath = remotePathFor(mDestinationPath);
}

void HLocalMoveEvent::startMoving()
{
    if (mRemoteSourcePath.isEmpty() || mRemoteDestinationPath.isEmpty() || !mContext->database) {
        log().error(QStringLiteral("No such file for rename %1 to %2").arg(mSourcePath, mDestinationPath));
        finishEvent();
        return;
    }
    if (mIsFolder) {
        if (!mContext->folder_cache->folder(mSourcePath).isValid()) {
            log().error(
                QStringLiteral("No such folder for rename %1 to %2").arg(mSourcePath, mDestinationPath));
            finishEvent();
            return;
        }
        startMoveRequest();
        return;
    }
    HDao::HSyncDatabase *db = mContext->database.get();
    const QFileInfo destination(mDestinationPath);
    // "A.txt" to "a.txt" is such a rename. On a file system that ignores case both names then
    // exist on disk, so the checks for an occupied name must be passed over.
    const bool caseOnly = mSourcePath.compare(mDestinationPath, Qt::CaseInsensitive) == 0;
    HSyncFile source = db->getFileByLocalPath(mSourcePath);
    if (!source.isValid()) {
        // No row for the old name. The upload is right only if the file really has moved, that is,
        // the old name is gone and the new one exists; otherwise the event ends without a request.
        if (pathExists(mSourcePath) || !pathExists(mDestinationPath)) {
            log().error(
                QStringLiteral("No such file for rename %1 to %2").arg(mSourcePath, mDestinationPath));
            finishEvent();
            return;
        }
        log().trace(QStringLiteral("Invalid rename. U. Do upload %1").arg(mDestinationPath));
        startUpload();
        return;
    }
    const HSyncFile target = db->getFileByLocalPath(mDestinationPath);
    if (!caseOnly && !target.isValid() && pathExists(mSourcePath) && pathExists(mDestinationPath)) {
        // The old name holds a file again, in most cases the service's newer
        // version that came down while the move waited: the service's file
        // there is that one, and a move would carry it off under the bytes
        // moved here. The moved file goes up as a file of its own.
        log().info(QStringLiteral("%1 is back; %2 goes up as a new file").arg(mSourcePath, mDestinationPath));
        startUpload();
        return;
    }
    // The plain case: no file is recorded under the new name, or only the letter case changes, so
    // the service can be asked to move its file.
    if (!target.isValid() || caseOnly) {
        // Remembered only for a row in sync; moved() compares it with the checksum the service
        // reports. Left empty, it turns that comparison off.
        if (source.state() == UpdatedFileState)
            mSyncedChecksum = source.checksum();
        // Stores the destination in the row while the move is under way. The row is still looked
        // up by its old path, and moved() repeats this step if the new path did not get saved.
        source.setMoving(destination);
        if (!db->updateFile(source))
            log().error(QStringLiteral("Unable to update folder after setrename"));
        startMoveRequest();
        return;
    }
    // The new name already has a row of its own. An upload over it is allowed only if the old file
    // is gone, the new one exists and the source row was not in sync; with a synced source the
    // event fails instead of dropping that row.
    if (pathExists(mSourcePath) || !pathExists(mDestinationPath) || source.state() == UpdatedFileState) {
        mSucceeded = false;
        log().error(QStringLiteral("dest exists for move %1 >> %2 [%3] [%4]")
                        .arg(mSourcePath, mDestinationPath, QLatin1String(presence(mSourcePath)),
                            QLatin1String(presence(mDestinationPath))));
        finishEvent();
        return;
    }
    if (!db->deleteFile(source))
        log().warn(QStringLiteral("unable to remove file"));
    log().trace(QStringLiteral("Invalid rename. D. Do upload %1").arg(mDestinationPath));
    startUpload();
}

void HLocalMoveEvent::startMoveRequest()
{
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPaths(mRemoteSourcePath, mRemoteDestinationPath);
    const QPointer<HLocalMoveEvent> self(this);
    mCancellable = mContext->api->post_and_process(mRemoteSourcePath,
        [self](QByteArray data, Error error) {
            if (self)
                self->moved(data, error);
        },
        { { mIsFolder ? QStringLiteral("mvDir") : QStringLiteral("mv"), mRemoteDestinationPath } });
}

// Must run after the rows carry their new paths, as it looks under the destination. Returns the
// files whose row is in sync but whose file on disk now differs from it; rows in another state and
// files that are gone are left out.
QStringList HLocalMoveEvent::changedSinceMove() const
{
    QStringList changed;
    HDao::HSyncDatabase *db = mContext->database.get();
    const auto differs = [](const HSyncFile &row) {
        const QFileInfo now(row.localPath());
        return row.state() == UpdatedFileState && pathExists(row.localPath()) && row.differsFrom(now);
    };
    if (!mIsFolder) {
        const HSyncFile row = db->getFileByLocalPath(mDestinationPath);
        if (row.isValid() && differs(row))
            changed << mDestinationPath;
        return changed;
    }
    for (const QString &folder : mContext->folder_cache->localPaths()) {
        if (folder != mDestinationPath && !isSubPath(mDestinationPath, folder))
            continue;
        const QHash<QString, HSyncFile> rows = db->getFilesHash(mContext->folder_cache->folder(folder).id());
        for (const HSyncFile &row : rows) {
            if (differs(row))
                changed << row.localPath();
        }
    }
    // The rows come out of a hash in no fixed order; sorting makes the upload list repeatable.
    changed.sort();
    return changed;
}

void HLocalMoveEvent::startUpload(const QStringList &paths)
{
    // No list means the destination itself, so files is never empty and first() has an element.
    const QStringList files = paths.isEmpty() ? QStringList { mDestinationPath } : paths;
    auto *upload = new HUploadEvent(QFileInfo(files.first()).absoluteFilePath(), false);
    for (int i = 1; i < files.size(); ++i)
        upload->addPath(QFileInfo(files.at(i)).absoluteFilePath());
    mUploadEvent = upload;
    connect(upload, &HAbstractEvent::eventCompleted, this, &HLocalMoveEvent::uploadEventCompleted);
    upload->start();
}

void HLocalMoveEvent::moved(const QByteArray &reply, Error error)
{
    // The service may answer the name in another Unicode form; that is the
    // same name. Another letter case is another name.
    QString returned;
    Hftp::Revision carried;
    if (error.code() == Error::NoError) {
        // An unreadable reply returns no path, which is not the expected one.
        if (mIsFolder) {
            Hftp::Folder element;
            (void)Hftp::replyxml::readElement(reply, QStringLiteral("folder"),
                [&element](QXmlStreamReader &r) { element = Hftp::Folder(r); });
            returned = element.fullPath();
        } else {
            Hftp::File element;
            (void)Hftp::replyxml::readElement(
                reply, QStringLiteral("file"), [&element](QXmlStreamReader &r) { element = Hftp::File(r); });
            returned = element.fullPath();
            carried = element.currentRevision();
        }
        // An answer naming another path, or none, turns a successful request into a failure, so
        // neither the cache nor the row is renamed.
        if (!sameInNfc(returned, mRemoteDestinationPath)) {
            error = Error(Error::InvalidState,
                (mIsFolder ? QStringLiteral("The returned folder-path ")
                           : QStringLiteral("The returned file-path "))
                    + returned + QStringLiteral(" is not the expected path ") + mRemoteDestinationPath);
        }
    }
    log().trace(QStringLiteral("completed_move %1 %2 %3")
                    .arg(mSourcePath, mDestinationPath,
                        error.code() == Error::NoError ? QStringLiteral("OK") : error.message()));
    mSucceeded = error.code() == Error::NoError;
    // Changes made after the move were not taken while it waited (the move
    // carries the content): they go up once it is done.
    QStringList changedSince;
    if (mSucceeded && mIsFolder) {
        if (mContext->folder_cache->contains(mSourcePath)) {
            if (!mContext->folder_cache->renameFolder(
                    mSourcePath, mDestinationPath, mRemoteSourcePath, mRemoteDestinationPath))
                log().error(QStringLiteral("Failed to doRename %1 >> %2").arg(mSourcePath, mDestinationPath));
            else
                changedSince = changedSinceMove();
        } else {
            log().error(QStringLiteral("No such folder to rename %1").arg(mSourcePath));
        }
        addActivity(SyncActivity(FolderMovedActivity, 1, OriginRecord()));
    } else if (mSucceeded) {
        HSyncFile row = mContext->database->getFileByLocalPath(mSourcePath);
        if (!row.isValid()) {
            log().error(QStringLiteral("No such file for completed rename %1 to %2")
                            .arg(mSourcePath, mDestinationPath));
            mSucceeded = false;
            finishEvent();
            return;
        }
        // Another device's newer version was stored under the old name
        // before the move reached the service, which carried that one.
        const bool carriedNewer = !mSyncedChecksum.isEmpty() && !carried.md5.isEmpty()
            && Hftp::Revision::isCompleted(carried.state) && carried.md5 != mSyncedChecksum;
        // Makes up for a destination that was not saved before the request, so the row has one
        // when the move is completed.
        if (row.newPath().isEmpty())
            row.setMoving(QFileInfo(mDestinationPath));
        row.completeMove(returned);
        row.setState(UpdatedFileState);
        // The row belongs to its new folder now: a delete of the old folder
        // must not take it along.
        if (mContext->folder_cache) {
            const qint64 parent = mContext->folder_cache->parentFolderId(mDestinationPath);
            row.setFolderId(parent > 0 ? parent : 0);
        }
        if (!mContext->database->updateFile(row)) {
            log().error(
                QStringLiteral("Unable to update file on rename completed. Triggering full confirm..."));
            mSucceeded = false;
        } else if (carriedNewer) {
            // For example, the row was synced with checksum X and the service's completed revision
            // reports Y. With X again, an empty checksum or an unfinished revision, the move
            // counts as a plain one.
            log().info(
                QStringLiteral("The move of %1 carried the service's newer version; it comes down to %2")
                    .arg(mSourcePath, mDestinationPath));
            platform::shell_notify_path_changed(mDestinationPath);
            // downloadEventCompleted() finishes the event from here, so the common ending below
            // must be skipped.
            startDownload(returned, carried);
            return;
        } else {
            changedSince = changedSinceMove();
        }
    } else {
        log().trace(
            QStringLiteral("Move failed %1 >> %2 : %3").arg(mSourcePath, mDestinationPath, error.message()));
        if (error.code() == Error::AuthenticationError)
            log().trace(QStringLiteral("Authentication error!"));
    }
    // Reached after a failed move too, so the shell is told about the destination in both cases.
    platform::shell_notify_path_changed(mDestinationPath);
    if (!changedSince.isEmpty()) {
        log().trace(
            QStringLiteral("Changed after the move. Do upload %1").arg(changedSince.join(QLatin1Char(' '))));
        startUpload(changedSince);
        return;
    }
    finishEvent();
}

void HLocalMoveEvent::startDownload(const QString &remotePath, const Hftp::Revision &revision)
{
    // The download keeps a local change made since (the new version then
    // lands beside it) and replaces the moved bytes otherwise.
    SyncManagerMessage::SyncFile file = serviceFile(mDestinationPath, remotePath);
    file.size = revision.size;
    file.checksum = revision.md5;
    file.revision = revision.number;
    // A missing modified time becomes 0, and a missing created time takes the modified one:
    // 1700000000 and none gives 1700000000 for both.
    file.modified = quint32(revision.modified.isValid() ? revision.modified.toSecsSinceEpoch() : 0);
    file.created = quint32(revision.created.isValid() ? revision.created.toSecsSinceEpoch() : file.modified);
    mDownloadEvent = makeFileDownload(file);
    // The move itself is done, but the bytes at the destination are the older ones, so without a
    // download the event must fail.
    if (!mDownloadEvent) {
        log().error(QStringLiteral("Unable to download %1 after the move").arg(remotePath));
        mSucceeded = false;
        finishEvent();
        return;
    }
    connect(mDownloadEvent, &HAbstractEvent::eventCompleted, this, &HLocalMoveEvent::downloadEventCompleted);
    mDownloadEvent->start();
}

void HLocalMoveEvent::downloadEventCompleted()
{
    // sender() is null on a direct call and so is a cleared pointer; the second test keeps the two
    // nulls from passing as a match.
    if (sender() != mDownloadEvent.data() || !mDownloadEvent)
        return;
    mSucceeded = mDownloadEvent->succeeded();
    addActivities(mDownloadEvent->activities());
    // Runs inside the child's own signal, so the child is freed later. Clearing the pointer keeps
    // abortEvent() and the destructor off it.
    mDownloadEvent->deleteLater();
    mDownloadEvent = nullptr;
    finishEvent();
}

void HLocalMoveEvent::uploadEventCompleted()
{
    if (sender() != mUploadEvent.data() || !mUploadEvent) {
        log().error(QStringLiteral("Invalid sender in uploadEventCompleted"));
        return;
    }
    mSucceeded = mUploadEvent->succeeded();
    addActivities(mUploadEvent->activities());
    mUploadEvent->deleteLater();
    mUploadEvent = nullptr;
    finishEvent();
}

void HLocalMoveEvent::moveShareRegistrations()
{
    const std::shared_ptr<ShareRegistrations> shares = ShareRegistrations::installed();
    if (!shares)
        return;
    // A destination with a share marker is a share itself: its own registration moves, and the
    // folders below are not searched.
    if (hasShareMarker(mDestinationPath)) {
        if (shares->isSharedFolder(mSourcePath) && !shares->moveSharedFolder(mSourcePath, mDestinationPath))
            log().error(QStringLiteral("Unable to move shared folder.... WTF?!?!?"));
        return;
    }
    const QList<SharedFolder> below = shares->sharedFoldersBelow(mSourcePath);
    if (below.isEmpty())
        return;
    log().trace(QStringLiteral("Moving %1 shared folders ").arg(below.size()));
    // With "/s/a" moved to "/s/c", a share at "/s/a/x/a" is registered at "/s/c/x/a". One that
    // fails is logged and the rest go on.
    for (const SharedFolder &share : below) {
        // The prefix only: a name that repeats the source's text stays as it is.
        const QString moved = rebaseBelow(mSourcePath, mDestinationPath, share.localPath());
        if (moved.isEmpty() || !shares->moveSharedFolder(share.localPath(), moved))
            log().trace(QStringLiteral("Unable to move shared folder !=!=!=!=! %1 >> %2 -- ")
                            .arg(share.localPath(), moved));
    }
}

void HLocalMoveEvent::finishEvent()
{
    // Before the signal, so that whoever handles the completion finds the shares registered at
    // their new paths.
    if (mSucceeded)
        moveShareRegistrations();
    emit eventCompleted();
}

bool HLocalMoveEvent::abortEvent()
{
    log().trace(QStringLiteral("Aborting"));
    // The children are told as well as the move's own request, but only the result of
    // abortRequests() is returned.
    if (mUploadEvent)
        mUploadEvent->abortEvent();
    if (mDownloadEvent)
        mDownloadEvent->abortEvent();
    return abortRequests();
}

} // namespace HSync
