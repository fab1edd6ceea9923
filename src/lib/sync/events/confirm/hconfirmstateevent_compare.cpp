/*
 * Compares the pictures of disk, database and service listing, and turns their differences first
 * into a plan and then into events. processData runs the comparison: the compare methods take the
 * set differences between the database and one other side, pair renames by a shared key, and put
 * pairs and leftovers to mResolver, which holds the plan. Its last steps rework that plan, so they
 * need the decisions made before them. collectEvents reads the finished plan and must come after
 * processData. Nothing here waits for the pictures, so they have to be loaded beforehand.
 */
#include "confirm/hconfirmstateevent.h"

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "confirm/hconflictedfileevent.h"
#include "confirm/renamematch.h"
#include "db/hsyncdatabase.h"
#include "db/syncpaths.h"
#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "logger.h"
#include "session/hsynccontext.h"
#include "upload/huploadevent.h"

#include <QFileInfo>
#include <algorithm>

namespace HSync {

namespace {

// The logger is looked up on the first call only; later calls reuse the static reference.
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HCONF"));
    return logger;
}

// Paths that differ only in case get the same key, so "/S/Docs" gone and "/S/docs" new can pair up
// as a rename instead of a delete and an add.
QString folderKey(const QString &path)
{
    return path.toCaseFolded();
}

// Size and time are part of the key, so only an otherwise unchanged file pairs with its new
// spelling: size 10, time 5 and "/S/A.txt" give "10|5|/s/a.txt", the same as for "/S/a.txt".
QString localKey(const ConfirmLocalEntry &entry)
{
    return QStringLiteral("%1|%2|").arg(entry.size).arg(entry.modified) + entry.path.toCaseFolded();
}

// The checksum takes the place of the local key's time. It is compared exactly as written; only
// the path is case-folded.
QString remoteKey(const ConfirmRemoteEntry &entry)
{
    return QStringLiteral("%1|").arg(entry.size) + entry.checksum + QLatin1Char('|')
        + entry.remotePath.toCaseFolded();
}

// a - b without first copying a, which mostly lies in b.
template <typename T> QSet<T> minus(const QSet<T> &a, const QSet<T> &b)
{
    QSet<T> rest;
    for (const T &item : a) {
        if (!b.contains(item))
            rest.insert(item);
    }
    return rest;
}

// A folder's path is shorter than the path of anything inside it, so parents come before their
// children. Equal lengths fall back to text order, which keeps the result independent of the set's
// hash order: "/b", "/a", "/a/c" becomes "/a", "/b", "/a/c".
QStringList byLength(const QSet<QString> &paths)
{
    QStringList sorted(paths.begin(), paths.end());
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return sorted;
}

} // namespace

// The order is folders before files and the local side before the remote side, with the two
// clean-up steps behind them. Each comparison is skipped when its two sets are equal.
void HConfirmStateEvent::processData()
{
    const bool localFilesDiffer = dbFiles != diskFiles;
    const bool remoteFilesDiffer = dbRemoteEntries != remoteEntries;
    bool foldersInSync = true;
    bool filesInSync = true;
    log().info(QStringLiteral("Folders F:%1 D:%2 R:%3")
                   .arg(diskFolders.size())
                   .arg(dbFolders.size())
                   .arg(remoteFolders.size()));
    log().info(QStringLiteral("Files F:%1 D:%2 R:%3")
                   .arg(diskFiles.size())
                   .arg(dbFiles.size())
                   .arg(remoteFiles.size()));

    // New disk folders enter the cache parents first. dbFolders is not touched here, so the folder
    // comparison below still finds them as new.
    if (mContext->folder_cache) {
        for (const QString &folder : byLength(minus(diskFolders, dbFolders)))
            mContext->folder_cache->createFolder(folder);
        log().trace(QStringLiteral("Added folders to db"));
    }
    // New local files, so that a folder the service lacks is not emptied
    // on disk before they went up.
    QList<ConfirmLocalEntry> diskChanged;
    QList<ConfirmLocalEntry> dbOnly;
    if (localFilesDiffer) {
        // The differences run both ways: a file held with other values on each side is in both
        // lists under the same path.
        diskChanged = diskFiles.minus(dbFiles);
        dbOnly = dbFiles.minus(diskFiles);
        for (const ConfirmLocalEntry &entry : qAsConst(diskChanged))
            unsyncedFiles.insert(entry.path);
    }

    // unsyncedFiles must be filled by now, since the folder comparisons can already decide on
    // deletes.
    if (diskFolders != dbFolders) {
        foldersInSync = false;
        compareLocalFolders();
    }
    if (dbRemoteFolders != remoteFolders) {
        foldersInSync = false;
        compareRemoteFolders();
    }
    log().trace(
        (foldersInSync ? QStringLiteral("Folders are in sync : Remote(%1) Filesystem(%2) Database(%3)")
                       : QStringLiteral("Folders are not in sync : Remote(%1) Filesystem(%2) Database(%3)"))
            .arg(remoteFolders.size())
            .arg(diskFolders.size())
            .arg(dbFolders.size()));

    // Stays empty when the listing matches the database, so a path absent from it says nothing
    // about the service in that case.
    QSet<QString> listingPaths;
    QList<ConfirmRemoteEntry> remoteChanged;
    QList<ConfirmRemoteEntry> dbRemoteOnly;
    if (remoteFilesDiffer) {
        for (const ConfirmRemoteEntry &entry : qAsConst(remoteEntries))
            listingPaths.insert(entry.remotePath);
        remoteChanged = remoteEntries.minus(dbRemoteEntries);
        dbRemoteOnly = dbRemoteEntries.minus(remoteEntries);
    }
    if (localFilesDiffer) {
        filesInSync = false;
        compareLocalFiles(listingPaths, diskChanged, dbOnly);
    }
    if (remoteFilesDiffer) {
        filesInSync = false;
        compareRemoteFiles(remoteChanged, dbRemoteOnly);
    }
    // Needs the uploads and downloads of both file comparisons, so it cannot move ahead of them.
    settleMovingRows();
    // The level is tested first because the count below builds a signature for every listed file.
    if (log().isEnabled(hlog::Level::Trace))
        log().trace(
            (filesInSync ? QStringLiteral("Files are in sync : Remote(%1) Filesystem(%2) Database(%3)")
                         : QStringLiteral("Files are not in sync : Remote(%1) Filesystem(%2) Database(%3)"))
                .arg(listedLocalFileCount())
                .arg(diskFiles.size())
                .arg(dbFiles.size()));
    dropFoldersAddedOnBothSides();
}

// The listed files as distinct local entries; only a trace line asks, so
// they are not kept as a set of their own.
int HConfirmStateEvent::listedLocalFileCount() const
{
    // Listed files with equal signatures count once, so the result can be smaller than
    // remoteFiles.size().
    QSet<ConfirmSignature> seen;
    seen.reserve(remoteFiles.size());
    for (const SyncManagerMessage::SyncFile &file : remoteFiles)
        seen.insert(ConfirmLocalEntry::fromListing(file).signature);
    return seen.size();
}

// Gives the old local path of a shared folder that now lies at the given folder, or an empty
// string when this is no proven move.
QString HConfirmStateEvent::movedSharedFolderSource(const QString &folder) const
{
    // The marker is only a hint: it must name a share this sync registered,
    // at the place the registry has for it, and that place must be gone.
    const SharedFolder marker = SharedFolder::fromMarkerFile(folder);
    // A marker that names this very folder means the share is where it belongs.
    if (!marker.isValid() || marker.localPath() == folder)
        return QString();
    // If the old place still exists, the folder may be a copy that brought the marker along, so it
    // is not taken for a move.
    if (!ConfirmResolver::insideLocal(localRoot(), marker.localPath())
        || QFileInfo::exists(marker.localPath()))
        return QString();
    // Both the id and the path must match the same registered share; a marker with a known id but
    // another path is refused.
    const SharedFolderSet registered = mContext->database->getShares();
    for (const SharedFolder &share : registered) {
        if (share.shareId() == marker.shareId() && share.localPath() == marker.localPath())
            return marker.localPath();
    }
    return QString();
}

// In the match, first is what the disk has gained and second what it has lost against the
// database, so a pair reads as a move from second to first.
void HConfirmStateEvent::compareLocalFolders()
{
    const RenameMatch<QString> match
        = matchRenames<QString>(minus(diskFolders, dbFolders), minus(dbFolders, diskFolders), folderKey);
    // Shared folder moves are found here and not by the key, as their path can change in more than
    // case. They are added before the deletes because the share's old place can also be among the
    // lost folders below.
    for (const QString &folder : match.firstRemainder) {
        const QString moved = movedSharedFolderSource(folder);
        if (!moved.isEmpty()) {
            log().debug(QStringLiteral("detected shared folder move: %1 => %2").arg(moved, folder));
            mResolver.addLocalMove(moved, folder, true);
        } else {
            mResolver.resolveLocalFolderAdded(folder);
        }
    }
    for (const QString &folder :
        byLength(QSet<QString>(match.secondRemainder.begin(), match.secondRemainder.end()))) {
        log().trace(QStringLiteral("Add delete %1").arg(folder));
        mResolver.resolveLocalDelete(folder, true);
    }
    for (const auto &pair : match.pairs)
        mResolver.addLocalMove(pair.second, pair.first, true);
    log().trace(QStringLiteral("local folder set resolved"));
}

// The same scheme as for local folders, with first from the listing and second from the database.
void HConfirmStateEvent::compareRemoteFolders()
{
    const RenameMatch<QString> match = matchRenames<QString>(
        minus(remoteFolders, dbRemoteFolders), minus(dbRemoteFolders, remoteFolders), folderKey);
    const QSet<QString> missing(match.secondRemainder.begin(), match.secondRemainder.end());
    for (const QString &folder : byLength(missing))
        mResolver.resolveRemoteDelete(folder, true);
    for (const auto &pair : match.pairs)
        mResolver.addRemoteMove(pair.second, pair.first);
    // The outermost missing folders go to the resolver once more, now that the renames are in the
    // plan. With "/a" and "/a/b" both missing, only "/a" is taken.
    for (const QString &folder : byLength(outermostPaths(missing, remoteRoot()))) {
        const QString local = mResolver.localPathFor(folder);
        // The plan already adds this folder from the local side, so this pass does not ask for its
        // delete.
        if (mResolver.plan().localFolderAdds.contains(local))
            continue;
        // An upload block under the folder keeps this pass from asking for its delete.
        if (BlockIndex::hasUploadBlockUnder(local)) {
            log().trace(QStringLiteral("Ignoring missing folder due to block %1").arg(local));
            continue;
        }
        mResolver.resolveRemoteDelete(folder, true);
    }
    // Parents first, so a new folder reaches the resolver before the folders inside it.
    for (const QString &folder :
        byLength(QSet<QString>(match.firstRemainder.begin(), match.firstRemainder.end())))
        mResolver.addRemoteFolder(folder);
    log().trace(QStringLiteral("remote folder set resolved"));
}

// Leftovers of the database side are resolved as deletes, then those of the disk side as changes,
// and renames come last. A path whose size or time differs between the sides has two different
// keys, so it passes through both the delete and the change step.
void HConfirmStateEvent::compareLocalFiles(const QSet<QString> &listingPaths,
    const QList<ConfirmLocalEntry> &diskChanged, const QList<ConfirmLocalEntry> &dbOnly)
{
    log().trace(QStringLiteral("Local file diff : Database(%1) Filesystem(%2)")
                    .arg(dbFiles.size())
                    .arg(diskFiles.size()));
    const RenameMatch<ConfirmLocalEntry> match
        = matchRenames<ConfirmLocalEntry>(diskChanged, dbOnly, localKey);
    for (const ConfirmLocalEntry &entry : match.secondRemainder) {
        log().trace(QStringLiteral("Add delete file %1").arg(entry.path));
        mResolver.resolveLocalDelete(entry.path, false);
    }
    // Many changed files (a first sync) read the table's paths once instead
    // of a row each.
    QSet<QString> rowPaths;
    // Without a database, or when the paths were not read, the resolver gets a null pointer
    // instead of a set.
    HDao::HSyncDatabase *db = mContext->database.get();
    const bool pathsRead = db
        && db->readFilePaths(
            HDao::HSyncDatabase::FilePathColumn::Remote, match.firstRemainder.size(), &rowPaths);
    mResolver.setRowRemotePaths(pathsRead ? &rowPaths : nullptr);
    for (const ConfirmLocalEntry &entry : match.firstRemainder)
        mResolver.resolveLocalFileChange(listingPaths, entry.path);
    // rowPaths is local to this method, so the resolver must lose its pointer before the method
    // returns.
    mResolver.setRowRemotePaths(nullptr);
    for (const auto &pair : match.pairs)
        mResolver.addLocalMove(pair.second.path, pair.first.path, false);
    log().trace(QStringLiteral("local files resolved"));
}

// Only files equal in size and checksum pair up here, with paths that differ at most in case. A
// file with new content has another key and so reaches the resolver as a delete first and as a
// change after it.
void HConfirmStateEvent::compareRemoteFiles(
    const QList<ConfirmRemoteEntry> &remoteChanged, const QList<ConfirmRemoteEntry> &dbRemoteOnly)
{
    log().trace(QStringLiteral("Remote file diff : Database(%1) Remote(%2)")
                    .arg(dbRemoteEntries.size())
                    .arg(remoteEntries.size()));
    const RenameMatch<ConfirmRemoteEntry> match
        = matchRenames<ConfirmRemoteEntry>(remoteChanged, dbRemoteOnly, remoteKey);
    for (const ConfirmRemoteEntry &entry : match.secondRemainder)
        mResolver.resolveRemoteDelete(entry.remotePath, false);
    for (const ConfirmRemoteEntry &entry : match.firstRemainder)
        mResolver.resolveRemoteFileChange(entry);
    // second is the database's path and first the listing's, so the move runs from the known name
    // to the new one.
    for (const auto &pair : match.pairs)
        mResolver.addRemoteMove(pair.second.remotePath, pair.first.remotePath);
    log().trace(QStringLiteral("remote files resolved"));
}

void HConfirmStateEvent::settleMovingRows()
{
    for (const HSyncFile &row : qAsConst(movingFiles)) {
        // Both entries are checked before either is dropped; dropping at once would lose a
        // download whose upload is not in the plan.
        if (mResolver.uploadHolds(row.newPath()) && mResolver.downloadHolds(row.localPath())
            && mResolver.dropDownload(row.localPath()) && mResolver.dropUpload(row.newPath()))
            mResolver.addLocalMove(row.localPath(), row.newPath(), false);
    }
}

// A folder new on disk and new at the service exists on both sides already, so neither add is
// needed. The two sets hold different kinds of path, hence the mapping to the remote one.
void HConfirmStateEvent::dropFoldersAddedOnBothSides()
{
    ConfirmPlan &plan = mResolver.plan();
    // Collected first and removed afterwards, since removing from localFolderAdds inside the loop
    // would disturb the set being walked. remoteFolderAdds is another set and can shrink at once.
    QStringList both;
    for (const QString &local : qAsConst(plan.localFolderAdds)) {
        if (plan.remoteFolderAdds.remove(mResolver.remotePathFor(local)))
            both.append(local);
    }
    for (const QString &local : qAsConst(both))
        plan.localFolderAdds.remove(local);
}

// Writes the plan to the trace log. Uploads and downloads are given as counts only, the other
// groups path by path, and empty groups are left out.
void HConfirmStateEvent::reportQueue() const
{
    const ConfirmPlan &plan = mResolver.plan();
    const auto lines = [](const QString &head, const QStringList &items) {
        if (items.isEmpty())
            return;
        log().trace(head);
        for (const QString &item : items)
            log().trace(QStringLiteral(" ------ %1").arg(item));
    };
    QStringList moves;
    for (const ConfirmMove &move : plan.localMoves)
        moves.append(QStringLiteral("%1 >> %2").arg(move.source, move.target));
    lines(QStringLiteral(" --- %1 paths queued for move ").arg(moves.size()), moves);
    if (!plan.uploads.isEmpty())
        log().trace(QStringLiteral(" --- %1 files queued for upload ").arg(plan.uploads.size()));
    lines(QStringLiteral(" --- %1 conflicted files need resolution").arg(plan.conflicts.size()),
        plan.conflicts.keys());
    if (!plan.downloads.isEmpty())
        log().trace(QStringLiteral(" --- %1 files queued for download ").arg(plan.downloads.size()));
    // arg fills every place of the lowest marker, so the count appears twice in this line.
    lines(QStringLiteral(" --- %1 paths queued for remote delete %1").arg(plan.remoteDeletes.size()),
        plan.remoteDeletes.keys());
    lines(QStringLiteral(" --- %1 paths queued for remote add %1").arg(plan.remoteFolderAdds.size()),
        byLength(plan.remoteFolderAdds));
    lines(QStringLiteral(" --- %1 paths queued for local add %1").arg(plan.localFolderAdds.size()),
        byLength(plan.localFolderAdds));
    lines(QStringLiteral(" --- %1 paths queued for local delete %1").arg(plan.localDeletes.size()),
        plan.localDeletes.keys());
}

// Makes the events in a fixed order: moves, remote folders, deletes, uploads, conflicts,
// downloads, local folders. New remote folders thus stand ahead of the downloads that may go into
// them.
QList<HAbstractEvent *> HConfirmStateEvent::collectEvents()
{
    const ConfirmPlan &plan = mResolver.plan();
    // May be null. Every event asked of the factory then counts as failed, while uploads and
    // conflicts, which are made directly, still join the list.
    const std::shared_ptr<SyncEventFactory> factory = SyncEventFactory::installed();
    QList<HAbstractEvent *> events;
    // Taken from the plan and not from the list, so events that could not be made do not lower the
    // total.
    eventsTotal = plan.eventCount();
    // What cannot be made counts as failed: the trees do not agree after this run.
    const auto take = [&](SyncEvent *made, const QString &what) -> HAbstractEvent * {
        // A null from the factory and an event of another type both end as null here. The latter
        // is still owned by this method and is deleted; deleting null does nothing.
        auto *event = dynamic_cast<HAbstractEvent *>(made);
        if (!event) {
            log().error(QStringLiteral("Unable to make the event for %1").arg(what));
            delete made;
            ++eventsFailed;
            return nullptr;
        }
        events.append(event);
        return event;
    };
    for (const ConfirmMove &move : plan.localMoves)
        take(factory ? factory->localMove(move.source, move.target, move.folder) : nullptr,
            QStringLiteral("local move %1 >> %2").arg(move.source, move.target));
    for (const ConfirmMove &move : plan.remoteMoves)
        take(factory ? factory->remoteMove(move.source, move.target) : nullptr,
            QStringLiteral("remote move %1 >> %2").arg(move.source, move.target));
    // Shortest path first, so a parent folder's event stands before those of its subfolders.
    for (const QString &path : byLength(plan.remoteFolderAdds))
        take(factory ? factory->remoteFolderAdded(path, notificationUuid) : nullptr,
            QStringLiteral("remote folder %1").arg(path));
    for (auto it = plan.remoteDeletes.cbegin(); it != plan.remoteDeletes.cend(); ++it) {
        // The event is remembered with its path, as the link from a made event back to the planned
        // delete.
        if (HAbstractEvent *event = take(factory ? factory->remoteDelete(it.key(), it.value()) : nullptr,
                QStringLiteral("remote delete %1").arg(it.key())))
            remoteDeleteOf.insert(event, it.key());
    }
    for (auto it = plan.localDeletes.cbegin(); it != plan.localDeletes.cend(); ++it)
        take(factory ? factory->localDelete(it.key()) : nullptr,
            QStringLiteral("local delete %1").arg(it.key()));
    // In path order: the plan's order follows the comparison's hashes, and
    // the upload event's rows inserted in that order touch pages all over
    // the path indexes with every commit, so each commit cost more the
    // larger the folder.
    QStringList uploads = plan.uploads;
    std::sort(uploads.begin(), uploads.end());
    if (HUploadEvent *upload = HUploadEvent::forFiles(uploads)) {
        collectedUpload = upload;
        events.append(upload);
    }
    // A conflict can lack a remote entry; the event is then left without one.
    for (auto it = plan.conflicts.cbegin(); it != plan.conflicts.cend(); ++it) {
        auto *conflict = new HConflictedFileEvent(it.key());
        if (it.value())
            conflict->setRemoteEntry(*it.value());
        events.append(conflict);
    }
    // All downloads share one event, so a failure to make it raises eventsFailed by one, however
    // many files it covers.
    if (!plan.downloads.isEmpty())
        take(factory ? factory->download(plan.downloads.toVector()) : nullptr,
            QStringLiteral("%1 downloads").arg(plan.downloads.size()));
    for (const QString &path : byLength(plan.localFolderAdds))
        take(
            factory ? factory->localFolderAdded(path) : nullptr, QStringLiteral("local folder %1").arg(path));
    return events;
}

} // namespace HSync
