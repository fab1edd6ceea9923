/*
 * Keeps the folder rows, which form a tree through hcc_parent, and carries out renames of whole
 * subtrees. A rename opens one transaction and first tries to move everything at once; if that
 * does not apply, it walks the tree, updating a folder's row, then its files, then its children.
 * Rows that stand in the way of a new path are deleted as stale and the step is tried again, with
 * the deleted folder ids collected in m_invalidated. Whether a step is repaired or given up
 * depends on m_lastError, so it must be checked before another query runs.
 */
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncdatabaselog.h"
#include "db/hsyncdatabasetransaction.h"
#include "db/sqlitecodes.h"
#include "pathcase.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>

#include <algorithm>

// Reads and writes of hct_folders, and subtree renames.
namespace HDao {

namespace {

const char *const kInsertFolder
    = "INSERT INTO hct_folders (hcc_remotepath, hcc_localpath, hcc_basepath, hcc_relativepath, hcc_parent, "
      "hcc_state )values(:remotepath, :localpath, :basepath, :relativepath, :parent, :state )";
// Finds the row by id and not by path, which is what lets a rename change both paths while the
// links from children and files stay intact.
const char *const kUpdateFolder
    = "UPDATE hct_folders SET hcc_remotepath = :remotepath, hcc_localpath = :localpath, hcc_basepath = "
      ":basepath, "
      "hcc_relativepath = :relativepath, hcc_parent = :parent, hcc_state = :state WHERE hcc_id = :id";
const char *const kAllFolders = "SELECT * FROM hct_folders";
const char *const kFolderByLocalPath = "SELECT * FROM hct_folders WHERE hcc_localpath = :path";
const char *const kFolderByRemotePath = "SELECT * FROM hct_folders WHERE hcc_remotepath = :path";
const char *const kChildFolders = "SELECT * FROM hct_folders WHERE hcc_parent = :id";
const char *const kParentId = "SELECT hcc_id FROM hct_folders where hcc_localpath = :path";
const char *const kFolderById = "SELECT * FROM hct_folders WHERE hcc_id = :id";
// Puts the new folder path in front of the tail of each old local path. SQLite evaluates the
// right-hand sides with the row's old values, so the remote path is also built from the old local
// path although that column changes in the same statement. The prefix test skips rows that lie
// elsewhere, and the instr test skips those deeper than the folder itself.
const char *const kMoveFolderFiles = "UPDATE hct_files SET hcc_localpath = :local || substr(hcc_localpath, "
                                     ":from), hcc_remotepath = :remote || "
                                     "substr(hcc_localpath, :from) WHERE hcc_folderid = :id AND "
                                     "substr(hcc_localpath, 1, :prefixlength) = :prefix "
                                     "AND instr(substr(hcc_localpath, :name), '/') = 0";
const char *const kCountFolderFiles = "SELECT count(*) FROM hct_files WHERE hcc_folderid = :id";
const char *const kFilePathsOfFolder = "SELECT hcc_id, hcc_localpath FROM hct_files WHERE hcc_folderid = :id";
const char *const kMoveFile
    = "UPDATE hct_files SET hcc_localpath = :local, hcc_remotepath = :remote WHERE hcc_id = :id";
const char *const kDeleteFolder = "DELETE FROM hct_folders where hcc_id = :id";

// Leaves :id to the caller, because the insert has no such placeholder.
void bindFolder(QSqlQuery &query, const SyncFolder &folder)
{
    query.bindValue(QStringLiteral(":remotepath"), folder.remotePath());
    query.bindValue(QStringLiteral(":localpath"), folder.localPath());
    query.bindValue(QStringLiteral(":basepath"), folder.basePath());
    query.bindValue(QStringLiteral(":relativepath"), QVariant(QVariant::String));
    query.bindValue(QStringLiteral(":parent"), folder.parent());
    query.bindValue(QStringLiteral(":state"), SyncFolder::stateName(folder.state()));
}

} // namespace

// Returns the first matching row. A missing row and a failed read both give a default SyncFolder
// and nothing is logged here; folderByPath adds the logging.
SyncFolder HSyncDatabase::readFolder(const char *sql, const char *placeholder, const QVariant &value)
{
    QSqlQuery &query = statement(sql);
    query.bindValue(QLatin1String(placeholder), value);
    SyncFolder folder;
    if (!run(query))
        return folder;
    if (query.next())
        folder = SyncFolder(query.record());
    query.finish();
    return folder;
}

QList<SyncFolder> HSyncDatabase::getAllFolders()
{
    QList<SyncFolder> folders;
    QSqlQuery &query = statement(kAllFolders);
    if (!run(query)) {
        syncDbLog().error(QStringLiteral("Unable to getFolder.databaseid %1").arg(m_lastError.text()));
        return folders;
    }
    while (query.next())
        folders.append(SyncFolder(query.record()));
    query.finish();
    return folders;
}

// Logs only a real error. A path without a row is an ordinary answer and stays silent, which
// counts on a successful query leaving no error in m_lastError. The failure text needs a %1 for
// the reason.
SyncFolder HSyncDatabase::folderByPath(const char *sql, const QString &path, const char *failure)
{
    const SyncFolder folder = readFolder(sql, ":path", path);
    if (m_lastError.isValid() && !folder.isValid())
        syncDbLog().error(QLatin1String(failure).arg(m_lastError.text()));
    return folder;
}

SyncFolder HSyncDatabase::getFolderByLocalPath(const QString &path)
{
    return folderByPath(kFolderByLocalPath, path, "Unable to getFolderByLocalPath %1");
}

SyncFolder HSyncDatabase::getFolderByRemotePath(const QString &path)
{
    return folderByPath(kFolderByRemotePath, path, "Unable to getFolderByRemotePath %1");
}

// Finds direct children by parent id, so it still works after the parent's paths have changed. The
// hash has no useful order; a caller that needs one has to sort.
QHash<QString, SyncFolder> HSyncDatabase::getChildFolders(const SyncFolder &parent)
{
    QHash<QString, SyncFolder> children;
    QSqlQuery &query = statement(kChildFolders);
    query.bindValue(QStringLiteral(":id"), parent.id());
    if (!run(query)) {
        syncDbLog().error(QStringLiteral("Unable to select for get from pareint id %1 %2")
                              .arg(parent.id())
                              .arg(m_lastError.text()));
        return children;
    }
    while (query.next()) {
        const SyncFolder child(query.record());
        children.insert(child.localPath(), child);
    }
    query.finish();
    return children;
}

// Returns the id of the row at exactly this path, so to get a folder's parent the caller passes
// the parent's path. The result is 0 both for no row and for a failed read.
qint64 HSyncDatabase::getParentID(const QString &localPath)
{
    QSqlQuery &query = statement(kParentId);
    query.bindValue(QStringLiteral(":path"), localPath);
    if (!run(query)) {
        syncDbLog().error(
            QStringLiteral("Unable to getParentID for %1 - %2").arg(localPath, m_lastError.text()));
        return 0;
    }
    qint64 id = 0;
    if (query.next()) {
        id = query.value(0).toLongLong();
        syncDbLog().trace(QStringLiteral("Got parent id for folder %1").arg(id));
    }
    query.finish();
    return id;
}

// Stores a new folder and writes its id into it. When the table already has a conflicting row, the
// insert turns into an update of that row.
bool HSyncDatabase::insertFolder(SyncFolder &folder)
{
    // Every folder but the root has a parent row; one given without it is
    // placed under the row of its parent path.
    if (folder.parent() == 0 && m_config
        && !platform::samePath(folder.localPath(), HSync::SyncPathMap::trimmedRoot(m_config->local))) {
        // Parents have to be inserted before their children. If the parent row is missing, the
        // folder is still stored, with parent 0, and a walk down from the real parent does not
        // reach it.
        folder.setParent(getParentID(folder.localParentPath()));
        if (folder.parent() == 0)
            syncDbLog().error(QStringLiteral("parent id is still 0 after explicit getset"));
    }
    QSqlQuery &query = statement(kInsertFolder);
    bindFolder(query, folder);
    if (run(query)) {
        folder.setId(query.lastInsertId().toLongLong());
        query.finish();
        return true;
    }
    syncDbLog().error(QStringLiteral("Unable to insert into hct_folders %1").arg(m_lastError.text()));
    // A constraint error is taken to mean that the folder is already known, so the existing row
    // gets the new values. Other errors, such as a locked file, change nothing.
    if (sqliteCode(m_lastError) == SqliteConstraint)
        return updateUncertain(folder);
    return false;
}

// Returns -1 when the statement failed, 0 when no row has the id, and otherwise the number of rows
// written. updateUncertain needs the difference, while updateFolder reduces it to yes or no.
int HSyncDatabase::writeFolder(const SyncFolder &folder)
{
    QSqlQuery &query = statement(kUpdateFolder);
    bindFolder(query, folder);
    query.bindValue(QStringLiteral(":id"), folder.id());
    if (!run(query))
        return -1;
    const int changed = query.numRowsAffected();
    query.finish();
    if (changed == 0)
        syncDbLog().warn(QStringLiteral("Could not update folder that did not exist %1 %2")
                             .arg(folder.id())
                             .arg(folder.remotePath()));
    return changed;
}

bool HSyncDatabase::updateFolder(const SyncFolder &folder)
{
    return writeFolder(folder) > 0;
}

// Updates a folder that may not know its own id. If its local path is known, the id is taken from
// that row and stays in the folder for the caller.
bool HSyncDatabase::updateUncertain(SyncFolder &folder)
{
    qDebug() << "updateuncertain" << folder.id();
    if (folder.id() == -1) {
        const SyncFolder row = getFolderByLocalPath(folder.localPath());
        if (row.isValid()) {
            syncDbLog().trace(QStringLiteral("Set database id from %1")
                                  .arg(QStringLiteral("%1 > %2").arg(folder.id()).arg(row.id())));
            folder.setId(row.id());
        } else {
            // No row has this local path, for instance because the clash was on the remote path.
            // The id stays -1, so the update below matches nothing and the function returns false.
            syncDbLog().warn(QStringLiteral("Nope %1 %2").arg(row.localPath()).arg(row.id()));
        }
    }
    const int changed = writeFolder(folder);
    if (changed < 0) {
        syncDbLog().error(
            QStringLiteral("Error updating folder %1 - %2").arg(folder.remotePath(), m_lastError.text()));
        // Serves only the log: it looks for rows that hold the same remote path. It also runs
        // another query, so afterwards m_lastError need not describe the failed update any more.
        const QList<SyncFolder> folders = getAllFolders();
        for (const SyncFolder &other : folders) {
            if (other.remotePath() == folder.remotePath())
                syncDbLog().trace(QStringLiteral("Found %1 %2").arg(other.toJson(), folder.toJson()));
        }
    }
    return changed > 0;
}

// Unlike deleteFile, a row that does not exist is a failure here. The statement names only the
// folder's own row; deleteFolderTree takes care of files and subfolders.
bool HSyncDatabase::deleteFolder(const SyncFolder &folder)
{
    const int changed = change(kDeleteFolder, { { QStringLiteral(":id"), folder.id() } });
    if (changed < 0) {
        syncDbLog().error(
            QStringLiteral("Unable delete folder %1 - %2 ").arg(folder.id()).arg(m_lastError.text()));
        return false;
    }
    if (changed > 0)
        return true;
    syncDbLog().warn(QStringLiteral("Could not delete folder that did not exist %1 %2")
                         .arg(folder.id())
                         .arg(folder.localPath()));
    return false;
}

// Finds the folder by its old local path, and the old remote path plays no part. The new remote
// path applies to the renamed folder itself, while folders below it get theirs from the
// configuration's mapping.
bool HSyncDatabase::startRename(
    const QString &oldLocal, const QString &newLocal, const QString &oldRemote, const QString &newRemote)
{
    Q_UNUSED(oldRemote)
    const SyncFolder old = getFolderByLocalPath(oldLocal);
    if (!old.isValid()) {
        syncDbLog().trace(QStringLiteral("No old folder for startRename %1 >> %2").arg(oldLocal, newLocal));
        return false;
    }
    if (!m_config) {
        syncDbLog().error(QStringLiteral("Rename of %1 needs the sync configuration").arg(oldLocal));
        return false;
    }
    SyncFolder target(QFileInfo(newLocal), m_config->local, newRemote);
    return renameFolderTree(old, target);
}

// Runs the whole rename in one transaction, so each return without a commit gives up all of its
// steps. A target that the configuration cannot map to a remote path is refused before anything is
// written.
bool HSyncDatabase::renameFolderTree(const SyncFolder &old, SyncFolder &target)
{
    if (!m_config)
        return false;
    // Children take the remote paths the configuration maps them to.
    const QString mapped = m_config->remotePathFor(target.localPath());
    if (mapped.isNull())
        return false;
    Transaction rename(*this);
    if (!rename.isActive())
        return false;
    m_lastRenameAtOnce = false;
    // Both ways share the transaction opened above. Only Walk goes on to the folder by folder
    // rename; Failed ends it, because an error there is not something a walk should try to work
    // around.
    switch (moveSubtreeAtOnce(old, target, mapped)) {
    case SubtreeMove::Moved:
        // The walk does this for each folder in renameTree. Here it is done once, so that the
        // caller's target names the row that was moved in either case.
        target.copyIds(old);
        m_lastRenameAtOnce = rename.commit();
        return m_lastRenameAtOnce;
    case SubtreeMove::Failed:
        return false;
    case SubtreeMove::Walk:
        syncDbLog().trace(QStringLiteral("Renaming %1 folder by folder").arg(old.localPath()));
        break;
    }
    QSet<qint64> visited;
    return renameTree(old, target, mapped, visited) && rename.commit();
}

// Renames one folder and then calls itself for each child, with old holding the paths before the
// rename. Child folders build their remote paths on mapped and files build theirs on the target's
// remote path. Below the top folder the two are the same; at the top the target carries the path
// the caller gave.
bool HSyncDatabase::renameTree(
    const SyncFolder &old, SyncFolder &target, const QString &mapped, QSet<qint64> &visited)
{
    // A parent link that loops back would walk forever.
    if (visited.contains(old.id())) {
        syncDbLog().error(QStringLiteral("Folder %1 is its own ancestor").arg(old.localPath()));
        return false;
    }
    visited.insert(old.id());
    // Has to come before the update, which finds its row by the target's id, and before the files
    // are moved, which are found by the same id.
    target.copyIds(old);
    if (!updateFolder(target)) {
        // Only a clash with another row can be repaired, by deleting that row and trying the
        // update once more. The error code is tested first because the repair runs queries that
        // can replace it.
        if (sqliteCode(m_lastError) != SqliteConstraint || !resolveFolderClash(old, target)
            || !updateFolder(target)) {
            syncDbLog().trace(QStringLiteral("Failed to update folder...."));
            return false;
        }
    }

    if (!moveFolderFiles(old, target))
        return false;

    // In row order: rows written together lie together, so a large rename
    // touches each page once instead of hopping between them.
    QList<SyncFolder> children = getChildFolders(old).values();
    std::sort(children.begin(), children.end(),
        [](const SyncFolder &a, const SyncFolder &b) { return a.id() < b.id(); });
    for (const SyncFolder &child : qAsConst(children)) {
        // The child's row still has its old path, and only its last part is kept: "/a/b/sub" gives
        // "sub".
        const QString name = child.localPath().section(QLatin1Char('/'), -1);
        // The mapping of a plain name below a mapped folder, without walking
        // the whole path again for each of thousands of folders.
        if (!HSync::SyncPathMap::isPlainName(name)) {
            syncDbLog().error(QStringLiteral("Not renaming %1: not a plain name").arg(child.localPath()));
            return false;
        }
        // With a target of "/a/c" and a mapped path of "/r/c", the child "sub" becomes "/a/c/sub"
        // locally and "/r/c/sub" remotely, and the latter is the mapped path for its own children.
        const QString local = target.localPath() + QLatin1Char('/') + name;
        const QString remote = mapped + QLatin1Char('/') + name;
        SyncFolder childTarget(QFileInfo(local), m_config->local, remote);
        if (!renameTree(child, childTarget, remote, visited))
            return false;
    }
    return true;
}

// Deletes the folder row, with all below it, that holds a path the target needs. It removes one
// tree per call and looks at the remote path first. False means that nothing suitable was found or
// the delete failed, and the caller then gives up the rename.
bool HSyncDatabase::resolveFolderClash(const SyncFolder &old, const SyncFolder &target)
{
    // The stale row holds the target's remote path, or its local path.
    SyncFolder stale = getFolderByRemotePath(target.remotePath());
    if (!stale.isValid() || stale.id() == old.id())
        stale = getFolderByLocalPath(target.localPath());
    // The renamed folder may itself hold one of the target's paths, for example when only the
    // other path changes. It is not stale and must not be deleted.
    if (!stale.isValid() || stale.id() == old.id())
        return false;
    // Deleting an ancestor of the renamed folder would take the folder with it.
    for (qint64 parent = old.parent(), steps = 0; parent > 0 && steps < 10000; ++steps) {
        // The climb goes up from the old parent and ends at the root, at a missing row, or after
        // 10000 steps, so parent links that form a loop cannot hold it forever.
        if (parent == stale.id())
            return false;
        const SyncFolder above = readFolder(kFolderById, ":id", parent);
        parent = above.isValid() ? above.parent() : 0;
    }
    if (!deleteFolderTree(stale))
        return false;
    syncDbLog().trace(QStringLiteral("Resolved folder conflict in cache %1 ").arg(stale.localPath()));
    return true;
}

// Moves the files of one folder, first in a single statement and, if that does not reach them all,
// row by row. The target must already carry the folder's row id, since the files are selected by
// it.
bool HSyncDatabase::moveFolderFiles(const SyncFolder &old, const SyncFolder &target)
{
    // The files that lie directly in the old path move in one statement;
    // SQLite counts characters, QString UTF-16 units.
    const int length = old.localPath().toUcs4().size();
    QSqlQuery &together = statement(kMoveFolderFiles);
    together.bindValue(QStringLiteral(":local"), target.localPath());
    together.bindValue(QStringLiteral(":remote"), target.remotePath());
    // substr counts from 1. For "/a/b" the length is 4, so the tail starts at 5: "/a/b/x.txt"
    // leaves "/x.txt", and a target of "/a/c" makes it "/a/c/x.txt". The prefix is the first 5
    // characters, "/a/b/", and the name starts at 6.
    together.bindValue(QStringLiteral(":from"), length + 1);
    together.bindValue(QStringLiteral(":prefixlength"), length + 1);
    together.bindValue(QStringLiteral(":prefix"), old.localPath() + QLatin1Char('/'));
    together.bindValue(QStringLiteral(":name"), length + 2);
    together.bindValue(QStringLiteral(":id"), target.id());
    // Stays -1 after a clash and then cannot equal the count below, so the row by row way is
    // taken. SQLite undoes a statement that breaks a constraint, so none of its rows are left
    // moved.
    int moved = -1;
    if (run(together)) {
        moved = together.numRowsAffected();
        together.finish();
    } else if (sqliteCode(m_lastError) != SqliteConstraint) {
        syncDbLog().error(
            QStringLiteral("Unable to move the files of %1 : %2").arg(old.localPath(), m_lastError.text()));
        return false;
    }
    QSqlQuery &count = statement(kCountFolderFiles);
    count.bindValue(QStringLiteral(":id"), target.id());
    if (!run(count) || !count.next())
        return false;
    const int total = count.value(0).toInt();
    count.finish();
    // An empty folder ends here with 0 of 0. If 3 of 5 files moved, all five go through the loop
    // below; the three get the same paths again, which still counts as one changed row each.
    if (moved == total)
        return true;

    // A clash, or rows whose path does not follow their folder's: one by one.
    QVector<QPair<qint64, QString>> files;
    // The list is read to its end and closed before the first update, because changing rows under
    // a running select on the same table may make it skip or repeat some.
    QSqlQuery &list = statement(kFilePathsOfFolder);
    list.bindValue(QStringLiteral(":id"), target.id());
    if (!run(list)) {
        syncDbLog().error(QStringLiteral("Unable to getFilesHash.folderid %1").arg(m_lastError.text()));
        return false;
    }
    while (list.next())
        files.append(qMakePair(list.value(0).toLongLong(), list.value(1).toString()));
    list.finish();
    for (const auto &file : qAsConst(files)) {
        // Only the file name is kept, so a row whose old path lay outside its folder is brought to
        // the folder's new path as well.
        const QString name = file.second.section(QLatin1Char('/'), -1);
        const QString local = target.localPath() + QLatin1Char('/') + name;
        const QString remote = target.remotePath() + QLatin1Char('/') + name;
        if (moveFileRow(file.first, local, remote))
            continue;
        // The row in the way is deleted and the move tried once more. Any other error skips the
        // repair and ends the rename, so a locked database does not cost a row.
        if (sqliteCode(m_lastError) == SqliteConstraint && resolveFileClash(file.first, local, remote)
            && moveFileRow(file.first, local, remote)) {
            syncDbLog().trace(QStringLiteral("Resolved file conflict in cache %1").arg(local));
            continue;
        }
        // A file left at its old path would no longer lie in its folder.
        syncDbLog().error(QStringLiteral("Failed to update file %1").arg(local));
        return false;
    }
    return true;
}

// True only for exactly one changed row. Both an error, -1, and a missing row, 0, give false, and
// the caller looks at m_lastError to decide whether a repair makes sense.
bool HSyncDatabase::moveFileRow(qint64 id, const QString &local, const QString &remote)
{
    return change(kMoveFile,
               { { QStringLiteral(":local"), local }, { QStringLiteral(":remote"), remote },
                   { QStringLiteral(":id"), id } })
        == 1;
}

// Looks for another row on the remote path, then on the local path, and deletes the one it finds.
// The id test keeps it from deleting the very row that is being moved.
bool HSyncDatabase::resolveFileClash(qint64 id, const QString &local, const QString &remote)
{
    HSyncFile stale = getFileByRemotePath(remote);
    if (!stale.isValid() || stale.id() == id)
        stale = getFileByLocalPath(local);
    return stale.isValid() && stale.id() != id && deleteFile(stale);
}

// Deletes a folder, its subfolders and their files, level by level from the top. It opens no
// transaction of its own, so it has to run inside the caller's, or a failure halfway would leave
// part of the tree deleted.
bool HSyncDatabase::deleteFolderTree(const SyncFolder &folder)
{
    // Children first is not needed inside one transaction, but a row is
    // never left pointing at a parent that is gone.
    QList<SyncFolder> pending { folder };
    QSet<qint64> seen;
    while (!pending.isEmpty()) {
        const SyncFolder current = pending.takeFirst();
        // Parent links that loop can queue a folder twice. Without this test the second visit
        // would find its row gone, deleteFolder would return false, and the whole delete would
        // fail.
        if (seen.contains(current.id()))
            continue;
        seen.insert(current.id());
        // For folder 7 with children 8 and 9, both are queued before row 7 goes, so they are still
        // reached although their parent no longer exists.
        const QHash<QString, SyncFolder> children = getChildFolders(current);
        for (const SyncFolder &child : children)
            pending.append(child);
        if (!deleteFolderFiles(current) || !deleteFolder(current))
            return false;
        // Only noted here and not signalled, because the deletion can still be undone with the
        // caller's transaction.
        m_invalidated.append(current.id());
    }
    return true;
}

} // namespace HDao
