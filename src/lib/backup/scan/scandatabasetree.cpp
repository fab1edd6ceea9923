/*
 * Walks folder trees in the files and folders tables, repairs rows a scan left unsettled, and
 * finds or makes the root row a tree hangs from. The tree operations take a folder id, work
 * through a queue of child ids instead of recursing, and write inside one Transaction, so an early
 * return or a failed step is undone by its destructor. Queries come from prepared, which hands out
 * a kept query per SQL text, so values are bound anew for each folder and a query is finished once
 * its rows are read. The repairs set files to PersistedError and pass the trouble up to the parent
 * folder, either through setFolderPersisted or by emptying its digest. A failed removal also saves
 * the folder journal beside the database.
 */
#include "scandatabase.h"

#include "logger.h"
#include "scanmanagermessage.h"
#include "timeutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QTemporaryFile>
#include <QVariant>

namespace Scan {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SCANDB"));
    return logger;
}

// Runs the query and collects its first column as ids.
bool collectIds(Database &db, QSqlQuery &query, QList<int> &ids)
{
    // Goes through execute, so a busy database is retried before the caller sees false; ids is
    // then unchanged.
    if (!db.execute(query))
        return false;
    // Ids are appended and the list is not cleared first: the tree walks pass their work queue
    // here and it grows by the children found.
    while (query.next())
        ids.append(query.value(0).toInt());
    // Releases the read cursor, so the kept query can be bound again for the next folder and no
    // read stays open during the writes that follow.
    query.finish();
    return true;
}

} // namespace

// Marks a folder, its subfolders and their files Removed without deleting rows, and reports what
// was live before. Rows already Removed are neither counted nor descended into. Of two files, one
// Updated with 10 bytes and one Persisted with 20, the first goes into pending and pendingCount as
// 1 file and 10 bytes, while totalCount gets 2 files and 30 bytes.
Database::FolderRemoval Database::markFolderRemoved(int id)
{
    FolderRemoval result;
    if (!is_open()) {
        log().error(QStringLiteral("Database is not open!"));
        result.ok = false;
        return result;
    }
    Transaction transaction(*this);
    QList<int> work { id };
    // When the transaction could not begin, the loop is skipped and the failure branch at the end
    // answers, so nothing is written outside a transaction.
    bool ok = transaction.isActive();
    while (ok && !work.isEmpty()) {
        // Taken from the front while children join at the back, so the tree is walked level by
        // level.
        const int folder = work.takeFirst();
        QSqlQuery &children = prepared("SELECT id FROM folders WHERE parent = :parent AND state != :state");
        children.bindValue(QStringLiteral(":parent"), folder);
        children.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Removed));
        // The children must be read before the updates below: those set them to Removed, and this
        // query would then no longer find them, leaving their subtrees live.
        ok = collectIds(*this, children, work);

        QSqlQuery &files
            = prepared("SELECT id, size, state FROM files WHERE state != :state AND parent = :parent");
        files.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Removed));
        files.bindValue(QStringLiteral(":parent"), folder);
        if (ok && (ok = execute(files))) {
            while (files.next()) {
                const qint64 size = files.value(1).toLongLong();
                const int state = files.value(2).toInt();
                // Only Updated and Added count as upload still due; a file in another live state
                // goes into totalCount alone.
                if (state == ScanManagerMessage::Updated || state == ScanManagerMessage::Added) {
                    result.pending.append(files.value(0).toInt());
                    result.pendingCount += Count(1, size);
                }
                result.totalCount += Count(1, size);
            }
            files.finish();
        }
        // One set of values serves both updates because the two statements use the same
        // placeholder names, each selecting rows by parent.
        const QVariantHash removed { { QStringLiteral(":state"), int(ScanManagerMessage::Removed) },
            { QStringLiteral(":parent"), folder } };
        ok = ok && run("UPDATE files SET state=:state WHERE parent=:parent", removed)
            && run("UPDATE folders SET state=:state WHERE parent=:parent", removed);
        // The update by parent reaches only the folder's children, so the starting folder needs
        // this one by id. For deeper folders it repeats what their parent's turn has already
        // written.
        if (ok
            && !(ok = run("UPDATE folders SET state=:state WHERE id=:id",
                     { { QStringLiteral(":state"), int(ScanManagerMessage::Removed) },
                         { QStringLiteral(":id"), folder } })))
            log().error(QStringLiteral("Could not delete folder id: %1").arg(folder));
    }
    if (!ok || !transaction.commit()) {
        log().error(QStringLiteral("Could not mark folder %1 removed, left unchanged").arg(id));
        // A new result replaces the one gathered so far, so the caller gets no pending ids or
        // totals for a removal that was not kept.
        return FolderRemoval { {}, {}, {}, false };
    }
    return result;
}

// Brings a removed or cancelled tree back to Persisted. The checksum decides for each file: one
// with a stored checksum becomes Persisted, one with NULL or an empty text becomes PersistedError.
void Database::restoreFolder(int id)
{
    if (!is_open()) {
        log().error(QStringLiteral("Database is not open!"));
        return;
    }
    Transaction transaction(*this);
    QList<int> work { id };
    bool ok = transaction.isActive();
    while (ok && !work.isEmpty()) {
        const int folder = work.takeFirst();
        QSqlQuery &children
            = prepared("SELECT folders.id FROM folders WHERE parent=:parent AND (state=:state1 OR "
                       "state=:state2 OR state=:state3)");
        children.bindValue(QStringLiteral(":parent"), folder);
        children.bindValue(QStringLiteral(":state1"), int(ScanManagerMessage::Removed));
        children.bindValue(QStringLiteral(":state2"), int(ScanManagerMessage::CancelUpdate));
        children.bindValue(QStringLiteral(":state3"), int(ScanManagerMessage::CancelUpload));
        // Read before the states change, since the query picks children by their old state. A
        // child in another state is not descended into, though its own row is still updated
        // together with its siblings.
        ok = collectIds(*this, children, work);
        // A file that never reached the service is not persisted: it fails, so
        // the next scan uploads it. Folders lose their digest so that the next
        // scan compares them.
        const QVariantHash parent { { QStringLiteral(":parent"), folder },
            { QStringLiteral(":persisted"), int(ScanManagerMessage::Persisted) },
            { QStringLiteral(":failed"), int(ScanManagerMessage::PersistedError) } };
        ok = ok
            && run("UPDATE files SET state = CASE WHEN checksum IS NULL OR checksum = '' THEN :failed ELSE "
                   ":persisted END WHERE parent=:parent",
                parent)
            && run("UPDATE folders SET state=:state, checksum='' WHERE parent=:parent",
                { { QStringLiteral(":state"), int(ScanManagerMessage::Persisted) },
                    { QStringLiteral(":parent"), folder } });
        // Covers the folder the walk started from, which no update by parent in this walk reaches.
        if (ok
            && !(ok = run("UPDATE folders SET state=:state, checksum='' WHERE id=:id",
                     { { QStringLiteral(":state"), int(ScanManagerMessage::Persisted) },
                         { QStringLiteral(":id"), folder } })))
            log().error(QStringLiteral("Could not restore folder id: %1").arg(folder));
    }
    if (!ok || !transaction.commit())
        log().error(QStringLiteral("Could not restore folder %1, left unchanged").arg(id));
}

// Deletes the rows of a whole tree in two passes: the first only collects ids, the second deletes.
// Children are found through their parent column, whatever their state, so a Removed subtree goes
// too.
void Database::removeFolder(int id)
{
    if (!is_open())
        return;
    Transaction transaction(*this);
    QList<int> work { id };
    // Keeps each id found, while work is used up. A parent enters before its children: folder 1
    // with children 2 and 3, and 4 under 2, gives 1, 2, 3, 4, which is deleted as 4, 3, 2, 1.
    QList<int> stack { id };
    bool ok = transaction.isActive();
    while (ok && !work.isEmpty()) {
        const int folder = work.takeFirst();
        QSqlQuery &children = prepared("SELECT folders.id FROM folders WHERE parent=:parent");
        children.bindValue(QStringLiteral(":parent"), folder);
        // A separate list, because the ids found have to go to both work and stack.
        QList<int> found;
        if (!(ok = collectIds(*this, children, found))) {
            log().error(QStringLiteral("Error running children : %1").arg(children.lastError().text()));
            break;
        }
        work += found;
        stack += found;
    }
    // Deepest first, the given folder last.
    while (ok && !stack.isEmpty()) {
        const int folder = stack.takeLast();
        if (!(ok = run("DELETE FROM folders WHERE id=:id", { { QStringLiteral(":id"), folder } })))
            log().error(QStringLiteral("Error running removeFolder : %1").arg(folder));
        else if (!(ok = run(
                       "DELETE FROM files WHERE parent=:parent", { { QStringLiteral(":parent"), folder } })))
            log().error(QStringLiteral("Error running removeFiles : %1").arg(folder));
    }
    if (!ok || !transaction.commit()) {
        // Ends the transaction before the journal is copied, instead of leaving that to the
        // destructor after it.
        transaction.rollback();
        preserveJournal(FolderJournal);
    }
}

// Copies the current journal of this kind to a lasting file in the database's folder and starts a
// new one in its slot. The time in milliseconds in the name tells successive copies apart.
void Database::preserveJournal(JournalKind kind)
{
    // Indexed by JournalKind, as is notices: the order of both arrays must follow the enum's
    // values, so FolderJournal, which is 1, picks the second entry.
    static const char *const names[]
        = { "/file-journal-%1.hdb", "/folder-journal-%1.hdb", "/mountpoint-journal-%1.hdb" };
    static const char *const notices[] = { "File journal preserved at: %1", "Folder journal preserved at: %1",
        "Mountpoint journal preserved at: %1" };
    const QString name
        = QFileInfo(path()).absolutePath() + QString::fromLatin1(names[kind]).arg(currentTimeMs());
    std::shared_ptr<QTemporaryFile> old = std::make_shared<QTemporaryFile>();
    // The slot holds the new temporary file from here on, even when the copy fails. The old one
    // lives on through the local pointer until the method returns.
    old.swap(m_journals[size_t(kind)]);
    log().error(QString::fromLatin1(notices[kind]).arg(name));
    QFile target(name);
    if (!target.open(QIODevice::WriteOnly)) {
        log().error(QStringLiteral("Unable to write %1").arg(name));
        return;
    }
    // A journal that was not opened has nothing to copy, and the target is then left as an empty
    // file.
    if (old->isOpen()) {
        old->flush();
        // The position may be at the end after writing, so the copy goes back to the start; the
        // flush before it hands buffered writes to the file.
        old->seek(0);
        while (!old->atEnd()) {
            const QByteArray block = old->read(8192);
            // An empty block before the end means a read error, and without the break the loop
            // would not end. A short write stops the copy too, leaving what was written so far.
            if (block.isEmpty() || target.write(block) != block.size())
                break;
        }
    }
    target.close();
}

// Makes one file count as failed and empties its folder's digest along with its own, in one
// transaction, so the folder cannot keep a digest that still vouches for the file. A path with no
// row returns NotAvailiable before anything is written.
Error Database::resetFile(const QString &filePath)
{
    if (!is_open())
        return Error(Error::DatabaseError, QStringLiteral("Not open"));
    QSqlQuery &select = prepared("SELECT parent FROM files WHERE path = :path");
    select.bindValue(QStringLiteral(":path"), filePath);
    if (!select.exec())
        return Error(Error::DatabaseError, select.lastError().text());
    if (!select.next())
        return Error(Error::NotAvailiable, QStringLiteral("Could not find parent of file to reset"));
    // Kept for the folder update below, as the query is finished before the transaction begins.
    const int parent = select.value(0).toInt();
    select.finish();

    Transaction transaction(*this);
    QSqlQuery &file
        = prepared("UPDATE files SET state = :state, size = :size, checksum = :checksum WHERE path = :path");
    file.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::PersistedError));
    file.bindValue(QStringLiteral(":size"), 0);
    file.bindValue(QStringLiteral(":checksum"), QString(QLatin1String("")));
    file.bindValue(QStringLiteral(":path"), filePath);
    if (!file.exec())
        return Error(Error::DatabaseError, file.lastError().text());
    QSqlQuery &folder = prepared("UPDATE folders SET checksum = :checksum WHERE id = :id");
    folder.bindValue(QStringLiteral(":checksum"), QString(QLatin1String("")));
    folder.bindValue(QStringLiteral(":id"), parent);
    if (!folder.exec())
        return Error(Error::DatabaseError, folder.lastError().text());
    if (!transaction.commit())
        return Error(Error::DatabaseError, QStringLiteral("Could not commit the reset of %1").arg(filePath));
    return Error();
}

// Carries file failures up to their folders: a folder of this backup folder that directly holds a
// PersistedError file is set as failed. File rows are not changed, and ancestors further up are
// not visited.
void Database::resetFailedFolders(int mountpoint)
{
    if (!is_open() || !database().isOpen())
        return;
    QElapsedTimer timer;
    timer.start();
    // Distinct keeps it to one write per folder: two failed files in folder 5 and one in folder 8
    // give the ids 5 and 8.
    QSqlQuery &query
        = prepared("SELECT distinct(parent) FROM files WHERE mountpoint = :mp AND state = :error");
    query.bindValue(QStringLiteral(":mp"), mountpoint);
    query.bindValue(QStringLiteral(":error"), int(ScanManagerMessage::PersistedError));
    QList<int> parents;
    // The ids are read to the end before the first write, so the folder updates do not run while
    // this query is still open.
    if (!collectIds(*this, query, parents)) {
        log().warn(QStringLiteral("Unable to execute sanity query %1").arg(query.lastError().text()));
        return;
    }
    Transaction transaction(*this);
    for (int parent : qAsConst(parents))
        setFolderPersisted(parent, true);
    transaction.commit();
    if (parents.isEmpty())
        log().trace(QStringLiteral("Mountpoint: %1 sane in %2ms").arg(mountpoint).arg(timer.elapsed()));
    else
        log().info(QStringLiteral("Mountpoint: %1 set %2 folders with failed files to error in %3ms")
                       .arg(mountpoint)
                       .arg(parents.size())
                       .arg(timer.elapsed()));
}

// Turns each file of the backup folder that is not Persisted into PersistedError and sets the
// folders holding them as failed. Files and folders change together or not at all, and an abort is
// honoured before the reading and between folders.
void Database::resetUnpersistedFiles(int mountpoint)
{
    if (!is_open() || !database().isOpen())
        return;
    QElapsedTimer timer;
    timer.start();
    QSqlQuery &query
        = prepared("SELECT parent FROM files WHERE state != :state AND mountpoint = :mountpoint");
    query.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Persisted));
    query.bindValue(QStringLiteral(":mountpoint"), mountpoint);
    if (!execute(query)) {
        log().warn(QStringLiteral("Unable to execute sanity query %1").arg(query.lastError().text()));
        return;
    }
    if (m_abortTest()) {
        // The query has run and may hold an open read, which would otherwise outlast this return
        // because the query object is kept.
        query.finish();
        return;
    }
    // A set, since the query gives one row per file: two files in folder 5 and one in folder 9
    // make rows 3 but parents 2.
    QSet<int> parents;
    int rows = 0;
    while (query.next()) {
        parents.insert(query.value(0).toInt());
        ++rows;
    }
    query.finish();
    log().trace(QStringLiteral("Found %1 folders %2 files to reset in %3ms")
                    .arg(parents.size())
                    .arg(rows)
                    .arg(timer.elapsed()));

    // Only this backup folder: the others may be running and their pending
    // rows are theirs to settle.
    Transaction transaction(*this);
    // A single statement covers the files, so only the folders need a loop. Returning on failure
    // leaves the transaction to roll back.
    if (!run(
            "UPDATE files SET state = :persistederror WHERE state != :persisted AND mountpoint = :mountpoint",
            { { QStringLiteral(":persistederror"), int(ScanManagerMessage::PersistedError) },
                { QStringLiteral(":persisted"), int(ScanManagerMessage::Persisted) },
                { QStringLiteral(":mountpoint"), mountpoint } })) {
        log().warn(QStringLiteral("Unable to reset %1 file-states : %2").arg(rows).arg(m_lastErrorText));
        return;
    }
    for (int parent : qAsConst(parents)) {
        if (m_abortTest())
            return; // rolled back: the next watch repeats the reset
        setFolderPersisted(parent, true);
    }
    transaction.commit();
    if (!parents.isEmpty())
        log().info(QStringLiteral("Reset mp: %1 folders: %2 files: %3 to initial in %4ms")
                       .arg(mountpoint)
                       .arg(parents.size())
                       .arg(rows)
                       .arg(timer.elapsed()));
    else
        log().debug(QStringLiteral("mp: %1 sane in %2ms").arg(mountpoint).arg(timer.elapsed()));
}

// Tries three steps in order: the live root row, a new row, then the row already holding the path.
// A parent of -1 marks a root. The row's id is returned in each successful case.
int Database::ensureRootFolder(const QString &rootPath, int mountpoint)
{
    if (!is_open())
        return -1;
    QSqlQuery &live = prepared("SELECT folders.id FROM folders WHERE path=:path AND state!=:state AND "
                               "parent=:parent AND mountpoint=:mountpoint");
    live.bindValue(QStringLiteral(":path"), rootPath);
    live.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Removed));
    live.bindValue(QStringLiteral(":parent"), -1);
    live.bindValue(QStringLiteral(":mountpoint"), mountpoint);
    QList<int> ids;
    // A failed read is treated like no match and goes on to the insert, which fails in turn if the
    // path is already taken.
    if (collectIds(*this, live, ids) && !ids.isEmpty())
        return ids.first();

    QSqlQuery &insert
        = prepared("INSERT INTO folders(path, parent, mountpoint, checksum, state) VALUES (:path, "
                   ":parent, :mountpoint, :checksum, :state)");
    insert.bindValue(QStringLiteral(":path"), rootPath);
    insert.bindValue(QStringLiteral(":parent"), -1);
    insert.bindValue(QStringLiteral(":mountpoint"), mountpoint);
    insert.bindValue(QStringLiteral(":checksum"), QString(QLatin1String("")));
    insert.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Persisted));
    if (insert.exec()) {
        // Read before finish, because an inactive query no longer gives the inserted id.
        const int id = insert.lastInsertId().toInt();
        insert.finish();
        return id;
    }
    insert.finish();

    // The path has a row: a removed root of this backup folder, or a row left
    // by another one. Either way the path is now this folder's root.
    QSqlQuery &conflict = prepared("SELECT id, path, parent, mountpoint FROM folders WHERE path=:path");
    conflict.bindValue(QStringLiteral(":path"), rootPath);
    // No row here means the insert failed for some reason other than a taken path, so there is
    // nothing to take back.
    if (!execute(conflict) || !conflict.next()) {
        log().error(
            QStringLiteral("Unable to create root folder %1 of mountpoint %2").arg(rootPath).arg(mountpoint));
        return -1;
    }
    const int id = conflict.value(0).toInt();
    // Copied out before finish, after which the row's values can no longer be read.
    const int owner = conflict.value(3).toInt();
    conflict.finish();
    if (owner != mountpoint) {
        // Another backup folder records this path (nested roots): never take
        // its rows over.
        log().error(QStringLiteral("Root %1 of mountpoint %2 is recorded for mountpoint %3")
                        .arg(rootPath)
                        .arg(mountpoint)
                        .arg(owner));
        return -1;
    }
    // The row keeps its id, so rows naming it as parent stay attached. The digest, device and
    // mount are dropped because they describe the folder as it was recorded earlier, and a NULL
    // device reads as not known yet.
    if (!run("UPDATE folders SET parent=:parent, state=:state, checksum='', device=NULL, mount=NULL WHERE "
             "id=:id",
            { { QStringLiteral(":parent"), -1 },
                { QStringLiteral(":state"), int(ScanManagerMessage::Persisted) },
                { QStringLiteral(":id"), id } }))
        return -1;
    return id;
}

} // namespace Scan
