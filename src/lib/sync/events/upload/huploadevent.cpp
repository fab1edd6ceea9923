/*
 * Uploads local files of the sync folder and records what came of each. addFile() snapshots a
 * path, decides by its database row whether it has to go up, and queues a record in mWaiting;
 * start() builds the gate, stub and root, then drains that queue. A record waits in mSettling
 * until the gate finds the file still, and moves to mRunning while the stub transfers it.
 * finished() turns the result into a row update, a block or another round. mAccepted and the
 * counters describe the whole event, and finishedUploading() closes it once, when isDone() holds.
 */
#include "upload/huploadevent.h"

#include "base/eventtype.h"
#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "context/rootpaths.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "errorhub.h"
#include "filetimes.h"
#include "filters/hignorelist.h"
#include "filters/uploadedversions.h"
#include "frontend/uploadstub.h"
#include "logger.h"
#include "pathcase.h"
#include "pipeline/quietgate.h"
#include "records/root.h"
#include "records/uploadrecord.h"
#include "records/uploadrequest.h"
#include "session/hsynccontext.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HULE"));
    return logger;
}

// Numbers the events from 0 so that the log lines of several events can be told apart.
int nextSerial()
{
    static int serial = 0;
    return serial++;
}

// As FileSnapshot does, without a conversion to local time.
qint64 createdSecs(const QFileInfo &info)
{
    // A negative time means the platform call has none. Then Qt's birth time is tried, and where
    // that is invalid too, the modification time stands in for it.
    const qint64 seconds = platform::creationTime(info.absoluteFilePath());
    if (seconds >= 0)
        return seconds;
    const QDateTime birth = info.birthTime();
    return (birth.isValid() ? birth : info.lastModified()).toSecsSinceEpoch();
}

} // namespace

// The path may be turned down by addFile(), which leaves the event empty; start() handles that
// case. mForce must be set before addFile(), since needsUpload() reads it.
HUploadEvent::HUploadEvent(const QString &path, bool force)
    : HAbstractEvent(QStringLiteral("HUploadEvent"))
    , mSerial(nextSerial())
    , mForce(force)
{
    log().trace(QStringLiteral("[%1]Created.. %2").arg(mSerial).arg(path));
    addFile(path);
}

// Returns null for an empty list; otherwise the caller gets a new event that has not been started.
// The constructor takes the first path, so the loop begins at 1.
HUploadEvent *HUploadEvent::forFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return nullptr;
    auto *event = new HUploadEvent(paths.first(), false);
    // Each file taken writes its row: committed one by one, a first sync of
    // many files would wait for the disk once per file.
    HDao::HSyncDatabase *db = event->mContext ? event->mContext->database.get() : nullptr;
    constexpr int RowsPerCommit = 1000;
    // Only this loop writes rows meanwhile, and only of the paths it takes.
    QSet<QString> rowPaths;
    // Paths missing from this set skip the row query in needsUpload(). If the set can't be read,
    // the pointer stays null and each path is looked up in the database instead.
    if (db && db->readFilePaths(HDao::HSyncDatabase::FilePathColumn::Local, paths.size() - 1, &rowPaths))
        event->mRowLocalPaths = &rowPaths;
    bool batched = false;
    for (int i = 1; i < paths.size(); ++i) {
        if (db && !batched)
            batched = db->beginTransaction();
        event->addFile(paths.at(i));
        // With 2500 paths the commits come after index 1000 and index 2000, and the remaining 499
        // are committed after the loop. A transaction that could not be begun is tried again at
        // the next path, and that path's row is written without one.
        if (batched && i % RowsPerCommit == 0) {
            db->endTransaction(true);
            batched = false;
        }
    }
    if (batched)
        db->endTransaction(true);
    // The set lives on this function's stack, and it knows nothing of rows written later. A file
    // added afterwards has to ask the database again.
    event->mRowLocalPaths = nullptr;
    return event;
}

// Starts with no files; they come through addFile(). With mRetryBlocked set, results are also
// reported to BlockIndex, which tracks the retried paths.
HUploadEvent::HUploadEvent(bool retryBlocked)
    : HAbstractEvent(QStringLiteral("HUploadEvent"))
    , mSerial(nextSerial())
    , mRetryBlocked(retryBlocked)
{
    log().trace(QStringLiteral("[%1]Created.").arg(mSerial));
}

// An event dropped midway would otherwise leave its paths marked busy in the ignore list.
HUploadEvent::~HUploadEvent()
{
    disconnect(mFinishedConnection);
    endRunningWork();
}

int HUploadEvent::type() const
{
    return UploadEventType;
}

// A write lock is tested first, so it wins whatever the error code says. Errors without a type of
// their own become BlockedUploadFile.
int HUploadEvent::blockTypeFor(const Error &error)
{
    if (error.isWriteLock())
        return BlockWriteLock;
    if (error.code() == Error::UploadRootDissappearedDuringUploadError)
        return BlockMissingURoot;
    if (error.code() == Error::CapacityError)
        return BlockedUploadCapacity;
    return BlockedUploadFile;
}

// False means a directory, a link, a path outside the root, an unchanged file or one already
// accepted. Before start() the record only waits in mWaiting; on a running event it goes on to the
// quiet gate at once.
bool HUploadEvent::addFile(const QString &path)
{
    if (mAccepted.contains(path) || !accept(path))
        return false;
    if (!isStarted()) {
        // A line made per file of a first sync costs even where traces are off.
        if (log().isEnabled(hlog::Level::Trace))
            log().trace(
                QStringLiteral("[%1]Add to queued %2 queue:%3").arg(mSerial).arg(path).arg(mAccepted.size()));
        return true;
    }
    log().trace(QStringLiteral("[%1]Add to running %2").arg(mSerial).arg(path));
    startWaiting();
    return true;
}

// The checks run from cheap to costly, and needsUpload() comes last because it writes the row and
// queues the record. Nothing may turn the file down after it.
bool HUploadEvent::accept(const QString &path)
{
    bool plain = false;
    const FileSnapshot snapshot = FileSnapshot::of(path, &plain);
    const QFileInfo &info = snapshot.info;
    if (!plain && info.isDir())
        return false;
    if (!plain && info.isSymLink()) {
        log().warn(QStringLiteral("skipping upload of symlink: %1 => %2 ").arg(path, info.symLinkTarget()));
        return false;
    }
    // Only files of the sync folder go up as sync uploads.
    if (!mContext || !isBelowRoot(localRoot(), info.absoluteFilePath()))
        return false;
    if (!needsUpload(snapshot))
        return false;
    // Keyed by the path as it was passed in, while later steps look it up by the record's absolute
    // path. The two must be the same text for the snapshot to be found again.
    mAccepted.insert(path, snapshot);
    // Lets coversPath() find a file reported in another letter case. Paths that differ only in
    // case share one key here, and the last one added holds it.
    mLowerIndex.insert(path.toLower(), path);
    ++mFileCount;
    mTotalBytes += snapshot.size;
    if (mContext->folder_cache && !mContext->folder_cache->contains(info.absolutePath()))
        mContext->folder_cache->parentFolderId(info.absoluteFilePath());
    addWorkingFile(path);
    return true;
}

SyncManagerMessage::SyncFile HUploadEvent::uploadRecord(const FileSnapshot &snapshot) const
{
    SyncManagerMessage::SyncFile record;
    record.localPath = snapshot.info.absoluteFilePath();
    record.size = snapshot.size;
    // A snapshot made from a QFileInfo alone has created at -1, and only then is the file asked
    // again. 0 is a real time and is kept.
    record.created = quint32(snapshot.created >= 0 ? snapshot.created : createdSecs(snapshot.info));
    record.modified = quint32(snapshot.modified);
    return record;
}

// Compares the file with its row and, if it has to go up, queues it in mWaiting. A row at time
// 1000 and size 50 that is neither discovered nor uploading stops a file with the same two values;
// size 51, another time or mForce lets it through.
bool HUploadEvent::needsUpload(const FileSnapshot &snapshot)
{
    const QString path = snapshot.info.absoluteFilePath();
    // A file now stands where the cache knows a folder, so the stale folder entry goes before the
    // path is treated as a file.
    if (mContext->folder_cache && mContext->folder_cache->contains(path)) {
        log().trace(QStringLiteral("Removing folder replaced by file %1").arg(path));
        mContext->folder_cache->deleteFolder(path);
    }
    HDao::HSyncDatabase *db = mContext->database.get();
    const bool mayHaveRow = db && (!mRowLocalPaths || mRowLocalPaths->contains(path));
    HSyncFile row = mayHaveRow ? db->getFileByLocalPath(path) : HSyncFile();
    // The discovered and uploading states mark content not known to have arrived, so matching time
    // and size prove nothing for them.
    if (row.isValid() && !mForce && row.state() != DiscoveredFileState && row.state() != UploadingFileState
        && row.modified() == snapshot.modified && row.localSize() == snapshot.size) {
        // Nothing is left to upload, so the retry of this path counts as done.
        if (mRetryBlocked)
            BlockIndex::uploadDone(path, true);
        return false;
    }
    if (row.isValid()) {
        log().trace(QStringLiteral("Modified file. had: %1 read: %2 for : %3")
                        .arg(row.modified())
                        .arg(snapshot.modified)
                        .arg(path));
    } else if (db) {
        // The row is written before the upload, in the uploading state. If the program ends
        // midway, the next comparison sees that state and sends the file again. A failed insert is
        // only logged, and the upload goes on.
        HSyncFile fresh(snapshot.info);
        fresh.setRemotePath(remotePathFor(path));
        fresh.setState(UploadingFileState);
        if (mContext->folder_cache)
            fresh.setFolderId(mContext->folder_cache->parentOf(path));
        if (!db->insertFile(fresh, false))
            log().warn(QStringLiteral("Unable to insert file for upload : [%1] = [%2]")
                           .arg(path, fresh.remotePath()));
    }
    mWaiting.append(uploadRecord(snapshot));
    return true;
}

// Works once; a second call returns false. The gate, stub and root must exist before
// startWaiting(), because settle() and startUpload() use them.
bool HUploadEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    mGate = new QuietGate(this);
    connect(mGate, &QuietGate::settled, this, &HUploadEvent::settled);
    connect(mGate, &QuietGate::restless, this, &HUploadEvent::restless);
    mStub = hupl::uploadstub::create();
    mRoot = hupl::root::create(localRoot(), remoteRoot());
    mFinishedConnection = connect(mStub.get(), &hupl::uploadstub::finished, this, &HUploadEvent::finished);
    if (!mAccepted.isEmpty()) {
        log().trace(QStringLiteral("Starting %1").arg(describe()));
        startWaiting();
        finishedUploading();
    } else {
        // With no files, completion is checked from the event loop, after start() has returned to
        // its caller.
        QMetaObject::invokeMethod(this, &HUploadEvent::finishedUploading, Qt::QueuedConnection);
    }
    return true;
}

void HUploadEvent::startWaiting()
{
    while (!mWaiting.isEmpty())
        settle(mWaiting.takeFirst());
}

// Hands the record to the quiet gate. A path already settling or running is ignored, so one file
// never has two uploads of this event at the same time.
void HUploadEvent::settle(const SyncManagerMessage::SyncFile &record)
{
    const QString path = record.localPath;
    if (mRunning.contains(path) || mSettling.contains(path))
        return;
    // Each round the file changed under its upload doubles its quiet time.
    const int rounds = qMin(mRounds.value(path), MaxRounds);
    // Must come before the gate is asked: settled() ignores a path that is not in mSettling.
    mSettling.insert(path, record);
    // Busy from now: another device's version reported meanwhile is settled
    // after the upload, not passed over.
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPath(remotePathFor(path), BusyUpload);
    // hold() returning true means the file is still already; otherwise the gate's settled or
    // restless signal goes on from here. A quiet time of 1000 ms becomes 2000 after one changed
    // round and 4000 after two.
    if (!mGate || mGate->hold(path, mGate->quietMs() << rounds))
        settled(path);
    else
        log().trace(QStringLiteral("[%1]Waiting for %2 to stand still").arg(mSerial).arg(path));
}

// A signal that arrives after an abort, after completion or for a path no longer settling is
// dropped.
void HUploadEvent::settled(const QString &path)
{
    if (mAborted || mCompleted || !mSettling.contains(path))
        return;
    SyncManagerMessage::SyncFile record = mSettling.take(path);
    // The file as it stands now is what goes up and what a change is told by.
    const auto accepted = mAccepted.find(path);
    if (accepted != mAccepted.end()) {
        // The file may have grown while it waited. A snapshot of 100 bytes that is now 130 adds 30
        // to mTotalBytes, and changed() compares with the new snapshot from here on.
        const FileSnapshot now = FileSnapshot::of(path);
        mTotalBytes += now.size - accepted->size;
        *accepted = now;
        record = uploadRecord(now);
    }
    startUpload(record);
}

// The gate gave up on a file that kept changing. It is treated as a failed upload with
// DataChanged, although no transfer was started in this round.
void HUploadEvent::restless(const QString &path)
{
    if (mAborted || mCompleted || !mSettling.contains(path))
        return;
    mSettling.remove(path);
    log().warn(QStringLiteral("Still being written, left for later: %1").arg(path));
    const Error changing(Error::DataChanged, QString());
    // Counts the error before recordFailure(), which takes that count back if the file has
    // vanished.
    fileDone(path, changing);
    recordFailure(path, changing, mAccepted.value(path).size);
    finishedUploading();
}

// Any error other than DataChanged is an ordinary failure. After a success the disk decides:
// another size or time, or a missing file, means that what was sent is out of date.
bool HUploadEvent::changedUnderUpload(const QString &path, const Error &err) const
{
    if (err.code() == Error::DataChanged)
        return true;
    if (err.code() != Error::NoError)
        return false;
    const auto accepted = mAccepted.constFind(path);
    return accepted != mAccepted.constEnd() && accepted->changed();
}

// Allows MaxRounds further rounds per path. After that it returns false and finished() records the
// result as it stands. The file is not counted as uploaded or failed until its last round.
bool HUploadEvent::uploadAgainWhenQuiet(const QString &path)
{
    const int rounds = ++mRounds[path];
    if (rounds > MaxRounds || !mRunning.contains(path))
        return false;
    log().trace(QStringLiteral("[%1]Changed during its upload, again once it stands still: %2 (round %3)")
                    .arg(mSerial)
                    .arg(path)
                    .arg(rounds));
    // The path has to leave mRunning first, or settle() would take it for an upload in progress
    // and return.
    const SyncManagerMessage::SyncFile record = mRunning.take(path);
    // Not from within the uploader's report.
    QMetaObject::invokeMethod(
        this, [this, record] { settle(record); }, Qt::QueuedConnection);
    return true;
}

// Moves a settled record into the transfer. A missing file is only logged: the upload is started
// all the same, and its failure comes back through finished().
bool HUploadEvent::startUpload(const SyncManagerMessage::SyncFile &record)
{
    if (mRunning.contains(record.localPath)) {
        log().trace(
            QStringLiteral("Unable to start upload: %1 error: already uploading").arg(record.localPath));
        return false;
    }
    mRunning.insert(record.localPath, record);
    const QFileInfo info(record.localPath);
    if (!info.exists())
        log().trace(QStringLiteral("No such path for upload : %1").arg(record.localPath));
    // Held for as long as the transfer runs, however long: a report of the
    // path meanwhile may be another device's version.
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPath(remotePathFor(record.localPath), BusyUpload);
    const hupl::uploaddata_ptr data = hupl::uploaddata::create(mRoot, info)->set_tag(hupl::SyncTag);
    log().trace(QStringLiteral("Uploading %1").arg(data->path));
    // isOurs() knows a result by this id, so a result whose id is not in the list is ignored.
    mStartedIds.push_back(mStub->start(data));
    return true;
}

bool HUploadEvent::isOurs(const std::shared_ptr<hupl::uploadrequest> &req) const
{
    // Another sender's result (a backup folder beside the sync folder) is
    // told apart by the request id, not by a text prefix of its path.
    if (std::find(mStartedIds.begin(), mStartedIds.end(), req->id) == mStartedIds.end())
        return false;
    return isBelowRoot(localRoot(), req->data->local);
}

// Takes one result from the stub. The order matters: whether the file changed is read first,
// stored versions are noted before any return, and fileDone() counts the file before its success
// or failure is recorded.
void HUploadEvent::finished(std::shared_ptr<hupl::uploadrequest> req, Error err)
{
    if (!req)
        return;
    const QString path = req->data->local;
    log().trace(QStringLiteral("Finished %1").arg(path));
    if (!isOurs(req))
        return;
    const bool stopped = mCancelledIds.contains(req->id) || mAborted;
    const bool changed = changedUnderUpload(path, err);
    // What the service stored, also of a state the file has left: its echo is ours.
    if (mContext->uploaded_versions) {
        for (const QString &md5 : qAsConst(req->stored_changed))
            mContext->uploaded_versions->add(remotePathFor(path), md5);
        if (err.code() == Error::NoError)
            mContext->uploaded_versions->add(remotePathFor(path), req->data->md5);
    }
    // Returns before fileDone(), so the file stays uncounted and its busy mark stays in place for
    // the next round.
    if (!stopped && changed && uploadAgainWhenQuiet(path))
        return;
    if (err.code() != Error::NoError)
        Errorhub::instance()->reportError(QStringLiteral("sync-upload"), err);
    fileDone(path, err);
    // A stopped upload is counted, but it gets no block and its row is left alone.
    if (stopped) {
        finishedUploading();
        return;
    }
    // The login failed, not the file, so no block is recorded for the path.
    if (err.code() == Error::AuthenticationError) {
        log().trace(QStringLiteral("Authentication error encounted. Aborting"));
        mAuthenticationFailed = true;
        finishedUploading();
        return;
    }
    if (err.code() != Error::NoError) {
        recordFailure(path, err, req->data->bytes);
        log().trace(QStringLiteral("%1  Completed: %2 error: %3 path: %4")
                        .arg(describe(), isDone() ? QStringLiteral("YES") : QStringLiteral("NO"),
                            err.message(), path));
    } else {
        recordSuccess(path, req);
    }
    finishedUploading();
}

// Expects fileDone() to have counted the error already. A file that is gone is forgotten; any
// other gets a block that says why it failed.
void HUploadEvent::recordFailure(const QString &path, const Error &err, qint64 bytes)
{
    const int type = blockTypeFor(err);
    // When the upload root itself has disappeared, its files are missing as well. Taking them for
    // deleted would drop their rows, so that error is left out here.
    if (err.code() != Error::UploadRootDissappearedDuringUploadError && !QFileInfo::exists(path)) {
        HDao::HSyncDatabase *db = mContext->database.get();
        if (db && db->deleteFileByLocalPath(path)) {
            log().warn(QStringLiteral("Cleared %1 from queue").arg(path));
            // Takes the vanished file out of the counts: 3 files with 1 error become 2 files with
            // none.
            --mErrorCount;
            mErrorBytes -= bytes;
            --mFileCount;
            mTotalBytes -= bytes;
        } else {
            log().error(QStringLiteral("Unable to remove from database %1").arg(path));
        }
        return;
    }
    if (mRetryBlocked) {
        // Still blocked for the same reason, so the retry is reported as failed. With a different
        // reason the old block is reported done and one of the new type is added.
        if (BlockIndex::blockTypeOf(path) == type) {
            BlockIndex::uploadDone(path, false);
        } else {
            BlockIndex::uploadDone(path, true);
            BlockIndex::addBlock(Block(type, path));
        }
        return;
    }
    BlockIndex::addBlock(Block(type, path));
    if (!mAborted)
        log().error(QStringLiteral("Failed upload %1 : %2").arg(path, describe()));
}

// Writes the uploaded state into the file's row. The checksum is noted before the changed check,
// because the service holds that content even if the disk has moved on.
void HUploadEvent::recordSuccess(const QString &path, const std::shared_ptr<hupl::uploadrequest> &req)
{
    // Its echo carries this checksum; a notification with another one comes
    // from another device, whatever the busy mark says.
    if (mContext->ignore_list)
        mContext->ignore_list->setUploadedChecksum(remotePathFor(path), req->data->md5);
    const auto accepted = mAccepted.constFind(path);
    if (accepted != mAccepted.constEnd() && accepted->changed()) {
        // Edited while it went up: what the service holds is not what the disk
        // holds, whatever the size says. Upload it again rather than record it.
        const FileSnapshot &snapshot = accepted.value();
        log().trace(QStringLiteral("Fileinfo changed %1").arg(path)
            + QStringLiteral("Size old:%1 new:%2 ").arg(snapshot.size).arg(QFileInfo(path).size()));
        // The row is not updated on this path, so it does not claim that the newer content was
        // uploaded.
        BlockIndex::addBlock(Block(BlockedUploadFile, path));
        return;
    }
    HDao::HSyncDatabase *db = mContext->database.get();
    if (!db)
        return;
    HSyncFile row = db->getFileByLocalPath(path);
    if (!row.isValid())
        log().error(QStringLiteral("Invalid file in completed upload... [%1]").arg(path));
    row.setChecksum(req->data->md5);
    // The folder may not have had an id when the row was made, so it is looked up again. A result
    // of 0 leaves the row as it is, without a warning.
    if (row.folderId() <= 0 && mContext->folder_cache) {
        const qint64 folder = mContext->folder_cache->parentOf(path);
        if (folder > 0)
            row.setFolderId(folder);
        else if (folder < 0)
            log().warn(
                QStringLiteral("Invalid folder for completed upload %1").arg(QFileInfo(path).absolutePath()));
    }
    // The time the uploaded content had, which is also the file's time now.
    row.setModified(accepted != mAccepted.constEnd() ? accepted->modified : req->data->modified);
    row.setCreated(req->data->created);
    row.setLocalSize(req->data->bytes);
    row.setRemoteSize(req->data->bytes);
    // The row keeps the revision it knew: the service numbers the new one,
    // and the upload's echo brings that number.
    row.setState(UpdatedFileState);
    // With this state, time and size stored, needsUpload() turns the same file down next time.
    if (!db->updateFile(row))
        log().warn(QStringLiteral("Unable to update file after upload %1").arg(row.localPath()));
    if (mRetryBlocked) {
        BlockIndex::uploadDone(path, true);
        log().trace(QStringLiteral("Reporting TRUE result on upload %1").arg(path));
    }
}

// Ends the busy mark and counts the file under one outcome. Each accepted file should pass here
// once, after its last round, or the counts in describe() drift. A path cancelled from the queue
// has its mark ended but is not counted.
void HUploadEvent::fileDone(const QString &path, const Error &err)
{
    endWork(path);
    const auto accepted = mAccepted.constFind(path);
    if (accepted == mAccepted.constEnd())
        return;
    if (err.code() == Error::NoError) {
        ++mUploadedCount;
        mUploadedBytes += accepted->size;
    } else {
        ++mErrorCount;
        mErrorBytes += accepted->size;
    }
    mRunning.remove(path);
    removeWorkingFile(path);
}

void HUploadEvent::endWork(const QString &path)
{
    // From now on the echo is due; a transfer that failed may still have
    // reached the service, so its mark waits for that echo too.
    if (mContext && mContext->ignore_list)
        mContext->ignore_list->endWork(remotePathFor(path), BusyUpload);
}

// Ends the marks of running and settling files alike and empties both maps, so a second call finds
// nothing to do. The counts are left alone.
void HUploadEvent::endRunningWork()
{
    for (auto it = mRunning.constBegin(); it != mRunning.constEnd(); ++it)
        endWork(it.key());
    mRunning.clear();
    // A file still waiting to stand still was marked too; its upload will never come.
    for (auto it = mSettling.constBegin(); it != mSettling.constEnd(); ++it)
        endWork(it.key());
    mSettling.clear();
}

// Called after each result, and does nothing until isDone() holds. mCompleted lets the closing
// steps run only once.
void HUploadEvent::finishedUploading()
{
    if (mCompleted || !isDone())
        return;
    mCompleted = true;
    // An event that uploaded nothing leaves no activity entry.
    if (mUploadedCount > 0) {
        addActivity(SyncActivity(UploadActivity, mUploadedCount, OriginRecord()));
    }
    if (mRetryBlocked)
        BlockIndex::resetOngoing();
    if (!mAccepted.isEmpty())
        log().trace(QStringLiteral("[%1]All done %2").arg(mSerial).arg(describe()));
    disconnect(mFinishedConnection);
    completeLater();
}

bool HUploadEvent::abortEvent()
{
    if (!mAborted) {
        log().debug(QStringLiteral("%1 %2").arg(QString::fromLatin1(Q_FUNC_INFO), describe()));
        // Disconnected before the requests are aborted, so that their reports no longer reach
        // finished().
        disconnect(mFinishedConnection);
        if (mStub)
            mStub->abort_ids(mStartedIds);
        log().trace(QStringLiteral("[%1]Aborted %2").arg(mSerial).arg(describe()));
        mAborted = true;
        endRunningWork();
    }
    return true;
}

// Ends the event at once, without the activity entry that finishedUploading() would add.
// mCompleted also makes later signals from the gate have no effect.
void HUploadEvent::mountpoint_unavailiable()
{
    log().trace(QStringLiteral("uploads cancelled"));
    if (mCompleted)
        return;
    mCompleted = true;
    disconnect(mFinishedConnection);
    endRunningWork();
    emit eventCompleted();
}

// True only if the accepted file now differs from its snapshot; being accepted is not enough. The
// path is tried as given first, then in lower case.
bool HUploadEvent::coversPath(const QString &path) const
{
    QString key = path;
    if (!mAccepted.contains(key))
        key = mLowerIndex.value(path.toLower());
    const auto accepted = mAccepted.constFind(key);
    return accepted != mAccepted.constEnd() && accepted->changed();
}

// Files already finished count too, because mAccepted keeps them until they are cancelled.
bool HUploadEvent::hasQueuedUnder(const QString &remotePath) const
{
    const QString local = localPathFor(remotePath);
    if (local.isEmpty())
        return false;
    // The closing slash keeps a sibling out: "/s/a/" does not match "/s/ab". The folder's own path
    // is therefore compared separately.
    const QString prefix = local.endsWith(QLatin1Char('/')) ? local : local + QLatin1Char('/');
    for (auto it = mAccepted.constBegin(); it != mAccepted.constEnd(); ++it) {
        if (platform::samePath(it.key(), local) || platform::pathStartsWith(it.key(), prefix))
            return true;
    }
    return false;
}

bool HUploadEvent::cancelQueuedFile(const QString &path)
{
    const auto accepted = mAccepted.find(path);
    if (accepted == mAccepted.end())
        return false;
    // Read before the erase, which makes the iterator invalid.
    const qint64 size = accepted->size;
    mAccepted.erase(accepted);
    mLowerIndex.remove(path.toLower());
    // Nor does it wait to go up any more.
    mWaiting.erase(
        std::remove_if(mWaiting.begin(), mWaiting.end(),
            [&path](const SyncManagerMessage::SyncFile &record) { return record.localPath == path; }),
        mWaiting.end());
    log().trace(QStringLiteral("Cancelling upload : %1").arg(path));
    --mFileCount;
    mTotalBytes -= size;
    return true;
}

bool HUploadEvent::cancelUpload(const QString &)
{
    // A file deleted during its upload fails there, and a vanished file's
    // failure is forgotten (its row goes, the counts drop).
    return true;
}

// arg() fills the lowest marker left in the text, so mSerial has the highest number and is passed
// last although it is printed first.
QString HUploadEvent::describe() const
{
    if (mAccepted.isEmpty())
        return QStringLiteral("[%1]Incomplete").arg(mSerial);
    if (mErrorCount == 0) {
        return QStringLiteral("[%5]Upload - %1 / %2 files uploaded [%3 / %4]")
            .arg(mUploadedCount)
            .arg(mFileCount)
            .arg(mUploadedBytes)
            .arg(mTotalBytes)
            .arg(mSerial);
    }
    return QStringLiteral("[%6]Upload - %1 / %2 files uploaded [%3 / %4] but %5  errors")
        .arg(mUploadedCount)
        .arg(mFileCount)
        .arg(mUploadedBytes)
        .arg(mTotalBytes)
        .arg(mErrorCount)
        .arg(mSerial);
}

} // namespace HSync
