/*
 * Carries the outcome of each requested file through to the disk, its database row and the event's
 * counters, until the event can end. Download results, finished copies and time-only updates come
 * in through separate slots; each marks its path in mSettled, adds to the done or failed counters
 * and calls finishDownloading. That method holds the counters against mFileCount, then uploads the
 * kept files and completes the event. A download result that belongs to no file of this event, or
 * comes a second time, is dropped before a counter moves, because the end of the event rests on
 * that sum.
 */
#include "download/hdownloadevent.h"

#include "blocks/blockindex.h"
#include "copy/hcopyevent.h"
#include "db/block.h"
#include "db/hsyncdatabase.h"
#include "download/errorreport.h"
#include "errorhub.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "logger.h"
#include "manager/hsyncmanager.h"
#include "operations/cancellable.h"
#include "session/hsynccontext.h"
#include "upload/huploadevent.h"

#include <QDebug>
#include <QFileInfo>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HDLE"));

// Whole seconds, the unit in which sync messages and rows are compared here, so the finer part of
// a file system's time never counts as a difference.
qint64 modifiedSeconds(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

void reportInvalid(const char *key, const QString &path)
{
    ErrorReport report;
    report.message = path;
    if (const auto hub = Errorhub::instance())
        hub->logError(QString::fromLatin1(key), report.toJson());
}
} // namespace

// Call it once for a file that ends well: finishDownloading waits until done plus failed equals
// mFileCount, so a missed call leaves the event waiting and a double one ends it early.
void HDownloadEvent::countDone(qint64 size)
{
    ++mDoneCount;
    mDoneBytes += size;
}

// Compares the file with the state noted when its download was asked for. A file noted at 100
// bytes and now at 120 has changed, and so has one that appeared or vanished since. A path with no
// noted state counts as unchanged.
bool HDownloadEvent::localChanged(const QString &localPath) const
{
    const auto it = mRequested.constFind(localPath);
    if (it == mRequested.constEnd())
        return false;
    const LocalState now = localState(localPath);
    return now.exists != it->exists || now.size != it->size || now.modified != it->modified;
}

QString HDownloadEvent::landConflict(const QString &temporary, const QString &localPath)
{
    // The user's file (or folder) stays; the remote version goes beside it
    // and goes up under that name once every file is settled.
    QString target = conflictedPath(localPath);
    // Each round derives a new name from the last one tried, until a free one turns up. The bound
    // keeps the loop finite; after it, the rename itself decides whether the version can land.
    for (int i = 0; i < 1000 && pathExists(target); ++i)
        target = conflictedPath(target);
    if (!renameFile(temporary, target)) {
        log.warn(QStringLiteral("Unable to keep downloaded version beside changed file %1").arg(localPath));
        return QString();
    }
    log.trace(QStringLiteral("Local version changed while downloading new version... New conflicted version "
                             "added %1")
                  .arg(target));
    return target;
}

// Keeps the order of arrival and takes a path once, so no file is handed to the upload event
// twice.
void HDownloadEvent::uploadAfter(const QString &localPath)
{
    if (!mUploadAfter.contains(localPath))
        mUploadAfter.append(localPath);
}

// True means an upload is running and uploadsCompleted will end the event. False means there is
// nothing to wait for, either because no file is left to send or because the upload did not start,
// and the caller ends the event itself.
bool HDownloadEvent::startUploads()
{
    QStringList files;
    for (const QString &path : qAsConst(mUploadAfter)) {
        // A conflict may have queued the path of a folder, and a file may have gone since it was
        // queued; neither can go up as a file.
        if (QFileInfo(path).isFile())
            files.append(path);
    }
    mUploadAfter.clear();
    if (files.isEmpty())
        return false;
    log.trace(QStringLiteral("Uploading %1 files kept beside the downloads").arg(files.size()));
    mUpload = HUploadEvent::forFiles(files);
    // Connected before start, so a completion signalled while starting still finds its slot.
    connect(mUpload, &HAbstractEvent::eventCompleted, this, &HDownloadEvent::uploadsCompleted);
    if (!mUpload->start()) {
        mUpload->deleteLater();
        mUpload = nullptr;
        return false;
    }
    return true;
}

void HDownloadEvent::uploadsCompleted()
{
    // A failed upload leaves its own block, which the block index retries;
    // the file itself is on disk either way.
    if (!mUpload || sender() != mUpload)
        return;
    // This slot runs inside a signal of the upload event, so the object may be freed only once
    // control is back in the event loop.
    mUpload->deleteLater();
    mUpload = nullptr;
    if (mAborted || mCompleted)
        return;
    mCompleted = true;
    log.trace(QStringLiteral("Completed download event %1").arg(describe()));
    completeLater();
}

// Replaces or creates the local file from its temporary one. namedTemporary says that the result
// itself named the temporary path, and then a missing temporary file is an error; otherwise its
// absence means there is nothing to move. Whenever this returns false, err holds the reason.
bool HDownloadEvent::moveIntoPlace(const QString &localPath, bool namedTemporary, Error *err)
{
    const QString temporary = localPath + TemporarySuffix;
    const bool temporaryExists = pathExists(temporary);
    const bool localExists = pathExists(localPath);
    if (!temporaryExists) {
        if (!namedTemporary)
            return true;
        // A success that left nothing behind must not mark the old file as the new one.
        log.warn(QStringLiteral("Downloaded file is missing %1").arg(temporary));
        *err = Error(Error::UnkownError, QStringLiteral("Downloaded file is missing"));
        return false;
    }
    // A result given under the plain path, with a file already there, counts as landed, and the
    // temporary file is left alone.
    if (!namedTemporary && localExists)
        return true;
    // A negative size means the size is not known and skips the check. With 1000 expected and 800
    // on disk, the temporary file is removed and the old local file stays as it was.
    const qint64 expected = mFiles.value(localPath).size;
    if (expected >= 0 && QFileInfo(temporary).size() != expected) {
        log.warn(QStringLiteral("Downloaded file has the wrong size %1").arg(temporary));
        QFile::remove(temporary);
        *err = Error(Error::UnkownError, QStringLiteral("Downloaded file is incomplete"));
        return false;
    }
    HIgnoreList *ignore = mContext ? mContext->ignore_list.get() : nullptr;
    if (localExists) {
        // A delete the watcher may report of the replaced file finds the
        // path still there and does nothing; no mark by path is left to
        // swallow the user's own delete later.
        // One rename replaces the old version: there is never a moment
        // without a file at the path, nor a half file in its place.
        if (!moveFile(temporary, localPath)) {
            log.warn(QStringLiteral("Unable1 to rename file back to original name %1").arg(localPath));
            *err = Error(Error::UnkownError, QStringLiteral("Unable to rename to real version"));
            return false;
        }
    } else if (!renameFile(temporary, localPath)) {
        log.warn(QStringLiteral("%1 to rename file back to original name %2")
                     .arg(namedTemporary ? QStringLiteral("Unable2") : QStringLiteral("Unable3"), localPath));
        *err = Error(Error::UnkownError, QStringLiteral("Unable to rename to real version"));
        return false;
    }
    // Noted only after the move has worked, with the checksum of the new content, so a failed move
    // leaves no entry behind.
    if (ignore)
        ignore->addOwnWrite(localPath, mFiles.value(localPath).checksum);
    return true;
}

// Settles one download result: the path is brought to its final form, strangers and repeats are
// dropped, the content lands in one of several ways, and then counters and row follow. The row is
// written last, so it does not claim content that failed to land.
void HDownloadEvent::completed_download(SyncManagerMessage::SyncFile sf, Error err)
{
    log.trace(QStringLiteral("Download %1 => %2").arg(sf.remotePath, err.message()));
    bool ok = err.code() == Error::NoError;
    bool namedTemporary = false;
    // The queue may name the temporary file: "a.txt.harvoboxdownload" becomes "a.txt". This must
    // come before the lookups below, as mFiles, mSettled and mKeepLocal go by the final path.
    if (sf.localPath.endsWith(TemporarySuffix)) {
        sf.localPath.chop(TemporarySuffix.size());
        namedTemporary = true;
    }
    if (!mFiles.contains(sf.localPath)) {
        // Another event's, or nobody's: counted nowhere.
        reportInvalid("sync.download.invalidreturn.file", sf.localPath);
        return;
    }
    // Counting a file twice would end the event early: with two files, one returned twice makes a
    // sum of 2 while the other is still on its way.
    if (mSettled.contains(sf.localPath)) {
        log.warn(QStringLiteral("Duplicate return for %1").arg(sf.localPath));
        return;
    }
    mSettled.insert(sf.localPath);
    const QString temporary = sf.localPath + TemporarySuffix;
    const bool keepLocal = mKeepLocal.contains(sf.localPath);
    // A path in mKeepLocal is let through, since its new version lands beside whatever stands
    // there, a folder included.
    if (!keepLocal && isDirectory(sf.localPath) && !sf.localPath.endsWith(QLatin1String(".lnk"))) {
        reportInvalid("sync.download.invalidreturn.dir", sf.localPath);
        // Settled as failed, so the event can still complete.
        ok = false;
        err = Error(Error::UnkownError, QStringLiteral("Local path is a folder"));
    }

    HDao::HSyncDatabase *db = mContext ? mContext->database.get() : nullptr;
    // Looked up by the id the request carried; when the row is found, its remote path replaces the
    // one in the result, and the block lookup below uses it.
    HSyncFile row = db ? db->getFileById(sf.callerId) : HSyncFile();
    if (row.isValid())
        sf.remotePath = row.remotePath();
    removeWorkingFile(sf.localPath);
    // Read before anything below changes the blocks: it decides whether a failure adds a new block
    // or only reports back to the one already there.
    const bool blockedAlready = mRetryBlocked || BlockIndex::hasDownloadBlockUnder(sf.remotePath);
    const bool cancelled = mAborted || mCancelledPaths.contains(sf.localPath);

    // At most one branch below runs, and their order matters. Cancelling comes first so that
    // nothing lands. The rename check must come before localChanged, because a file renamed away
    // also counts as changed there and its new version would end up as a conflict copy.
    bool conflict = false;
    QString conflictCopy;
    QString landed = sf.localPath;
    QString renamed;
    if (ok && cancelled) {
        // Given up on (a share left, an abort): nothing lands without its row.
        QFile::remove(temporary);
        ok = false;
        err = Error(Error::Cancelled, QStringLiteral("Download cancelled"));
    } else if (ok && !keepLocal && pathExists(temporary)
        && !(renamed = renamedHere(sf.localPath)).isEmpty()) {
        // Renamed here while the service changed it: the new version takes
        // the new name, over the old one, so the move that follows carries
        // it and nothing is left at the old name.
        if (moveFile(temporary, renamed)) {
            if (mContext && mContext->ignore_list)
                mContext->ignore_list->addOwnWrite(renamed, sf.checksum);
            // Only the time check further down uses the new name. The row keeps its old local path
            // here, which the move still to come will change.
            landed = renamed;
            log.info(QStringLiteral("The service's version of %1 lands at %2, its new name here")
                         .arg(sf.localPath, renamed));
        } else {
            log.warn(QStringLiteral("Unable to rename file to its new name %1").arg(renamed));
            ok = false;
            err = Error(Error::UnkownError, QStringLiteral("Unable to rename to real version"));
        }
    } else if (ok && (keepLocal || localChanged(sf.localPath)) && pathExists(temporary)) {
        conflictCopy = landConflict(temporary, sf.localPath);
        conflict = !conflictCopy.isEmpty();
        if (!conflict) {
            ok = false;
            err = Error(Error::UnkownError, QStringLiteral("Unable to rename to real version"));
        }
    } else if (ok && !moveIntoPlace(sf.localPath, namedTemporary, &err)) {
        ok = false;
    }

    // A version that landed under a conflict name counts as done as well, since its content has
    // arrived.
    if (ok) {
        countDone(sf.size);
    } else {
        // Counted as failed for now; blockFailure takes the file out of the counters again if it
        // leaves a block.
        ++mFailedCount;
        mFailedBytes += sf.size;
    }
    const QString all
        = mDoneCount + mFailedCount == mFileCount ? QStringLiteral("YES") : QStringLiteral("NO");
    if (ok)
        log.trace(QStringLiteral("%1  Completed:%2 path:%3").arg(describe(), all, sf.localPath));
    else
        log.trace(QStringLiteral("%1  Completed: %2 error: %3 path: %4")
                      .arg(describe(), all, err.message(), sf.localPath));

    if (ok && conflict) {
        // The row still describes what the user's file was; marked as not
        // on the service, it goes up with the copy (the watcher's own event
        // of the edit was dropped while this event held the path).
        if (row.isValid() && isDirectory(sf.localPath)) {
            // A folder now stands at the path, so a file row no longer describes anything there.
            if (db && !db->deleteFile(row))
                log.error(QStringLiteral("Cannot update file after download complete %1").arg(sf.localPath));
        } else if (row.isValid()) {
            row.setState(DiscoveredFileState);
            if (db && !db->updateFile(row))
                log.error(QStringLiteral("Cannot update file after download complete %1").arg(sf.localPath));
        }
        // Both are queued without a look at what they are; startUploads drops the first one if it
        // is a folder.
        uploadAfter(sf.localPath);
        uploadAfter(conflictCopy);
    } else if (ok) {
        if (!row.isValid()) {
            log.warn(
                QStringLiteral("Invalid file returned id:%1 path:%2").arg(sf.callerId).arg(sf.localPath));
            // Second try by local path, for a result whose id no longer leads to a row.
            row = db ? db->getFileByLocalPath(sf.localPath) : HSyncFile();
        }
        if (!row.isValid()) {
            log.warn(QStringLiteral("Still invalid : %1").arg(sf.callerId));
        } else {
            sf.remotePath = row.remotePath();
            addActivity(SyncActivity(2, 1,
                OriginRecord(QString(), QString(), QStringLiteral("Sync folder"), QStringLiteral("Harvo"))));
            BlockIndex::downloadDone(sf.remotePath, true);
            row.setLocalSize(sf.size);
            row.setState(UpdatedFileState);
            // A differing time on disk is only logged; the download still counts as good.
            const qint64 actual = modifiedSeconds(landed);
            if (actual != sf.modified)
                log.warn(QStringLiteral("MOD DIFF actual:%1 expected:%2 for : %3 (%4)")
                             .arg(actual)
                             .arg(sf.modified)
                             .arg(landed,
                                 pathExists(landed) ? QStringLiteral("Exists")
                                                    : QStringLiteral("Does not exist")));
            // The row takes the time and checksum of the service's version, not values read back
            // from disk. A result without a positive revision leaves the row's own revision in
            // place.
            row.setModified(sf.modified);
            row.setChecksum(sf.checksum);
            // What a later report is measured against.
            if (sf.revision > 0)
                row.setRevision(sf.revision);
            if (!db || !db->updateFile(row))
                log.error(QStringLiteral("Cannot update file after download complete %1").arg(sf.localPath));
        }
    } else {
        log.warn(
            QStringLiteral("Download error [%1] %2 : %3").arg(sf.callerId).arg(sf.localPath, err.message()));
        // A cancelled file gets no block and stays in the failed count, so succeeded() is false
        // for this event.
        if (cancelled) {
            log.trace(QStringLiteral("Event returned while aborting %1").arg(sf.localPath));
        } else if (!row.isValid()) {
            log.error(QStringLiteral("No such file for download error. No queue for you %1 %2")
                          .arg(sf.callerId)
                          .arg(sf.localPath));
        } else if (err.code() == Error::LocalVersionChangedWhileDownloading) {
            log.trace(QStringLiteral("Local version changed while downloading new version... New conflicted "
                                     "version added"));
            // The local file wins here, so the fetched content is dropped and no block is left to
            // ask for it again.
            QFile::remove(temporary);
        } else {
            blockFailure(sf, row, err, blockedAlready);
        }
    }
    finishDownloading();
}

// Takes the file out of this event and hands it to the block index. Failed count and file count
// drop together, so the sum still fits: 2 done and 1 failed of 3 becomes 2 done and 0 failed of 2.
// The event can then succeed although this file did not arrive.
void HDownloadEvent::blockFailure(
    SyncManagerMessage::SyncFile &sf, HSyncFile &row, const Error &err, bool blockedAlready)
{
    sf.remotePath = row.remotePath();
    row.setState(BlockedFileState);
    --mFileCount;
    --mFailedCount;
    mTotalBytes -= sf.size;
    mFailedBytes -= sf.size;
    HDao::HSyncDatabase *db = mContext ? mContext->database.get() : nullptr;
    if (!db || !db->updateFile(row))
        log.error(QStringLiteral("Unable to set file to blockedfilestate %1").arg(row.localPath()));
    // A block for this path exists already or is being retried, so it is told of the failure
    // instead of a second one being added.
    if (blockedAlready) {
        BlockIndex::downloadDone(sf.remotePath, false);
        return;
    }
    if (err.code() == Error::RootDisappearedDownloadError)
        log.trace(QStringLiteral("Download disappeared %1").arg(sf.localPath));
    const int type = blockTypeFor(err.code());
    // A missing root is filed under the local path, other types under the remote one. Whoever
    // clears a block has to use the same key; finisheCopying tries both for that reason.
    Block block(type, type == BlockMissingDRoot ? row.localPath() : row.remotePath(), err.message());
    // A copy of the request travels with the block, taken after its remote path was set from the
    // row.
    block.extra = std::make_shared<SyncManagerMessage::SyncFile>(sf);
    BlockIndex::addBlock(block);
}

// Ends a file whose content was right and whose time alone differed. No content moves, yet it
// counts as done with its full size.
void HDownloadEvent::completed_modify_update(SyncManagerMessage::SyncFile sf, HSyncFile df)
{
    if (!setPathModifiedTime(sf.localPath, sf.modified))
        log.warn(QStringLiteral("Unable to set modified date : %1 %2").arg(sf.localPath).arg(sf.modified));
    const qint64 readBack = modifiedSeconds(sf.localPath);
    // The row gets the time the disk really holds, which can differ from the one asked for if the
    // file system rounds it or the change failed. A later comparison of file and row then finds no
    // false edit.
    df.setModified(readBack);
    log.trace(QStringLiteral("Set modified : %1 . Read modified back as : %2 for : %3")
                  .arg(sf.modified)
                  .arg(readBack)
                  .arg(sf.localPath));
    HDao::HSyncDatabase *db = mContext ? mContext->database.get() : nullptr;
    if (!db || !db->updateFile(df))
        log.warn(QStringLiteral("Unable to update file after mod update %1").arg(sf.localPath));
    mSettled.insert(sf.localPath);
    removeWorkingFile(sf.localPath);
    countDone(sf.size);
    addActivity(SyncActivity(3, 1, OriginRecord()));
    finishDownloading();
}

// Ends a file that was copied from elsewhere in the sync folder. The copy is known by the sender
// of the signal, and one that is no longer in mCopies is ignored, so a second signal changes
// nothing.
void HDownloadEvent::finisheCopying()
{
    auto *copy = qobject_cast<HCopyEvent *>(sender());
    if (!copy || !mCopies.contains(copy)) {
        log.trace(
            QStringLiteral("No event in mCopies for event %1").arg(copy ? copy->describe() : QString()));
        return;
    }
    mCopies.remove(copy);
    SyncManagerMessage::SyncFile f = copy->syncFile();
    mSettled.insert(f.localPath);
    removeWorkingFile(f.localPath);
    if (!copy->succeeded()) {
        if (!pathExists(copy->sourcePath()))
            mSucceeded = false;
        // A failed copy leaves no block and stays in the failed count, which makes succeeded()
        // false.
        ++mFailedCount;
        mFailedBytes += f.size;
        copy->deleteLater();
        finishDownloading();
        return;
    }
    addActivity(SyncActivity(2, 1, OriginRecord()));
    log.trace(QStringLiteral("Download completed %1").arg(f.localPath));
    countDone(f.size);
    // Read after counting: the counters use the size the event was given, while the row gets the
    // size and time of the copy on disk.
    const QFileInfo copied(f.localPath);
    f.size = copied.size();
    f.modified = quint32(copied.lastModified().toSecsSinceEpoch());
    // On a retry the block may be filed under either path. The local one is tried only when the
    // remote one was not accepted, and the warning means neither was.
    if (mRetryBlocked && !BlockIndex::downloadDone(f.remotePath, true)
        && !BlockIndex::downloadDone(f.localPath, true))
        log.warn(QStringLiteral("Unable to report blocked download result for %1").arg(f.remotePath));
    HDao::HSyncDatabase *db = mContext ? mContext->database.get() : nullptr;
    if (!db || !db->markFileUpdated(f))
        log.error(QStringLiteral("Cannot update file after download complete %1").arg(f.localPath));
    log.trace(QStringLiteral("Copied %1 - %2").arg(f.localPath, f.origin));
    copy->deleteLater();
    finishDownloading();
}

// Called after each settled file and mostly returns at once: with 5 files, 3 done and 1 failed
// make 4, so it waits. Files still in mPending also hold the event open, even if the sum happens
// to fit.
void HDownloadEvent::finishDownloading()
{
    if (mDoneCount + mFailedCount != mFileCount || !mPending.isEmpty())
        return;
    if (mAborted) {
        // abortEvent answered true: the queue has let the event go.
        log.trace(QStringLiteral("Aborted download event"));
        return;
    }
    // A running upload ends the event through uploadsCompleted; completing here as well would
    // announce the end twice.
    if (mCompleted || mUpload)
        return;
    // Kept edits and conflict copies go up before the event ends, while it
    // still holds their paths against the watcher's echoes.
    if (startUploads())
        return;
    mCompleted = true;
    log.trace(QStringLiteral("Completed download event %1").arg(describe()));
    log.trace(QStringLiteral("Completed %1").arg(describe()));
    // From the event loop: the receiver frees the event, never inside this call.
    completeLater();
}

// Stops the event at once. The flag is set and the pending list emptied before anything else is
// touched, so whatever still calls in during the abort finds the event already given up.
bool HDownloadEvent::abortEvent()
{
    qDebug() << "virtual bool __thiscall HSync::HDownloadEvent::abortEvent(void)" << describe();
    log.trace(QStringLiteral("Event aborting %1").arg(describe()));
    mAborted = true;
    mPending.clear();
    // Cuts the manager's signals to this event, so results of downloads still running no longer
    // reach its slots.
    if (HSyncManager *manager = mContext ? mContext->manager : nullptr)
        disconnect(manager, nullptr, this, nullptr);
    for (HCopyEvent *copy : mCopies) {
        // Disconnected before the abort: finisheCopying removes the copy from mCopies, which must
        // not happen while this loop walks the set.
        disconnect(copy, &HAbstractEvent::eventCompleted, this, &HDownloadEvent::finisheCopying);
        if (copy->isStarted())
            copy->abortEvent();
    }
    if (!mCopies.isEmpty())
        log.trace(QStringLiteral("Aborting %1 copies").arg(mCopies.size()));
    if (mUpload) {
        // Its files keep rows that say they are not on the service: the next
        // confirmation sends them.
        disconnect(mUpload, nullptr, this, nullptr);
        // The upload is aborted after its signals are cut, so uploadsCompleted does not run for it
        // and the pointer is cleared here instead.
        mUpload->abortEvent();
        mUpload->deleteLater();
        mUpload = nullptr;
    }
    mUploadAfter.clear();
    if (mCancellable)
        mCancellable->cancel();
    mSucceeded = false;
    return true;
}

} // namespace HSync
