/*
 * Brings the service's versions of a set of files into the sync folder, deciding for each whether
 * a transfer is needed at all. Files are gathered first; start() then queues their paths, and
 * startDownloading hands them in batches to settle, which weighs the service's version against the
 * database row and the file on disk. The outcome is a row update, an upload of the local edit, a
 * local copy or a request to the sync manager. mKeepLocal marks paths whose local content must
 * survive, and mAllotted counts the bytes already promised against the free space read at the
 * start.
 */
#include "download/hdownloadevent.h"

#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "context/rootpaths.h"
#include "copy/hcopyevent.h"
#include "db/hsyncdatabase.h"
#include "filerename.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "logger.h"
#include "manager/hsyncmanager.h"
#include "push/hnotification.h"
#include "remote/knowntreedelete.h"
#include "session/hsynccontext.h"
#include "sizeutils.h"
#include "textutils.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HDLE"));

// "/a/b.txt" gives "/a". A path without any slash comes back whole, as left() does with -1.
QString parentOfPath(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// The row keeps whole seconds: a save of the same size within the second it
// recorded looks unchanged, so a file written this recently is compared by
// its content.
constexpr qint64 RecentWriteMs = 3000;

// A link to a folder does not count, so clearing a folder never works through a link into a tree
// elsewhere.
bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// The file holds exactly the service's version.
bool holdsVersion(const QString &path, const SyncManagerMessage::SyncFile &f)
{
    // The size is compared first, so the file is hashed only when the sizes agree.
    const QFileInfo info(path);
    return info.isFile() && info.size() == f.size && fileMd5(path) == f.checksum;
}
} // namespace

// Added to the local path of each request. Files ending in it are passed over when looking for
// renamed files and when sending kept files up.
const QString HDownloadEvent::TemporarySuffix = QStringLiteral(".harvoboxdownload");
// The MD5 of zero bytes, by which settleNew knows a file it can create without asking the service
// for content.
const QString HDownloadEvent::EmptyChecksum = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");

HDownloadEvent::HDownloadEvent()
    : HAbstractEvent(QStringLiteral("HDownloadEvent"))
{
}

HDownloadEvent::HDownloadEvent(const SyncManagerMessage::SyncFile &file)
    : HDownloadEvent()
{
    insertFile(file);
}

HDownloadEvent::HDownloadEvent(const HNote::HNotification &notification)
    : HDownloadEvent()
{
    addFromNotification(notification);
}

HDownloadEvent::HDownloadEvent(bool retryBlocked)
    : HDownloadEvent()
{
    mRetryBlocked = retryBlocked;
}

HDownloadEvent::~HDownloadEvent()
{
    // Copies still running after an abort end on the pool and free themselves.
    for (HCopyEvent *copy : qAsConst(mCopies))
        copy->deleteLater();
}

bool HDownloadEvent::insertFile(const SyncManagerMessage::SyncFile &file)
{
    // Both refusals come before the working mark and the totals are touched, so a rejected file
    // leaves nothing to undo. For a duplicate path the first entry stays as it was.
    if (mFiles.contains(file.localPath))
        return false;
    // Paths the service names outside the sync folder are never written.
    if (!isBelowRoot(localRoot(), file.localPath)) {
        log.warn(QStringLiteral("Refusing download outside the sync folder %1").arg(file.localPath));
        return false;
    }
    // The parent folder is looked up before the file is recorded, and parentFolderId is called
    // only when the cache does not hold it yet.
    const QString parent = parentOfPath(file.localPath);
    if (mContext && mContext->folder_cache && !mContext->folder_cache->contains(parent))
        mContext->folder_cache->parentFolderId(file.localPath);
    addWorkingFile(file.localPath);
    mFiles.insert(file.localPath, file);
    ++mFileCount;
    mTotalBytes += file.size;
    return true;
}

void HDownloadEvent::addFromNotification(const HNote::HNotification &notification)
{
    // After a move or copy the content lives at the destination, so that is the path to fetch.
    const QString source = notification.isMove() || notification.isCopy() ? notification.destinationPath()
                                                                          : notification.path();
    SyncManagerMessage::SyncFile file;
    file.localPath = localPathFor(source);
    file.remotePath = source;
    file.checksum = notification.md5();
    file.modified = quint32(notification.modified());
    file.created = quint32(notification.created());
    file.size = notification.size();
    file.revision = notification.revision();
    file.uuid = notification.uuid().toString();
    file.origin = notification.origin().toString();
    // An empty local path means the remote path has no place in the sync folder, and is turned
    // away before insertFile sees it.
    if (file.localPath.isEmpty() || !insertFile(file)) {
        log.warn(QStringLiteral("unable to add file to download event. duplicate add %1")
                     .arg(notification.toString()));
        return;
    }
    // Marks the file as told by a report, not by a listing. isOlderReport and
    // isReportOfWhatLeftHere act only on paths in this set.
    mReported.insert(file.localPath);
}

bool HDownloadEvent::removeFile(const QString &localPath)
{
    // Compares without case and removes the first match only. The stored key, not the caller's
    // spelling, is used for the working mark and the pending list, since those were filled with
    // it.
    for (auto it = mFiles.begin(); it != mFiles.end(); ++it) {
        if (it.key().compare(localPath, Qt::CaseInsensitive) != 0)
            continue;
        // Out of the totals too, or the event would wait for it for ever.
        if (!mSettled.contains(it.key())) {
            --mFileCount;
            mTotalBytes -= it->size;
        }
        removeWorkingFile(it.key());
        mPending.removeAll(it.key());
        mFiles.erase(it);
        return true;
    }
    return false;
}

// Only marks the paths as cancelled; the files stay in mFiles and in the totals.
bool HDownloadEvent::cancelFilesUnder(const QString &folder)
{
    for (auto it = mFiles.constBegin(); it != mFiles.constEnd(); ++it) {
        if (isSubPath(folder, it.key()))
            mCancelledPaths.insert(it.key());
    }
    return mCancelledPaths.isEmpty();
}

QString HDownloadEvent::describe() const
{
    // With files the text reads like "Download - 3 / 10 files downloaded [300 / 1000]", followed
    // by the number of errors when there are some.
    if (mFileCount == 0)
        return QStringLiteral("Incomplete");
    const QString done = QStringLiteral("Download - %1 / %2 files downloaded [%3 / %4]")
                             .arg(mDoneCount)
                             .arg(mFileCount)
                             .arg(mDoneBytes)
                             .arg(mTotalBytes);
    return mFailedCount == 0 ? done : done + QStringLiteral(" but %1 download errors").arg(mFailedCount);
}

bool HDownloadEvent::coversPath(const QString &path) const
{
    // The exact lookup answers the common case; only a miss costs the walk over all files that
    // ignores case.
    if (mFiles.contains(path))
        return true;
    for (auto it = mFiles.constBegin(); it != mFiles.constEnd(); ++it) {
        if (it.key().compare(path, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool HDownloadEvent::coversPathHook(const QString &folder) const
{
    for (auto it = mFiles.constBegin(); it != mFiles.constEnd(); ++it) {
        if (isSubPath(folder, it.key()))
            return true;
        log.trace(QStringLiteral("No path hit here %1 != %2").arg(folder, it.key()));
    }
    return false;
}

// Chooses the kind of block to record for a failed download. Errors without a kind of their own
// fall under the general BlockedDownload.
int HDownloadEvent::blockTypeFor(int errorCode)
{
    switch (errorCode) {
    case Error::RootDisappearedDownloadError:
        return BlockMissingDRoot;
    case Error::DoesNotExist:
        return BlockedDownload404;
    case Error::NoSpaceOnDevice:
        return BlockNoSpaceOnDevice;
    default:
        return BlockedDownload;
    }
}

bool HDownloadEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    // An event without files succeeds, but its completion is left to completeLater and not
    // reported from inside start().
    if (mFiles.isEmpty()) {
        mSucceeded = true;
        mCompleted = true;
        completeLater();
        return true;
    }
    // Connected before the first batch is queued, so that no request goes out unheard and no
    // answer to one is missed.
    if (HSyncManager *manager = mContext ? mContext->manager : nullptr) {
        connect(this, &HDownloadEvent::download_please, manager, &HSyncManager::download_please);
        connect(manager, &HSyncManager::download_completed, this, &HDownloadEvent::completed_download);
    }
    // A copy of the keys as they are now. The first batch waits for the event loop, so start()
    // returns before any file is settled.
    mPending = mFiles.keys();
    QMetaObject::invokeMethod(this, &HDownloadEvent::startDownloading, Qt::QueuedConnection);
    return true;
}

void HDownloadEvent::startDownloading()
{
    if (!mSpaceRead) {
        mSpaceRead = true;
        // Free space is read once for the whole run. Later requests are weighed against this
        // figure less mAllotted, because transfers still running have not yet used up their space
        // on disk.
        mAvailable = freeDiskSpace(localRoot());
    }
    // A batch per turn of the event loop: results of earlier requests, and an
    // abort, are taken in between, without running the loop inside this call.
    for (int n = 0; n < RequestBatch && !mPending.isEmpty(); ++n) {
        if (mAborted) {
            log.debug(QStringLiteral("Abort started"));
            // Dropping the rest makes the check after the loop fall through to finishDownloading
            // instead of queueing another batch.
            mPending.clear();
            break;
        }
        const QString path = mPending.takeFirst();
        if (!mFiles.contains(path))
            continue;
        // Settling works on a copy, so the row id put into callerId travels with the request while
        // the entry in mFiles keeps its values.
        SyncManagerMessage::SyncFile f = mFiles.value(path);
        settle(f);
    }
    if (!mPending.isEmpty() && !mAborted) {
        QMetaObject::invokeMethod(this, &HDownloadEvent::startDownloading, Qt::QueuedConnection);
        return;
    }
    finishDownloading();
}

// Decides what one file needs, and the order of the checks matters. Outdated reports go first,
// then files that have both a row and a local file; whatever is left counts as new. Within the
// middle group, the local file is compared with its row before anything may replace it.
void HDownloadEvent::settle(SyncManagerMessage::SyncFile &f)
{
    HDao::HSyncDatabase *db = mContext ? mContext->database.get() : nullptr;
    HSyncFile row = db ? db->getFileByLocalPath(f.localPath) : HSyncFile();
    // Remembers what was in sync before this event changes the row; renamedHere later recognises a
    // moved file by these values.
    if (row.isValid() && row.state() == UpdatedFileState)
        mSynced.insert(f.localPath, { row.localSize(), row.modified(), row.checksum() });
    if (isOlderReport(f, row) || isReportOfWhatLeftHere(f, row))
        return;
    if (row.isValid() && pathExists(f.localPath) && !isDirectory(f.localPath)) {
        f.callerId = qint32(row.id());
        // Compares the service's version with the row, not with the disk. Whether the disk still
        // agrees with the row is a separate question, answered by localMatchesRow.
        const bool sameContent = f.checksum == row.checksum() && f.size == row.localSize();
        // This shortcut does not look at the content on disk. It needs the updated state too: a
        // row left in DownloadingFileState with equal values is fetched again further down.
        if (sameContent && f.modified == row.modified() && row.state() == UpdatedFileState) {
            log.trace(QStringLiteral("Already good %1").arg(f.localPath));
            completed_download(f, Error());
            return;
        }
        if (!localMatchesRow(row, f.localPath)) {
            // An edit the service has not seen (still in the local pipeline,
            // or waiting for its upload): it is never replaced.
            if (settleSameContent(f, row))
                return;
            if (sameContent) {
                log.info(QStringLiteral("Local edit of %1 goes up; the service changed only its time")
                             .arg(f.localPath));
                // Putting the row back to discovered marks the content as not yet known to the
                // service, so localMatchesRow will refuse to treat the file as synced from then
                // on.
                row.setState(DiscoveredFileState);
                if (db && !db->updateFile(row))
                    log.warn(QStringLiteral("Unable to update file after mod update %1").arg(f.localPath));
                uploadAfter(f.localPath);
                settleWithoutDownload(f);
                return;
            }
            log.info(QStringLiteral("Local edit of %1 kept; the service's version lands beside it")
                         .arg(f.localPath));
            // Both sides changed. The mark has to be set before the request, as it is what says
            // that the arriving version must not take the local file's place.
            mKeepLocal.insert(f.localPath);
            requestDownload(f);
            return;
        }
        // The disk agrees with the row here. If only the time differs, no bytes need to move;
        // otherwise the file is fetched.
        if (sameContent && f.modified != row.modified())
            completed_modify_update(f, row);
        else
            requestDownload(f);
        return;
    }
    settleNew(f);
}

// Ends a file that needs no transfer: it counts as done with its full size, so the totals still
// add up. finishDownloading is called each time, as this may have been the last open file.
void HDownloadEvent::settleWithoutDownload(const SyncManagerMessage::SyncFile &f)
{
    mSettled.insert(f.localPath);
    removeWorkingFile(f.localPath);
    countDone(f.size);
    finishDownloading();
}

// With revision 7 in the row, a report of revision 5 is dropped, while one of revision 7 or 8 goes
// on. A revision of 0 or less cannot be compared and is let through.
bool HDownloadEvent::isOlderReport(const SyncManagerMessage::SyncFile &f, const HSyncFile &row)
{
    // A report that comes after a newer version was recorded here (reports
    // can overtake each other) never brings the older one back. A listing
    // tells what the service holds now, so only reports are held to this.
    if (!mReported.contains(f.localPath) || !row.isValid() || f.revision <= 0 || row.revision() <= f.revision)
        return false;
    log.info(QStringLiteral("Revision %1 of %2 is older than revision %3 recorded here: not applied")
                 .arg(f.revision)
                 .arg(f.localPath)
                 .arg(row.revision()));
    settleWithoutDownload(f);
    return true;
}

// Each condition is needed: an updated row shows that the service had this content, and equal
// checksum and size show that the report brings nothing new. A report with other content is still
// fetched, even though the file is gone.
bool HDownloadEvent::isReportOfWhatLeftHere(const SyncManagerMessage::SyncFile &f, const HSyncFile &row)
{
    // A report of the very version the row records, for a file no longer
    // here: the service has nothing new, and the file's move or delete here
    // goes up on its own. Fetching it would bring the old name back.
    if (!mReported.contains(f.localPath) || !row.isValid() || row.state() != UpdatedFileState
        || pathExists(f.localPath) || f.checksum.isEmpty() || f.checksum != row.checksum()
        || f.size != row.localSize())
        return false;
    log.info(QStringLiteral("%1 left here as the service has it: not fetched again").arg(f.localPath));
    settleWithoutDownload(f);
    return true;
}

// Tells whether the file on disk may be replaced because the service already has its content.
// Cheap checks come first and the file is hashed only when they leave doubt.
bool HDownloadEvent::localMatchesRow(const HSyncFile &row, const QString &localPath) const
{
    // Rows of files on their way up stand for content the service may lack.
    if (row.state() == DiscoveredFileState || row.state() == UploadingFileState)
        return false;
    const QFileInfo info(localPath);
    if (info.size() != row.localSize())
        return false;
    // A file with unchanged details last written 10 seconds ago is accepted at once; one written 1
    // second ago is hashed. A time in the future gives a negative age and is hashed as well.
    if (!row.differsFrom(info)
        && info.lastModified().msecsTo(QDateTime::currentDateTimeUtc()) > RecentWriteMs)
        return true;
    // Of the same size, but touched since or written just now: the content decides.
    return fileMd5(localPath) == row.checksum();
}

// Looks for the new name of a synced file that has vanished, in the same folder only. A candidate
// must have the recorded size, time and checksum and no row of its own. Returns an empty string
// when nothing fits.
QString HDownloadEvent::renamedHere(const QString &localPath) const
{
    const auto synced = mSynced.constFind(localPath);
    if (synced == mSynced.constEnd() || pathExists(localPath))
        return QString();
    HDao::HSyncDatabase *db = mContext ? mContext->database.get() : nullptr;
    QString found;
    const QFileInfoList entries
        = QFileInfo(localPath).absoluteDir().entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || entry.size() != synced->size
            || entry.lastModified().toSecsSinceEpoch() != synced->modified
            || entry.fileName().endsWith(TemporarySuffix))
            continue;
        const QString path = entry.absoluteFilePath();
        // The database is asked before the file is hashed, since a file with its own row is ruled
        // out without reading its content.
        if ((db && db->getFileByLocalPath(path).isValid()) || fileMd5(path) != synced->checksum)
            continue;
        // Two files that fit leave no way to tell which one is the renamed one, so neither is
        // named.
        if (!found.isEmpty())
            return QString();
        found = path;
    }
    return found;
}

// Adopts a local file that already equals the service's version, so nothing is transferred and
// nothing on disk changes. Returns false, with the row untouched, when the content differs.
bool HDownloadEvent::settleSameContent(SyncManagerMessage::SyncFile &f, HSyncFile &row)
{
    if (!holdsVersion(f.localPath, f))
        return false;
    log.trace(QStringLiteral("Local file already holds the service's version %1").arg(f.localPath));
    if (!row.isValid())
        row = newRow(f, UpdatedFileState);
    const QFileInfo info(f.localPath);
    row.setChecksum(f.checksum);
    row.setLocalSize(f.size);
    row.setRemoteSize(f.size);
    row.setRevision(f.revision);
    // The row takes the time of the file on disk, not the service's, because later checks compare
    // the row with the disk.
    row.setModified(info.lastModified().toSecsSinceEpoch());
    row.setState(UpdatedFileState);
    HDao::HSyncDatabase *db = mContext ? mContext->database.get() : nullptr;
    // A row that has an id is updated in place, one without goes through saveRow. A failure is
    // only logged: the content is right on disk, so the file is settled all the same.
    if (!db || !(row.id() > 0 ? db->updateFile(row) : saveRow(row)))
        log.error(QStringLiteral("Cannot update file after download complete %1").arg(f.localPath));
    settleWithoutDownload(f);
    return true;
}

// Makes way for a file where a folder stands. Returns false when a real folder still occupies the
// path; the caller then keeps it and lets the file land beside it.
bool HDownloadEvent::clearFolderFor(const QString &localPath)
{
    HSyncFolderCache *cache = mContext ? mContext->folder_cache.get() : nullptr;
    if (mContext && isRealFolder(localPath)) {
        // Only what the service has seen goes; new and changed files stay.
        KnownTreeDelete(mContext).deleteFolder(localPath);
        // The folder still being there means that the delete left something in it, so the
        // remainder is moved aside as a whole.
        if (isRealFolder(localPath)) {
            QString aside = conflictedPath(localPath);
            // Takes a new name from the last one until one is free, at most 1000 times. If none is
            // found, or the name is taken meanwhile, the rename below fails instead of replacing
            // what is there.
            for (int i = 0; i < 1000 && pathExists(aside); ++i)
                aside = conflictedPath(aside);
            if (HIgnoreList *ignore = mContext->ignore_list.get()) {
                // Our own rename: the watcher's echo must not become a move
                // (or a delete) of the service's new file.
                ignore->addBusyPaths(localPath, aside);
                ignore->addBusyPath(localPath, BusyLocalDelete);
            }
            if (platform::renameNoReplace(localPath, aside) != 0) {
                log.error(QStringLiteral("Unable to move folder %1 aside; the file lands beside it")
                              .arg(localPath));
                return false;
            }
            log.info(QStringLiteral("Kept %1 as %2: it holds files the service has not seen")
                         .arg(localPath, aside));
            QDirIterator it(aside, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                // The kept files have new paths after the rename, so each is handed on for upload
                // under its new name. Links and unfinished downloads are passed over.
                const QString file = it.next();
                if (!it.fileInfo().isSymLink() && !file.endsWith(TemporarySuffix))
                    uploadAfter(file);
            }
        }
    }
    // Rows and cached folders of what was there go; the kept files get new
    // ones at their new place when they go up.
    if (cache && cache->contains(localPath) && !cache->deleteFolder(localPath)) {
        log.warn(QStringLiteral("Unable to clear folder for file... %1").arg(localPath));
        // Stale cache entries alone do not block the file; only a real folder on disk does.
        return !isRealFolder(localPath);
    }
    return true;
}

// Handles a path without a usable pair of row and local file. It tries the cheapest way first:
// creating an empty file, adopting a local file with the same content, copying from another synced
// file, and only then a download.
bool HDownloadEvent::settleNew(SyncManagerMessage::SyncFile &f)
{
    HDao::HSyncDatabase *db = mContext ? mContext->database.get() : nullptr;
    HSyncFolderCache *cache = mContext ? mContext->folder_cache.get() : nullptr;
    // The cache is asked as well as the disk, since a folder already gone from disk can still have
    // cached entries to clear.
    if (isRealFolder(f.localPath) || (cache && cache->contains(f.localPath))) {
        log.warn(QStringLiteral("Folder turned file. Deleting folder before download %1 ").arg(f.localPath));
        if (!clearFolderFor(f.localPath))
            mKeepLocal.insert(f.localPath);
    }

    if (f.checksum == EmptyChecksum) {
        const LocalState local = localState(f.localPath);
        if (local.exists && local.size != 0) {
            // Content the database does not know of: never emptied, the
            // empty version goes beside it.
            QFile empty(conflictedPath(f.localPath));
            // NewOnly makes the open fail if the name exists, so the empty version cannot wipe an
            // earlier conflict file. On failure the code goes on to the general way below.
            if (!isDirectory(f.localPath) && empty.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                empty.close();
                log.trace(QStringLiteral("Local file holds content, empty version kept as %1")
                              .arg(empty.fileName()));
                removeWorkingFile(f.localPath);
                mSettled.insert(f.localPath);
                countDone(0);
                return true;
            }
        } else {
            QFile file(f.localPath);
            // ReadWrite creates a missing file but does not truncate an existing one, unlike
            // WriteOnly, so content that arrived after the size check is not lost.
            if (!isDirectory(f.localPath) && file.open(QIODevice::ReadWrite)) {
                file.close();
                HSyncFile row = newRow(f, UpdatedFileState);
                if (!saveRow(row))
                    log.warn(QStringLiteral("Unable to insert during quickpath : %1").arg(row.remotePath()));
                else
                    f.callerId = qint32(row.id());
                log.trace(QStringLiteral("quick path for zero byte file: %1").arg(f.localPath));
                completed_modify_update(f, row);
                return true;
            }
        }
    }

    // A local file the database does not know: never replaced, unless it
    // already is the service's version.
    if (!mKeepLocal.contains(f.localPath) && QFileInfo(f.localPath).isFile()) {
        // Passed without an id, so settleSameContent builds a new row from the service's data.
        HSyncFile known;
        if (settleSameContent(f, known))
            return true;
        log.info(QStringLiteral("Unknown local file %1 kept; the service's version lands beside it")
                     .arg(f.localPath));
        mKeepLocal.insert(f.localPath);
    }

    const HSyncFile source = db ? db->hasChecksum(f.checksum, f.localPath) : HSyncFile();
    // A row can outlive its file, so the source is checked on disk. The copy writes to the final
    // path itself, which rules it out when the local content there has to be kept.
    if (!mKeepLocal.contains(f.localPath) && source.isValid() && QFileInfo(source.localPath()).isFile()) {
        HSyncFile row = newRow(f, CopyingFileState);
        if (!saveRow(row))
            log.warn(QStringLiteral("Unable to insert : %1").arg(row.remotePath()));
        else
            f.callerId = qint32(row.id());
        // A copy takes up disk space like a download, so it is counted in mAllotted as well.
        if (hasRoom(f.size)) {
            mAllotted += f.size;
            mRequested.insert(f.localPath, localState(f.localPath));
            log.debug(QStringLiteral("Copy %1 >> %2 >> %3").arg(f.checksum, source.localPath(), f.localPath));
            auto *copy = new HCopyEvent(f, source.localPath(), f.localPath);
            mCopies.insert(copy);
            connect(copy, &HAbstractEvent::eventCompleted, this, &HDownloadEvent::finisheCopying);
            copy->start();
        } else {
            // Lack of space is reported through completed_download like the failure of a transfer,
            // so the file still gets a result.
            completed_download(f,
                Error(Error::NoSpaceOnDevice,
                    QStringLiteral("### No space left: [%1] needed [%2] availiable for [%4]%3")
                        .arg(formatBytes(f.size + SpaceMargin), formatBytes(mAvailable), f.remotePath)
                        .arg(f.callerId)));
        }
        return true;
    }

    // The row is saved before the request goes out, so that its id can travel along in callerId.
    HSyncFile row = newRow(f, DownloadingFileState);
    if (!saveRow(row))
        log.warn(QStringLiteral("Unable to insert : %1").arg(row.remotePath()));
    f.callerId = qint32(row.id());
    requestDownload(f);
    return true;
}

HSyncFile HDownloadEvent::newRow(const SyncManagerMessage::SyncFile &f, FileState state) const
{
    HSyncFile row(f);
    if (mContext && mContext->folder_cache)
        row.setFolderId(mContext->folder_cache->parentOf(f.localPath));
    row.setState(state);
    row.setUuid(QUuid(f.uuid));
    return row;
}

// Inserts the row or, if that fails, takes over the id of the row already stored for the same
// remote path and updates that one. On success row carries the id that callers copy into callerId.
bool HDownloadEvent::saveRow(HSyncFile &row)
{
    HDao::HSyncDatabase *db = mContext ? mContext->database.get() : nullptr;
    if (!db)
        return false;
    if (db->insertFile(row))
        return true;
    const HSyncFile existing = db->getFileByRemotePath(row.remotePath());
    if (!existing.isValid())
        return false;
    row.setId(existing.id());
    return db->updateFile(row);
}

// With 100 MB available and 60 MB allotted, a 30 MB file fits only if SpaceMargin is below 10 MB;
// an exact fit is refused.
bool HDownloadEvent::hasRoom(qint64 size) const
{
    // Unknown free space is no room: a full disk must end as a block, never a half file.
    return mAvailable > mAllotted + size + SpaceMargin;
}

HDownloadEvent::LocalState HDownloadEvent::localState(const QString &path)
{
    // Size and time are filled in only for an existing path; otherwise exists alone carries the
    // answer.
    const QFileInfo info(path);
    LocalState state;
    state.exists = info.exists();
    if (state.exists) {
        state.size = info.size();
        state.modified = info.lastModified().toSecsSinceEpoch();
    }
    return state;
}

void HDownloadEvent::requestDownload(SyncManagerMessage::SyncFile &f)
{
    // Checked before mAllotted grows, so a refused file does not take room from smaller ones that
    // follow.
    if (!hasRoom(f.size)) {
        completed_download(f,
            Error(Error::NoSpaceOnDevice,
                QStringLiteral(
                    "### No space left: [%1] needed [%2] availiable (%3 already allocated)for [%5]%4")
                    .arg(formatBytes(f.size + SpaceMargin), formatBytes(mAvailable), formatBytes(mAllotted),
                        f.remotePath)
                    .arg(f.callerId)));
        return;
    }
    mAllotted += f.size;
    // What the download must not overwrite: the local file as it is now.
    mRequested.insert(f.localPath, localState(f.localPath));
    // Only the request's copy gets the suffix: "/s/a.txt" is fetched as
    // "/s/a.txt.harvoboxdownload", while f and the maps keep the final path as their key.
    SyncManagerMessage::SyncFile request = f;
    request.localPath += TemporarySuffix;
    // Sent last, once the allotted bytes and the local state are recorded, because a directly
    // connected receiver runs inside this call.
    emit download_please(request);
}

} // namespace HSync
