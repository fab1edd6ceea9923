/*
 * Sorts single findings about added, deleted, changed and moved paths into one ConfirmPlan,
 * settling overlaps between them as they arrive. The order of calls matters: a move already
 * planned swallows the folder adds, deletes and uploads it covers, and an upload cancels the
 * remote deletes above it. Path indexes stand beside the plan's lists, sets and maps to answer
 * what lies above, inside or at a path, so a change to one side has to be made on the other too.
 * Not everything waits for the hand-over: some rules rename files on disk or change database rows
 * at once.
 */
#include "confirm/confirmresolver.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "context/rootpaths.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "db/syncpaths.h"
#include "filerename.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "logger.h"
#include "pathcase.h"
#include "session/hsynccontext.h"
#include "textutils.h"

#include <QDebug>
#include <QFileInfo>
#include <algorithm>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HCONF"));
    return logger;
}

} // namespace

// Indexes of local paths follow the platform's case rule, while those of remote paths ignore case.
// Without a context or sync data both roots stay empty.
ConfirmResolver::ConfirmResolver(std::shared_ptr<hsynccontext> context)
    : mContext(std::move(context))
    , mUploadIndex(platform::pathCaseSensitivity())
    , mDownloadIndex(platform::pathCaseSensitivity())
    , mRemoteFolderAddIndex(Qt::CaseInsensitive)
    , mRemoteDeleteIndex(Qt::CaseInsensitive)
    , mLocalDeleteIndex(platform::pathCaseSensitivity())
    , mUnsyncedIndex(platform::pathCaseSensitivity())
    , mKeptIndex(platform::pathCaseSensitivity())
{
    if (mContext && mContext->syncdata) {
        mLocalRoot = mContext->syncdata->local;
        mRemoteRoot = mContext->syncdata->remote;
    }
}

QString ConfirmResolver::localPathFor(const QString &remotePath) const
{
    return withoutTrailingSlash(rebaseBelow(mRemoteRoot, mLocalRoot, remotePath));
}

QString ConfirmResolver::remotePathFor(const QString &localPath) const
{
    return withoutTrailingSlash(rebaseBelow(mLocalRoot, mRemoteRoot, localPath));
}

// True only for paths strictly below folder. The added slash keeps /a/bc from counting as inside
// /a/b, and a folder that already ends in a slash does not get a second one.
bool ConfirmResolver::insideLocal(const QString &folder, const QString &path)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.size() > prefix.size() && platform::pathStartsWith(path, prefix);
}

bool ConfirmResolver::insideRemote(const QString &folder, const QString &path)
{
    return isSubPath(folder, path, Qt::CaseInsensitive);
}

// The pointer leads into the listing itself, so it lasts only as long as that list stays
// unchanged. Null means no listing or no entry with exactly this spelling.
const SyncManagerMessage::SyncFile *ConfirmResolver::listedFile(const QString &remotePath) const
{
    if (!mRemoteFiles)
        return nullptr;
    // Built on the first question: a tree changed everywhere asks once per file.
    if (mListedIndex.isEmpty() && !mRemoteFiles->isEmpty()) {
        mListedIndex.reserve(mRemoteFiles->size());
        // Runs backwards so that the first of several entries with one path wins: with the path at
        // positions 0 and 5, position 5 goes in first and 0 then replaces it.
        for (int i = mRemoteFiles->size() - 1; i >= 0; --i)
            mListedIndex.insert(mRemoteFiles->at(i).remotePath, i);
    }
    const auto found = mListedIndex.constFind(remotePath);
    return found == mListedIndex.constEnd() ? nullptr : &mRemoteFiles->at(found.value());
}

bool ConfirmResolver::containsLocal(const QSet<QString> &set, const QString &path) const
{
    if (set.contains(path))
        return true;
    if (platform::pathCaseSensitivity() == Qt::CaseSensitive)
        return false;
    // A hash lookup finds only the exact spelling, so where case does not count the set has to be
    // walked.
    for (const QString &key : set) {
        if (platform::samePath(key, path))
            return true;
    }
    return false;
}

void ConfirmResolver::resolveLocalFolderAdded(const QString &path)
{
    if (containsLocal(mPlan.localFolderAdds, path))
        return;
    for (const ConfirmMove &move : qAsConst(mPlan.localMoves)) {
        // A folder that arrived with a move, or is its target, comes into being on the service by
        // repeating the move; a separate add would create it twice.
        if (platform::samePath(move.target, path) || insideLocal(move.target, path)) {
            log().trace(QStringLiteral("Move covers add %1 => %2 :: %3").arg(move.source, move.target, path));
            return;
        }
        log().trace(
            QStringLiteral("Move DID NOT cover ADD %1 => %2 :: %3").arg(move.source, move.target, path));
    }
    if (downloadHolds(path)) {
        resolveFolderFileConflict(path);
        return;
    }
    mPlan.localFolderAdds.insert(path);
}

// Handles a delete whose path now holds the other type, a folder where a file was deleted or the
// reverse. True tells the caller to drop the delete, because something of that name is there;
// false means that nothing exists or that the types agree.
bool ConfirmResolver::repairTypeClash(const QString &local, bool folder, bool remote)
{
    const QFileInfo info(local);
    if (!info.exists())
        return false;
    HDao::HSyncDatabase *db = mContext->database.get();
    if (info.isDir() && !folder) {
        log().trace((remote ? QStringLiteral("Attempting to rdelete file but is dir %1")
                            : QStringLiteral("Attempting to delete file but is dir %1"))
                        .arg(local));
        const HSyncFile row = db ? db->getFileByLocalPath(local) : HSyncFile();
        // The row describes a file that is gone, so it is removed here instead of through a delete
        // event. A failure is only logged, and the delete is dropped all the same.
        if (row.isValid()) {
            if (db->deleteFile(row))
                log().trace(QStringLiteral("Removed file from db when is dir"));
            else
                log().trace(QStringLiteral("Error removing file for delete but is dir... "));
        }
        return true;
    }
    if (!info.isDir() && folder) {
        log().trace((remote ? QStringLiteral("Attempting to rdelete dir but is file %1")
                            : QStringLiteral("Attemoting to delete dir but is file %1"))
                        .arg(local));
        HSyncFolderCache *cache = mContext->folder_cache.get();
        if (cache && cache->folder(local).isValid()) {
            log().trace(QStringLiteral("Valid folder existed when delete dir but is file"));
            // The cached folder is dropped only when the database already knows a file at this
            // path; otherwise the cache is left as it is.
            if (db && db->getFileByLocalPath(local).isValid()) {
                qDebug().noquote() << "Should delete folder?" << local;
                cache->deleteFolder(local);
            }
        }
        return true;
    }
    return false;
}

// Plans the removal on the service of something missing from disk. Moves, type clashes and
// conflicts are tried first, as each of them already accounts for the missing path. What gets
// planned is the topmost missing path, so that a folder removed with its contents becomes one
// delete.
void ConfirmResolver::resolveLocalDelete(const QString &path, bool folder)
{
    for (const ConfirmMove &move : qAsConst(mPlan.localMoves)) {
        if (platform::samePath(move.source, path) || insideLocal(move.source, path)) {
            log().trace(
                QStringLiteral("Move covers delete %1 => %2 :: %3").arg(move.source, move.target, path));
            return;
        }
        log().trace(
            QStringLiteral("Move DID NOT cover delete %1 => %2 :: %3").arg(move.source, move.target, path));
    }
    if (repairTypeClash(path, folder, false))
        return;
    if (mPlan.conflicts.contains(remotePathFor(path)))
        return;
    const QString top = topMissingAncestor(path);
    if (top.isEmpty())
        return;
    // Never the root or anything above it: a root that went missing (an
    // unmounted drive) must not turn into a delete of the whole sync folder.
    if (!insideLocal(mLocalRoot, top)) {
        log().error(QStringLiteral("Refusing local delete at or above the sync root %1").arg(top));
        return;
    }
    if (mPlan.localDeletes.contains(top))
        return;
    const auto planned = [this](const QString &key) { return mPlan.localDeletes.contains(key); };
    // The map knows one spelling only; the index also finds the same path in another case. Each
    // hit is checked against the plan, which decides.
    const QStringList same = mLocalDeleteIndex.matching(top);
    if (std::any_of(same.cbegin(), same.cend(), planned))
        return;
    // No planned delete lies inside another: one above this path leaves
    // none below it.
    for (const QString &key : mLocalDeleteIndex.above(top, &ConfirmResolver::insideLocal)) {
        if (planned(key)) {
            log().trace(QStringLiteral("Delete of %1 supercedes %2. ignoring").arg(key, top));
            return;
        }
    }
    // The reverse case: with /r/a/b planned, a delete of /r/a takes its place, since removing the
    // folder removes both.
    for (const QString &key : mLocalDeleteIndex.inside(top, &ConfirmResolver::insideLocal)) {
        mLocalDeleteIndex.remove(key);
        if (mPlan.localDeletes.remove(key) > 0)
            log().trace(QStringLiteral("Delete of %1 supercedes %2").arg(top, key));
    }
    // If top is not the path asked about, it is an ancestor of it and so a folder, even when the
    // missing path itself was a file.
    mPlan.localDeletes.insert(top, folder || top != path);
    mLocalDeleteIndex.insert(top);
    log().trace(QStringLiteral("Path deleted locally '%1'").arg(top));
}

namespace {

// A move already queued that holds this one is enough; queued moves inside
// this one give way to it. False when the move is covered.
bool makeRoomForMove(QList<ConfirmMove> &moves, const QString &source, const QString &target,
    bool (*inside)(const QString &, const QString &))
{
    const QString describe = QStringLiteral("%1 >> %2");
    for (auto it = moves.begin(); it != moves.end();) {
        // Both ends must lie inside. A queued /a >> /b covers /a/x >> /b/x, but not /a/x >> /c/x,
        // which ends somewhere else and needs a move of its own.
        if (inside(it->source, source) && inside(it->target, target)) {
            log().trace(QStringLiteral("Ignoring %1 >> %2. Covered by %3")
                            .arg(source, target, describe.arg(it->source, it->target)));
            return false;
        }
        // The same test the other way round: the wider move carries the queued one along. As the
        // inside tests are strict, an identical move passes both and is left to appendMove.
        if (inside(source, it->source) && inside(target, it->target)) {
            log().trace(QStringLiteral("Replacing %3 with %1 >> %2")
                            .arg(source, target, describe.arg(it->source, it->target)));
            it = moves.erase(it);
            continue;
        }
        ++it;
    }
    return true;
}

// The same move twice would fail the second time and fail the whole run.
void appendMove(QList<ConfirmMove> &moves, const ConfirmMove &move)
{
    if (!moves.contains(move))
        moves.append(move);
}

} // namespace

void ConfirmResolver::addLocalMove(const QString &source, const QString &target, bool folder)
{
    if (source == target)
        return;
    log().trace(QStringLiteral("AddingL %1 >> %2").arg(source, target));
    if (!makeRoomForMove(mPlan.localMoves, source, target, &ConfirmResolver::insideLocal))
        return;
    // values() makes a copy, so removing from the set inside the loop does not disturb the
    // iteration.
    for (const QString &key : mPlan.localFolderAdds.values()) {
        if (insideLocal(target, key)) {
            log().trace(QStringLiteral("Move covers add %1 => %2 :: %3").arg(source, target, key));
            mPlan.localFolderAdds.remove(key);
        }
    }
    appendMove(mPlan.localMoves, { source, target, folder });
}

// Works like addLocalMove for renames to be repeated on disk, but compares remote paths without
// case and leaves the folder flag false.
void ConfirmResolver::addRemoteMove(const QString &source, const QString &target)
{
    if (makeRoomForMove(mPlan.remoteMoves, source, target, &ConfirmResolver::insideRemote))
        appendMove(mPlan.remoteMoves, { source, target, false });
}

void ConfirmResolver::addRemoteFolder(const QString &path)
{
    // The index brings up spellings that differ in case only; the set then tells whether such a
    // key is still planned.
    for (const QString &key : mRemoteFolderAddIndex.matching(path)) {
        if (mPlan.remoteFolderAdds.contains(key))
            return;
    }
    mPlan.remoteFolderAdds.insert(path);
    mRemoteFolderAddIndex.insert(path);
}

QStringList ConfirmResolver::remoteDeletesAbove(const QString &remotePath) const
{
    QStringList above = mRemoteDeleteIndex.above(remotePath, &ConfirmResolver::insideRemote);
    // The index may name a path whose delete is no longer in the plan, so only keys still found
    // there are returned.
    above.erase(std::remove_if(above.begin(), above.end(),
                    [this](const QString &key) { return !mPlan.remoteDeletes.contains(key); }),
        above.end());
    return above;
}

bool ConfirmResolver::remoteDeleteCovers(const QString &remotePath) const
{
    return !remoteDeletesAbove(remotePath).isEmpty();
}

// Makes the index for an input set when it is first needed. The set, its index and its counter
// belong together: the counter is the only sign of change, so an equal size counts as the same
// contents.
const PathIndex &ConfirmResolver::indexed(const QSet<QString> *set, PathIndex &index, int &indexedSize)
{
    // The inputs only grow before the rules run; a set of another size is made again.
    if (indexedSize != set->size()) {
        index.clear();
        for (const QString &path : *set)
            index.insert(path);
        indexedSize = set->size();
    }
    return index;
}

// Plans the removal from disk of something the service no longer has. Each test before the insert
// is a reason to keep the local copy or a sign that another planned step takes care of it, so a
// new exception belongs above the insert.
void ConfirmResolver::resolveRemoteDelete(const QString &path, bool folder)
{
    const QString local = localPathFor(path);
    // The remote root, or a path outside it, is never deleted here.
    if (path == mRemoteRoot || local.isEmpty() || !insideLocal(mLocalRoot, local))
        return;
    // Something at or below this path is planned to go up, so its absence on the service does not
    // mean that it was deleted there.
    if (mUploadIndex.contains(local) || mUploadIndex.hasInside(local, &ConfirmResolver::insideLocal)) {
        log().trace(
            QStringLiteral("Ignoring delete event since its really just not uploaded yet %1").arg(path));
        return;
    }
    if (repairTypeClash(local, folder, true))
        return;
    // Removing the folder from disk would take files that never reached the
    // service with it: they go up instead, and the folder with them.
    if (folder && mUnsyncedFiles && !mUnsyncedFiles->isEmpty()
        && indexed(mUnsyncedFiles, mUnsyncedIndex, mUnsyncedIndexed)
               .hasInside(local, &ConfirmResolver::insideLocal)) {
        log().trace(QStringLiteral("Keeping %1: it holds files not yet uploaded").arg(local));
        return;
    }
    // The service moved them to names this client refuses: not a delete.
    if (mKeptFiles && !mKeptFiles->isEmpty()) {
        const PathIndex &kept = indexed(mKeptFiles, mKeptIndex, mKeptIndexed);
        // For a folder one kept file anywhere below is enough, because removing the folder would
        // take that file with it.
        if (kept.contains(local) || (folder && kept.hasInside(local, &ConfirmResolver::insideLocal))) {
            log().trace(QStringLiteral("Keeping %1: moved to a name this client refuses").arg(local));
            return;
        }
    }
    // The service replaced the file with a folder of the same name. Planning both would set a
    // delete and an add on one path.
    if (!folder && mPlan.remoteFolderAdds.contains(path)) {
        log().trace(QStringLiteral("Remote path added while file deleted... %1").arg(QStringLiteral("file")));
        log().trace(QStringLiteral("The folder add event will take care of the file... "));
        return;
    }
    if (mPlan.conflicts.contains(path))
        return;
    // Only deletes above the path count here; the same path again simply replaces its entry in the
    // map.
    if (remoteDeleteCovers(path))
        return;
    mPlan.remoteDeletes.insert(path, folder);
    mRemoteDeleteIndex.insert(path);
    log().trace(QStringLiteral("Path deleted remotely %1 - %2 (%3)")
                    .arg(path, local, folder ? QStringLiteral("dir") : QStringLiteral("file")));
}

// Plans a file to go up unless a move already carries it. It also withdraws remote deletes of
// folders above it, so callers can rely on the file still being on disk when the upload is made.
void ConfirmResolver::addUpload(const QString &path)
{
    for (const ConfirmMove &move : qAsConst(mPlan.localMoves)) {
        if (insideLocal(move.target, path)) {
            log().trace(QStringLiteral("Move covers add %1 => %2 :: %3").arg(move.source, move.target, path));
            return;
        }
    }
    // The type first: its stat tells existence too, which asked alone is a
    // system call of its own.
    const QFileInfo info(path);
    // Folders, missing paths and files already queued are passed over without a word.
    if (!info.isDir() && info.exists() && !uploadHolds(path)) {
        if (mPlan.uploads.isEmpty())
            log().trace(QStringLiteral("Created uploadevent %1").arg(path));
        appendUpload(path);
    }
    if (mPlan.remoteDeletes.isEmpty())
        return;
    // A remote delete is carried out on disk: with a delete of the parent folder still planned,
    // the file would vanish before or after its upload. This runs even if the file was queued
    // earlier. The list is a copy, so the plan can shrink meanwhile.
    for (const QString &key : remoteDeletesAbove(remotePathFor(path))) {
        mPlan.remoteDeletes.remove(key);
        mRemoteDeleteIndex.remove(key);
    }
}

void ConfirmResolver::appendUpload(const QString &path)
{
    mPlan.uploads.append(path);
    mUploadIndex.insert(path);
}

// Decides what a changed local file means. If listingPaths lacks its remote path, the change is
// local only and becomes a move, an upload or, on a changed root, a conflict. If the path is
// there, both sides differ from the database, and the row tells whether that is an unfinished
// download, a plain upload or a real conflict.
void ConfirmResolver::resolveLocalFileChange(const QSet<QString> &listingPaths, const QString &path)
{
    // The file is there and changed, so a delete planned earlier for this very path no longer
    // holds.
    mPlan.localDeletes.remove(path);
    mLocalDeleteIndex.remove(path);
    const QString remote = remotePathFor(path);
    HDao::HSyncDatabase *db = mContext->database.get();
    // The set of known remote paths spares a query for files without a row. When no set was given,
    // the database is asked each time.
    const bool mayHaveRow = db && (!mRowRemotePaths || mRowRemotePaths->contains(remote));
    HSyncFile row = mayHaveRow ? db->getFileByRemotePath(remote) : HSyncFile();
    if (!listingPaths.contains(remote)) {
        if (row.isValid() && row.state() == MovingFileState) {
            // The file still sits at its old path and nothing is at the new one, so the rename did
            // not take hold: the row goes back to an ordinary upload. In any other case the rename
            // is repeated on the service.
            if (QFileInfo::exists(row.localPath()) && !QFileInfo::exists(row.newPath())) {
                addUpload(row.localPath());
                row.clearNewPath();
                row.setState(UploadingFileState);
                db->updateFile(row);
            } else {
                addLocalMove(row.localPath(), row.newPath(), false);
            }
            return;
        }
        // The service has a new folder of this name, so the file cannot go up under it.
        if (mPlan.remoteFolderAdds.contains(remote)) {
            moveFileAsideForFolder(path);
            return;
        }
        // A known file the service still holds as synced, on a root that was
        // another drive's: its bytes may be the older ones.
        if (mRootChanged && row.isValid() && row.state() == UpdatedFileState
            && listedFile(row.remotePath())) {
            addConflict(remote);
            return;
        }
        addUpload(path);
        return;
    }
    // With a row at hand its own spelling of the remote path is used, since listedFile looks for
    // an exact match.
    const SyncManagerMessage::SyncFile *listed = listedFile(row.isValid() ? row.remotePath() : remote);
    // An unfinished download is no edit by the user. The row takes over what the listing says now,
    // and neither an upload nor a conflict is planned; without a listed file the row stays as it
    // was.
    if (row.isValid() && row.state() == DownloadingFileState) {
        if (!listed)
            return;
        if (listed->revision != row.revision())
            log().trace(QStringLiteral("New revision for download. %1 :: %2 != %3")
                            .arg(row.remotePath())
                            .arg(listed->revision)
                            .arg(row.revision()));
        row.setRevision(listed->revision);
        row.setChecksum(listed->checksum);
        row.setModified(listed->modified);
        row.setRemoteSize(listed->size);
        row.setCreated(listed->created);
        db->updateFile(row);
        return;
    }
    // The service still holds the version last synced: only the disk changed,
    // which is an upload, not a conflict with a copy of the old version;
    // unless the root was another drive's, whose bytes may be the older ones.
    if (!mRootChanged && row.isValid() && row.state() == UpdatedFileState && listed
        && listed->checksum == row.checksum() && listed->size == row.remoteSize()) {
        addUpload(path);
        return;
    }
    // Both sides moved away from the last synced version, or there is too little to prove
    // otherwise.
    addConflict(remote);
}

// Takes in a file that is new or changed on the service. It either completes a conflict planned by
// addConflict or becomes a download, after whatever stands in the way of the file locally has been
// cleared from the plan.
void ConfirmResolver::resolveRemoteFileChange(const ConfirmRemoteEntry &entry)
{
    const auto conflict = mPlan.conflicts.find(entry.remotePath);
    if (conflict != mPlan.conflicts.end()) {
        // The local side raised this conflict without knowing the service's version; it is filled
        // in here, and no download is planned beside it.
        conflict.value() = entry;
        return;
    }
    // The file was being renamed here while its old name changed on the service. The renamed file
    // goes up as a new one and the old name is deleted there, so the rename is not repeated.
    if (mMovingByPath && mMovingByPath->contains(entry.localPath)) {
        const QString renamed = mMovingByPath->value(entry.localPath);
        log().trace(
            QStringLiteral("File was renaming.. Do UPL+DEL instead %1 >> %2").arg(entry.localPath, renamed));
        addUpload(renamed);
        resolveLocalDelete(entry.localPath, false);
        return;
    }
    // A folder planned as new has to give up its name to the file. A folder already on disk for
    // other reasons only has its uploads held back.
    if (mPlan.localFolderAdds.contains(entry.localPath))
        resolveFolderFileConflict(entry.localPath);
    else
        holdBackUploadsInside(entry.localPath);
    // A download and a delete of the same path would undo each other, so the delete is withdrawn
    // from map and index alike.
    mPlan.remoteDeletes.remove(entry.remotePath);
    mRemoteDeleteIndex.remove(entry.remotePath);
    // The service's newer version comes down; a delete of the local copy
    // would take the edit away on the service first.
    mPlan.localDeletes.remove(entry.localPath);
    mLocalDeleteIndex.remove(entry.localPath);

    SyncManagerMessage::SyncFile file;
    file.size = entry.size;
    file.checksum = entry.checksum;
    file.revision = entry.revision;
    file.modified = quint32(entry.modified);
    file.created = quint32(entry.created);
    file.localPath = entry.localPath;
    file.remotePath = entry.remotePath;
    // The last part of the path: /a/b/c.txt gives c.txt.
    file.name = entry.remotePath.section(QLatin1Char('/'), -1);
    // The leading slash makes part 0 empty, so /x/y/z splits into an empty part, x, y and z, and
    // part 2 is y. A path with fewer parts gives an empty string.
    file.origin = entry.remotePath.split(QLatin1Char('/')).value(2);
    file.state = SyncManagerMessage::SyncFile::Completed;
    mPlan.downloads.append(file);
    mDownloadIndex.insert(file.localPath);
}

void ConfirmResolver::moveFileAsideForFolder(const QString &path)
{
    // The service made a folder of this name; the file, changed here, keeps
    // its content under a conflict name and goes up there, and the folder
    // takes its place.
    QString aside = conflictedPath(path);
    // Tries further names while the last one is taken, at most 1000 times. Should the final name
    // be taken too, renameNoReplace refuses to overwrite it.
    for (int i = 0; i < 1000 && QFileInfo::exists(aside); ++i)
        aside = conflictedPath(aside);
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPaths(path, aside);
    // On failure the file keeps its name and its row, and no upload is planned.
    if (platform::renameNoReplace(path, aside) != 0) {
        log().error(QStringLiteral("Unable to move %1 aside for the service's folder").arg(path));
        return;
    }
    HDao::HSyncDatabase *db = mContext->database.get();
    // The row belongs to the old name, which the service's folder now takes; the file goes up
    // under its new name without that history.
    if (db)
        db->deleteFileByLocalPath(path);
    log().trace(QStringLiteral("Kept %1 as %2: the service has a folder there").arg(path, aside));
    addUpload(aside);
}

void ConfirmResolver::holdBackUploadsInside(const QString &localPath)
{
    // isDir() follows links, so a link to a folder has to be ruled out separately.
    const QFileInfo info(localPath);
    if (!info.isDir() || info.isSymLink())
        return;
    // A synced folder here, a file on the service: sent now, the folder's new
    // files would go inside the service's file. The download removes what
    // the service has seen of the folder and moves the rest aside, to a
    // conflict name, where it goes up.
    const auto inside = [&localPath](const QString &path) { return insideLocal(localPath, path); };
    int uploads = 0;
    // The index answers quickly whether anything is affected, which spares a walk through the
    // whole upload list in the usual case.
    if (mUploadIndex.hasInside(localPath, &ConfirmResolver::insideLocal)) {
        // Counted before the erase, for the log line at the end.
        uploads = int(std::count_if(mPlan.uploads.cbegin(), mPlan.uploads.cend(), inside));
        mPlan.uploads.erase(
            std::remove_if(mPlan.uploads.begin(), mPlan.uploads.end(), inside), mPlan.uploads.end());
        for (const QString &path : mUploadIndex.inside(localPath, &ConfirmResolver::insideLocal))
            mUploadIndex.remove(path);
    }
    for (auto it = mPlan.localFolderAdds.begin(); it != mPlan.localFolderAdds.end();) {
        if (inside(*it))
            it = mPlan.localFolderAdds.erase(it);
        else
            ++it;
    }
    log().trace(QStringLiteral("Folder turned file %1: %2 uploads from inside it wait for the download")
                    .arg(localPath)
                    .arg(uploads));
}

// Settles a new local folder and a new remote file of one name by renaming the folder. It acts
// only on a path in localFolderAdds, which it takes out first.
void ConfirmResolver::resolveFolderFileConflict(const QString &path)
{
    if (!mPlan.localFolderAdds.remove(path))
        return;
    HSyncFolderCache *cache = mContext->folder_cache.get();
    // A folder the cache holds as up to date is not a new one, so it keeps its name.
    if (cache && cache->folder(path).state() == SyncFolder::Updated)
        return;
    QString renamed = conflictedPath(path);
    for (int i = 0; i < 1000 && QFileInfo::exists(renamed); ++i)
        renamed = conflictedPath(renamed);
    if (mContext->ignore_list)
        mContext->ignore_list->addBusyPaths(path, renamed);
    if (platform::renameNoReplace(path, renamed) != 0) {
        log().error(
            QStringLiteral("Error moving dir while resoving new file + new folder conflict %1").arg(path));
    } else {
        // The folder's files, already queued for upload, go up from where they are now.
        if (mUploadIndex.hasInside(path, &ConfirmResolver::insideLocal)) {
            for (QString &upload : mPlan.uploads) {
                if (insideLocal(path, upload)) {
                    // The index is keyed by the old path, so the entry has to go before the string
                    // is rewritten.
                    mUploadIndex.remove(upload);
                    // Only the front is exchanged: with path /r/a and the new name /r/a2, /r/a/f
                    // keeps its last two characters, /f, and becomes /r/a2/f.
                    upload = renamed + upload.mid(path.size());
                    mUploadIndex.insert(upload);
                }
            }
        }
    }
    resolveLocalFolderAdded(renamed);
    log().trace(QStringLiteral("Added %1 instead due to conflict with remote file %2").arg(renamed, path));
}

void ConfirmResolver::addConflict(const QString &remotePath)
{
    // Returning here also protects an entry that resolveRemoteFileChange has filled in, which a
    // second insert would reset to empty.
    if (mPlan.conflicts.contains(remotePath)) {
        log().error(QStringLiteral("Duplicate conflict??? %1").arg(remotePath));
        return;
    }
    mPlan.conflicts.insert(remotePath, std::nullopt);
}

bool ConfirmResolver::uploadHolds(const QString &path) const
{
    return mUploadIndex.contains(path);
}

bool ConfirmResolver::downloadHolds(const QString &localPath) const
{
    return mDownloadIndex.contains(localPath);
}

bool ConfirmResolver::dropDownload(const QString &localPath)
{
    // The index can match without regard to case, but the list below is compared exactly;
    // containsExact keeps the two in step and spares the walk when there is no such download.
    if (!mDownloadIndex.containsExact(localPath))
        return false;
    for (int i = 0; i < mPlan.downloads.size(); ++i) {
        if (mPlan.downloads.at(i).localPath == localPath) {
            mPlan.downloads.removeAt(i);
            mDownloadIndex.remove(localPath);
            return true;
        }
    }
    return false;
}

bool ConfirmResolver::dropUpload(const QString &path)
{
    // The index is touched only after the list has given up the path, so both change or neither
    // does.
    if (!mUploadIndex.containsExact(path) || !mPlan.uploads.removeOne(path))
        return false;
    mUploadIndex.remove(path);
    return true;
}

// Drops deletes that lie inside another planned delete and returns how many went. With /r/a,
// /r/a/b and /r/c planned, /r/a and /r/c remain and the result is 1.
int ConfirmResolver::reduceLocalDeletes()
{
    // Filled from the plan itself, not taken from mLocalDeleteIndex, so the result does not depend
    // on that index matching the map.
    PathIndex all(platform::pathCaseSensitivity());
    for (auto entry = mPlan.localDeletes.cbegin(); entry != mPlan.localDeletes.cend(); ++entry)
        all.insert(entry.key());
    QMap<QString, bool> kept;
    for (auto entry = mPlan.localDeletes.cbegin(); entry != mPlan.localDeletes.cend(); ++entry) {
        // Tested against all planned deletes rather than those kept so far, so the order of the
        // map has no influence.
        if (all.above(entry.key(), &ConfirmResolver::insideLocal).isEmpty())
            kept.insert(entry.key(), entry.value());
    }
    const int removed = mPlan.localDeletes.size() - kept.size();
    if (removed > 0)
        log().info(
            QStringLiteral("Reduced LDEL from %1 to %2").arg(mPlan.localDeletes.size()).arg(kept.size()));
    mPlan.localDeletes = kept;
    // Made anew from what was kept, so that later questions do not meet the dropped paths.
    mLocalDeleteIndex.clear();
    for (auto entry = kept.cbegin(); entry != kept.cend(); ++entry)
        mLocalDeleteIndex.insert(entry.key());
    return removed;
}

} // namespace HSync
