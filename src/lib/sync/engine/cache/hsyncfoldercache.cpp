/*
 * Loads the stored folder rows into heap entries and answers lookups from hashes of pointers to
 * them, while changes go to both the database and the hashes. initialize() has to run before the
 * lookups mean anything; it also mends parent and folder ids that no longer fit the paths. Work on
 * a file is counted in its folder and in each folder above it up to the sync root, and the first
 * and last file switch the stored state. Creating works upward from the wanted folder to the
 * nearest known one, renaming and deleting work downward through the parent index.
 */
#include "cache/hsyncfoldercache.h"

#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "filesystem.h"
#include "filters/hignorelist.h"
#include "logger.h"
#include "session/hsynccontext.h"
#include "shellhelpers.h"

#include <QFileInfo>

namespace HSync {

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("HSFC"));

// Cuts the last part off: "C:/Sync/a" gives "C:/Sync". A path without a slash gives an empty
// string, and one with a trailing slash loses just the slash.
QString parentPath(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, -2);
}

// Tries the conflict names in turn; a bounded number, the names are not endless.
constexpr int MaxConflictNames = 1000;

} // namespace

HSyncFolderCache::HSyncFolderCache(std::shared_ptr<hsynccontext> context)
    : m_context(std::move(context))
{
}

HSyncFolderCache::~HSyncFolderCache() = default;

// Empty when there is no context or no sync data, so callers compare against an empty path instead
// of following a null pointer.
QString HSyncFolderCache::rootPath() const
{
    return m_context && m_context->syncdata ? m_context->syncdata->local : QString();
}

bool HSyncFolderCache::initialize()
{
    if (m_initialized) {
        log.warn(QStringLiteral("Already initialized..."));
        return true;
    }
    // Set before the load, so a second call cannot add the same rows again; the parent index would
    // keep both copies.
    m_initialized = true;
    HDao::HSyncDatabase *db = m_context->database.get();
    // The repairs below are many small writes: one transaction for all of them.
    const bool batched = db->beginTransaction();
    const QList<SyncFolder> folders = db->getAllFolders();
    // From here on, a folder the database reports as invalid is dropped from the cache.
    connect(db, &HDao::HSyncDatabase::invalidatedCache, this, &HSyncFolderCache::databaseInvalidatedFolder);
    if (!folders.isEmpty()) {
        m_byLocalPath.reserve(folders.size());
        m_byId.reserve(folders.size());
        m_byParent.reserve(folders.size());
    }
    // A row read before its parent's row finds no parent by id or path and keeps its stored parent
    // id, which fits once the parent follows under that id.
    for (const SyncFolder &row : folders)
        insertEntry(newEntry(row));
    // A file row must carry the id of the folder its path lies in. If "C:/Sync/a/x.txt" names
    // folder 7, but 7 is "C:/Sync/b" and "C:/Sync/a" is 5, the row is rewritten with 5. A file
    // whose parent path is not cached is left as it is.
    const QList<HSyncFile> files = db->getAllFiles();
    for (HSyncFile file : files) {
        const QString parent = parentPath(file.localPath());
        const Entry *byId = m_byId.value(file.folderId());
        if (byId && byId->folder.localPath() == parent)
            continue;
        const Entry *byPath = m_byLocalPath.value(parent);
        if (!byPath)
            continue;
        file.setFolderId(byPath->folder.id());
        db->updateFile(file);
    }
    // Without an open transaction there is nothing to commit; the repairs were then made one by
    // one.
    if (batched)
        db->endTransaction(true);
    return true;
}

bool HSyncFolderCache::initializeRoot(SyncFolder root)
{
    if (!m_context->database->insertFolder(root)) {
        log.error(QStringLiteral("Failed to initialize root: %1")
                      .arg(QStringLiteral(" %1 - %2").arg(root.localPath(), root.remotePath())));
        return false;
    }
    // The entry is made after the insert because it is indexed by the id the row holds from then
    // on.
    Entry *entry = newEntry(root);
    insertEntry(entry);
    tellExplorer(entry);
    log.trace(QStringLiteral("Initialized root(%2): %1").arg(root.localPath()).arg(root.id()));
    return true;
}

// Returns a copy, so changing it does not touch the cache. An unknown path gives a
// default-constructed folder.
SyncFolder HSyncFolderCache::folder(const QString &localPath) const
{
    const Entry *entry = m_byLocalPath.value(localPath);
    return entry ? entry->folder : SyncFolder();
}

int HSyncFolderCache::folderState(const QString &localPath) const
{
    const Entry *entry = m_byLocalPath.value(localPath);
    return entry ? entry->folder.state() : int(SyncFolder::NotUpdated);
}

// Looks in the cache and creates nothing, unlike parentFolderId(). 0 means that the parent is not
// cached.
qint64 HSyncFolderCache::parentOf(const QString &path) const
{
    const Entry *entry = m_byLocalPath.value(parentPath(path));
    return entry ? entry->folder.id() : 0;
}

// Creates the parent when it is missing, so this can write to disk and database. It gives 0 for
// the root and for paths directly under it, and -1 when the parent could not be made.
qint64 HSyncFolderCache::parentFolderId(const QString &path)
{
    if (path == rootPath())
        return 0;
    return createFolder(parentPath(path));
}

// The new entry is owned by m_entries but stands in no index until insertEntry(). It lives on the
// heap, so its address stays valid while the map grows.
HSyncFolderCache::Entry *HSyncFolderCache::newEntry(const SyncFolder &folder)
{
    auto owned = std::make_unique<Entry>();
    owned->folder = folder;
    Entry *entry = owned.get();
    m_entries.emplace(entry, std::move(owned));
    return entry;
}

// May also write to the database, when the parent id has to be corrected. An entry already in the
// indexes must be taken out first, or the parent index would list it twice.
void HSyncFolderCache::insertEntry(Entry *entry)
{
    SyncFolder &folder = entry->folder;
    // Only a parent the cache does not know is looked up again by path.
    if (folder.localPath() != rootPath() && (folder.parent() == -1 || !m_byId.contains(folder.parent()))) {
        if (const Entry *parent = m_byLocalPath.value(parentPath(folder.localPath()))) {
            folder.setParent(parent->folder.id());
            updateRow(entry);
        }
    }
    m_byLocalPath.insert(folder.localPath(), entry);
    m_byId.insert(folder.id(), entry);
    // This index holds many entries per key, one for each child; in the other three a later entry
    // with the same key replaces the earlier one.
    m_byParent.insert(folder.parent(), entry);
    m_byRemotePath.insert(folder.remotePath(), entry);
}

// Finds the index slots by the entry's present keys, so it must run before its id, parent or paths
// change. With free the entry is destroyed and the pointer is dead; without it the caller changes
// the keys and calls insertEntry() again.
void HSyncFolderCache::removeEntry(Entry *entry, bool free)
{
    const SyncFolder &folder = entry->folder;
    // Another entry may have taken over the key since; its slot must stay, hence the comparison
    // here and for the id and the remote path.
    if (m_byLocalPath.value(folder.localPath()) == entry)
        m_byLocalPath.remove(folder.localPath());
    if (m_byId.value(folder.id()) == entry)
        m_byId.remove(folder.id());
    m_byParent.remove(folder.parent(), entry);
    if (m_byRemotePath.value(folder.remotePath()) == entry)
        m_byRemotePath.remove(folder.remotePath());
    if (free)
        m_entries.erase(entry);
}

// Lists the root first and the folder last. With root "C:/Sync" (two parts) and folder
// "C:/Sync/a/b" (four), the loop runs for parts 2 and 3 and yields "C:/Sync", "C:/Sync/a",
// "C:/Sync/a/b". The folder has to lie in the root, as no prefix is compared.
QStringList HSyncFolderCache::ancestorPaths(const QString &folder) const
{
    const QString root = rootPath();
    QStringList paths { root };
    const QStringList parts = folder.split(QLatin1Char('/'));
    const int n = root.split(QLatin1Char('/')).size();
    QString running = root;
    for (int i = n; i < parts.size(); ++i) {
        running += QLatin1Char('/') + parts.at(i);
        paths << running;
    }
    return paths;
}

void HSyncFolderCache::tellExplorer(const Entry *entry) const
{
    platform::shell_notify_path_changed(entry->folder.localPath());
}

bool HSyncFolderCache::updateRow(const Entry *entry) const
{
    return m_context->database->updateFolder(entry->folder);
}

void HSyncFolderCache::addWorkingFile(const QString &filePath)
{
    changeWork(filePath, +1);
}

void HSyncFolderCache::clearWorkingFile(const QString &filePath)
{
    changeWork(filePath, -1);
}

// Adds delta to the file's folder and all its ancestors, so the root's count covers the whole
// tree. Each addWorkingFile() needs one matching clearWorkingFile(), or the folders stay
// NotUpdated. Counts live in memory only; the state is also written to the row.
void HSyncFolderCache::changeWork(const QString &filePath, int delta)
{
    const bool adding = delta > 0;
    const QString folder = parentPath(filePath);
    if (!contains(folder)) {
        log.error((adding ? QStringLiteral("Unable to add working file to unknown folder. filepath : %1")
                          : QStringLiteral("Unable to clear working file to unknown folder. filepath : %1"))
                      .arg(filePath));
        return;
    }
    for (const QString &path : ancestorPaths(folder)) {
        Entry *entry = m_byLocalPath.value(path);
        if (!entry) {
            log.warn((adding ? QStringLiteral("Invalid hit for addwork %1 - %2")
                             : QStringLiteral("Invalid hit for clearwork %1 - %2"))
                         .arg(path, filePath));
            continue;
        }
        const int before = entry->workingCount;
        // Two files in one folder take the count 0, 1, 2, 1, 0: the step from 0 to 1 sets
        // NotUpdated, the step from 1 to 0 sets Updated, and the two between write nothing.
        entry->workingCount += delta;
        // Only the first file in and the last file out change what Explorer shows.
        if (adding ? before != 0 : before != 1)
            continue;
        entry->folder.setState(adding ? SyncFolder::NotUpdated : SyncFolder::Updated);
        tellExplorer(entry);
        if (!updateRow(entry))
            log.error(adding ? QStringLiteral("unable to save folder that changed states before work")
                             : QStringLiteral("unable to save folder that changed states after work"));
    }
}

// Goes by the stored state and not by the working counts, so it also marks folders Updated that
// still have files in work. The first failed write ends the loop.
bool HSyncFolderCache::saveFolderStates()
{
    // The state is not a key of any index, so entries can be changed in place while the hash is
    // walked.
    for (Entry *entry : qAsConst(m_byLocalPath)) {
        if (entry->folder.state() == SyncFolder::Updated)
            continue;
        entry->folder.setState(SyncFolder::Updated);
        tellExplorer(entry);
        if (!updateRow(entry)) {
            log.trace(QStringLiteral("Error saving folder state %1").arg(entry->folder.localPath()));
            return false;
        }
    }
    return true;
}

// Sets the state directly, without the working counts. True also means that the folder already had
// the wanted state, in which case neither Explorer nor the database is touched.
bool HSyncFolderCache::updateEmptyFolder(const QString &localPath, bool updated)
{
    Entry *entry = m_byLocalPath.value(localPath);
    if (!entry)
        return false;
    const int wanted = updated ? SyncFolder::Updated : SyncFolder::NotUpdated;
    if (entry->folder.state() == wanted)
        return true;
    entry->folder.setState(wanted);
    tellExplorer(entry);
    if (updateRow(entry))
        return true;
    log.error(QStringLiteral("Failed to update empty folder to %2 %1")
                  .arg(localPath, SyncFolder::stateName(wanted)));
    return false;
}

bool HSyncFolderCache::moveFileAside(const QString &path)
{
    QString aside = conflictedPath(path);
    // Each round builds the next name from the last one tried. If the name is still taken after
    // the last round, the file is left where it is and the caller gets false.
    for (int i = 0; i < MaxConflictNames && pathExists(aside); ++i)
        aside = conflictedPath(aside);
    if (pathExists(aside))
        return false;
    return renameFile(path, aside);
}

bool HSyncFolderCache::makeFolder(const QString &localPath)
{
    // Never the sync root itself: one that went away stays away until it is back.
    if (!QFileInfo(rootPath()).isDir()) {
        log.error(
            QStringLiteral("The sync folder %1 is missing; not creating %2").arg(rootPath(), localPath));
        return false;
    }
    if (makePath(localPath)) {
        // Our own folder: its echo from the watcher is not a user's change.
        if (HIgnoreList *ignore = m_context->ignore_list.get())
            ignore->addOwnFolder(localPath);
        return true;
    }
    log.error(QStringLiteral("Unable to create localfolder. Aborting database insert %1").arg(localPath));
    return false;
}

// Disk comes first, then the rows of the parents, then the row of this folder, as it needs the
// parent's id. For "C:/Sync/a/b" with only the root known, the folder is made on disk, the call
// for "C:/Sync/a" adds that row, and b is inserted with a's id. The recursion ends at the root or
// at a cached folder.
qint64 HSyncFolderCache::createFolder(const QString &localPath)
{
    if (localPath == rootPath())
        return 0;
    // With a trailing slash the path would be a second key for the same folder, and its parent
    // would come out as the folder itself.
    if (localPath.endsWith(QLatin1Char('/')))
        return -1;
    // A cached folder is taken as present; the disk is not looked at again.
    if (const Entry *cached = m_byLocalPath.value(localPath))
        return cached->folder.id();

    const QFileInfo existing(localPath);
    if (existing.exists() && !existing.isDir()) {
        log.trace(QStringLiteral("The existing path is a file !!!!"));
        // The user's file stays, under a conflict name; the folder takes its place.
        if (!moveFileAside(localPath)) {
            log.error(
                QStringLiteral("Unable to create localfolder. Aborting database insert %1").arg(localPath));
            return -1;
        }
        if (!makeFolder(localPath))
            return -1;
        log.trace(QStringLiteral("Successfully replaced the file with a folder! %1").arg(localPath));
        // The path now names a folder, so a file row for it no longer fits. Failing to remove it
        // is logged but does not stop the folder from being created.
        const HSyncFile row = m_context->database->getFileByLocalPath(localPath);
        if (row.isValid()) {
            if (m_context->database->deleteFile(row))
                log.trace(QStringLiteral("Successfully removed old file after file > dir %1").arg(localPath));
            else
                log.warn(QStringLiteral("Error clearing up file after file > dir for %1").arg(localPath));
        }
    } else if (!existing.exists()) {
        if (!makeFolder(localPath))
            return -1;
        log.trace(QStringLiteral("Created folder %1").arg(localPath));
    }

    const QString remote = m_context->syncdata->remotePathFor(localPath);
    SyncFolder row(QFileInfo(localPath), m_context->syncdata, remote);
    const QString parent = parentPath(localPath);
    // The result is not used: for the root it is 0, while the row needs the id of the root's own
    // entry. The lookup below serves both cases and also shows whether the parent could be made.
    createFolder(parent);
    const Entry *parentEntry = m_byLocalPath.value(parent);
    if (!parentEntry) {
        log.trace(QStringLiteral("Cache hit invalid parent '%1' for folder '%2'  -  State is now uncertain")
                      .arg(parent, localPath));
        log.trace(QStringLiteral("Folders? %1").arg(m_byLocalPath.size()));
        return -1;
    }
    row.setParent(parentEntry->folder.id());
    if (!m_context->database->insertFolder(row)) {
        // The insert can fail because the row is already stored though not cached. Its id and
        // parent are then taken over, so that children and files pointing to that id still match.
        const SyncFolder stored = m_context->database->getFolderByLocalPath(localPath);
        if (!stored.isValid()) {
            log.error(QStringLiteral("Could not insert folder recursivly %1").arg(localPath));
            return -1;
        }
        row.setId(stored.id());
        row.setParent(stored.parent());
    }
    insertEntry(newEntry(row));
    return row.id();
}

// The database is renamed first, and the cache follows only if that worked. A plain rename ends
// after renameEntry(); a move to another parent also needs a new parent id, which is set and saved
// afterwards.
bool HSyncFolderCache::renameFolder(
    const QString &oldLocal, const QString &newLocal, const QString &oldRemote, const QString &newRemote)
{
    if (!contains(oldLocal)) {
        // A rename that differs only in letter case from what is cached.
        const Entry *found = nullptr;
        for (const Entry *entry : qAsConst(m_byLocalPath)) {
            if (entry->folder.localPath().compare(oldLocal, Qt::CaseInsensitive) == 0) {
                found = entry;
                break;
            }
        }
        if (!found) {
            log.trace(QStringLiteral("No folder to rename... %1 >> %2").arg(oldLocal, newLocal));
            return false;
        }
        // Copied because the nested call takes references and changes the entry's own paths on the
        // way. That call finds the cached spelling at once, so it does not come back here.
        const QString cachedLocal = found->folder.localPath();
        const QString cachedRemote = found->folder.remotePath();
        HIgnoreList *ignore = m_context->ignore_list.get();
        if (ignore && ignore->checkShouldIgnoreAndReleaseRename(oldLocal, newLocal, HUuid()))
            ignore->addBusyPaths(cachedLocal, newLocal);
        return renameFolder(cachedLocal, newLocal, cachedRemote, newRemote);
    }
    if (!m_context->database->startRename(oldLocal, newLocal, oldRemote, newRemote)) {
        log.error(QStringLiteral("unable to rename folders in database %1 >> %2").arg(oldLocal, newLocal));
        return false;
    }
    const bool result = renameEntry(oldLocal, newLocal);
    const QStringList oldParts = oldLocal.split(QLatin1Char('/'));
    const QStringList newParts = newLocal.split(QLatin1Char('/'));
    // "C:/Sync/a" to "C:/Sync/c" keeps its parent and is done. "C:/Sync/a/x" to "C:/Sync/b/x" has
    // as many parts as before but another parent, so the row needs b's id.
    const bool parentChanged
        = oldParts.size() != newParts.size() || parentPath(oldLocal) != parentPath(newLocal);
    if (!parentChanged)
        return result;
    Entry *entry = m_byLocalPath.value(newLocal);
    if (!entry)
        return result;
    const Entry *parent = m_byLocalPath.value(parentPath(newLocal));
    // The parent id is a key, so the entry leaves the indexes before it changes; it is not freed,
    // as it goes back in below.
    removeEntry(entry, false);
    if (parent)
        entry->folder.setParent(parent->folder.id());
    if (!updateRow(entry)) {
        const SyncFolder stored = m_context->database->getFolderByRemotePath(entry->folder.remotePath());
        if (stored.localPath() == entry->folder.localPath()
            && stored.remotePath() == entry->folder.remotePath()) {
            if (m_context->database->deleteFolder(stored)) {
                // The insert works on a copy, which replaces the entry's folder only on success; a
                // failed insert leaves the entry as it was.
                SyncFolder fresh = entry->folder;
                if (!m_context->database->insertFolder(fresh))
                    log.error(QStringLiteral("unable to insert folder while resolving conflict %1")
                                  .arg(entry->folder.toJson()));
                else
                    entry->folder = fresh;
            } else {
                log.error(QStringLiteral("Unable to delete folder while resolving conflict %1")
                              .arg(stored.toJson()));
            }
        } else {
            log.error(QStringLiteral("Unable to update database after parentID update"));
        }
    }
    // Put back even when the row could not be saved; otherwise the entry would stay owned but
    // could no longer be found.
    insertEntry(entry);
    return result;
}

// Changes the cache only. Children are found through the folder's id, which the rename leaves
// alone, so they can be looked up after the parent has its new path.
bool HSyncFolderCache::renameEntry(const QString &oldPath, const QString &newPath)
{
    Entry *entry = m_byLocalPath.value(oldPath);
    if (!entry)
        return false;
    removeEntry(entry, false);
    const QFileInfo destination(newPath);
    entry->folder.setNewPath(destination);
    if (!entry->folder.completeMove(destination, m_context->syncdata))
        log.error(QStringLiteral("unable to rename folder"));
    insertEntry(entry);
    // A list of its own, because each nested call takes entries out of the parent index and puts
    // them back.
    const QList<Entry *> children = m_byParent.values(entry->folder.id());
    for (const Entry *child : children) {
        const QString childOld = child->folder.localPath();
        // The child keeps its last part under the new parent: with "C:/Sync/a" renamed to
        // "C:/Sync/b", "C:/Sync/a/x" becomes "C:/Sync/b/x". Its own children follow in the nested
        // call.
        const QString childNew = newPath + QLatin1Char('/') + childOld.section(QLatin1Char('/'), -1);
        if (!renameEntry(childOld, childNew))
            log.trace(QStringLiteral("Failed recursive doRename %1 >> %2").arg(childOld, childNew));
    }
    return true;
}

// Deletes the rows below a folder, deepest first, and only notes the entries. For a holding b
// holding c, the call with a's id deletes c, then b, and doomed ends as c, b. After a failure the
// siblings are still tried, but the false result makes deleteFolder() roll everything back.
bool HSyncFolderCache::collectChildren(qint64 id, QList<Entry *> &doomed)
{
    HDao::HSyncDatabase *db = m_context->database.get();
    bool ok = true;
    const QList<Entry *> children = m_byParent.values(id);
    for (Entry *child : children) {
        // A folder row whose parent is itself would never end.
        if (child->folder.id() == id || doomed.contains(child))
            continue;
        if (!collectChildren(child->folder.id(), doomed)) {
            log.error(QStringLiteral("Failed to delete children %1 for folder %2")
                          .arg(child->folder.localPath(), child->folder.localParentPath()));
            ok = false;
            continue;
        }
        if (!db->deleteFolder(child->folder)) {
            log.error(QStringLiteral("Failed to delete child folder %1").arg(child->folder.localPath()));
            ok = false;
        } else if (!db->deleteFolderFiles(child->folder)) {
            log.error(
                QStringLiteral("Failed to delete child folder files %1").arg(child->folder.localPath()));
            ok = false;
        } else {
            doomed.append(child);
        }
    }
    return ok;
}

bool HSyncFolderCache::deleteFolder(const QString &localPath)
{
    Entry *entry = m_byLocalPath.value(localPath);
    if (!entry)
        return false;
    HDao::HSyncDatabase *db = m_context->database.get();
    // If no transaction could be opened, the delete steps below are skipped and the result is
    // false.
    bool ok = db->beginTransaction();
    QList<Entry *> doomed;
    if (ok && !db->deleteFolder(entry->folder)) {
        log.error(QStringLiteral("unable to delete from database %1").arg(localPath));
        ok = false;
    }
    if (ok && !collectChildren(entry->folder.id(), doomed)) {
        log.error(QStringLiteral("Failed to delete children for %1").arg(localPath));
        ok = false;
    }
    if (ok && !db->deleteFolderFiles(entry->folder))
        ok = false;
    if (!db->endTransaction(ok))
        ok = false;
    // The cache follows the database: entries go only once the deletes are committed.
    if (!ok)
        return false;
    // The folder itself was not collected with its children. Nothing has been freed up to here, so
    // the pointers in the list are still valid.
    doomed.append(entry);
    for (Entry *gone : qAsConst(doomed))
        removeEntry(gone, true);
    return true;
}

// Drops this one entry; children keep theirs, and no row is deleted here. A later createFolder()
// for the path finds it uncached and inserts it or takes over the stored row.
void HSyncFolderCache::databaseInvalidatedFolder(qlonglong folderid)
{
    Entry *entry = m_byId.value(folderid);
    if (!entry) {
        log.error(QStringLiteral("No folder for invalidated signal %1").arg(folderid));
        return;
    }
    log.trace(QStringLiteral("Invalidated folder %1 - %2").arg(folderid).arg(entry->folder.toJson()));
    removeEntry(entry, true);
}

} // namespace HSync
