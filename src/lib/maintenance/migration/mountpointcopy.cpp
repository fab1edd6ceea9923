/*
 * Moves one backup folder from the old database into the two new ones. copy registers the
 * mountpoint first, looks up the matching top folder in the old rows and hands it to copyTree,
 * which walks the tree breadth first through a queue. Each folder row is written before its file
 * rows and before its subfolders are reached, because both need the new id of their parent.
 * m_idMap carries these ids from old to new, and a failed walk makes copy take the mountpoint
 * back.
 */
#include "mountpointcopy.h"

#include "databasetemplate.h"
#include "filesystem.h"
#include "folders/mountpoint.h"
#include "folders/mountpointdatabase.h"
#include "logger.h"
#include "scan/scandatabase.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QQueue>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <memory>

namespace Old {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("Patcher"));
    return logger;
}

// The states written to sm.db: folders get Persisted, files get either one depending on their
// revision.
constexpr int Persisted = 6;
constexpr int Added = 1;

// Returns false both for "no such row" and for a query that could not run, so callers have to look
// at failed as well.
bool existsIn(const QSqlDatabase &db, const char *sql, const QString &path, bool *failed)
{
    QSqlQuery query(db);
    query.prepare(QLatin1String(sql));
    query.bindValue(QStringLiteral(":path"), path);
    *failed = !query.exec();
    return !*failed && query.next();
}

} // namespace

// The folder database, scan database and id map are held by reference and must outlive this
// object. count is called without a test, so it must hold a function.
MountpointCopy::MountpointCopy(Mode mode, const QSqlDatabase &old, MountpointDatabase &folders,
    Scan::Database &scan, QHash<int, int> &idMap, Counter count)
    : m_mode(mode)
    , m_old(old)
    , m_folders(folders)
    , m_scan(scan)
    , m_idMap(idMap)
    , m_count(std::move(count))
{
}

int MountpointCopy::locationFromOldType(const QString &type)
{
    if (type.compare(QLatin1String("network"), Qt::CaseInsensitive) == 0)
        return MountpointRemote;
    return MountpointLocal;
}

// The list is taken by value, so sorting leaves the caller's order alone. QDataStream puts the
// byte length before each text: folder "A" with one subfolder "b" is hashed as 00000002 0041
// 00000002 0062. Another field order or stream format would give other checksums for the same
// folder.
QByteArray MountpointCopy::folderChecksum(const QString &name, QList<const Node *> entries)
{
    std::stable_sort(
        entries.begin(), entries.end(), [](const Node *a, const Node *b) { return a->name < b->name; });
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::ReadWrite);
    stream << name;
    for (const Node *entry : qAsConst(entries))
        entry->writeTo(stream);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The text needs a %1, which receives the detail.
Error MountpointCopy::fail(const QString &text, const QString &detail) const
{
    return Error(Error::DatabaseError, text.arg(detail));
}

MountpointCopy::Outcome MountpointCopy::copy(const Mountpoint &old, Error *err)
{
    ::Mountpoint mp(old.name, old.path, ::Mountpoint::BackupFolder);
    mp.location = locationFromOldType(old.type);
    mp.ip = Network::IPAddress(old.ip);
    mp.device = old.device;
    mp.setStatus(::Mountpoint::Ready);

    // The path alone decides whether a mountpoint was migrated before. Skipped leaves err
    // untouched.
    if (m_folders.contains(old.path)) {
        log().info(QStringLiteral("Already patched mountpoint (%2) %1").arg(old.parentPath()).arg(old.id));
        return Skipped;
    }
    // Has to come before the tree, since copyTree stores mp.id in each folder and file row.
    const Error added = m_folders.add(mp);
    if (added.code() != Error::NoError) {
        if (m_mode == Repatch)
            log().warn(QStringLiteral("Unable to add mountpoint : %1").arg(added.message()));
        *err = added;
        return Failed;
    }
    if (m_mode == FullMigration)
        log().info(QStringLiteral("Patching %1 - %2").arg(mp.id).arg(old.path));

    // The old rows keep a folder's name apart from the path of its container: C:/Data/Photos is
    // looked up as name Photos in path C:/Data.
    QSqlQuery top(m_old);
    top.prepare(QStringLiteral("SELECT * FROM hct_folder WHERE hcc_name = :name AND hcc_path = :path"));
    top.bindValue(QStringLiteral(":name"), old.name);
    top.bindValue(QStringLiteral(":path"), old.parentPath());
    // Stays Failed when the query cannot run, so that case also reaches the removal below.
    Outcome outcome = Failed;
    if (!top.exec()) {
        if (m_mode == Repatch)
            log().trace(QStringLiteral("FAil Fail %1").arg(old.parentPath()));
        *err = fail(QStringLiteral("Missing root folder for mountpoint : %1"), top.lastError().text());
    } else if (!top.next()) {
        // Returns past the removal, so the mountpoint itself stays registered without a tree.
        log().trace(QStringLiteral("No folder found %1").arg(old.parentPath()));
        return Skipped;
    } else {
        outcome = copyTree(Folder(top.record()), mp.id, err);
    }
    if (outcome == Failed) {
        // Nothing of a failed copy stays: the next start copies it again.
        const Error removed = m_folders.remove(mp);
        // Only logged: err keeps the error that made the copy fail.
        if (removed.code() != Error::NoError)
            log().warn(
                QStringLiteral("Unable to take back mountpoint %1 : %2").arg(old.path, removed.message()));
    }
    return outcome;
}

// Returns Copied only after the commit; each return of Failed leaves the transaction uncommitted.
// Skipped folders and files do not end the walk.
MountpointCopy::Outcome MountpointCopy::copyTree(const Folder &top, int mountpointId, Error *err)
{
    const QSqlDatabase scan = m_scan.database();
    Scan::Database::Transaction transaction(m_scan);
    QQueue<Folder> work;
    work.enqueue(top);
    // Old ids of the folders taken from the queue so far. This is what ends the walk when the
    // parent ids form a cycle.
    QSet<int> taken;
    bool isTop = true;
    while (!work.isEmpty()) {
        m_count(QStringLiteral("folders.found"), 1);
        const Folder folder = work.dequeue();
        const bool root = isTop;
        isTop = false;
        // The subfolder query filters out ids already taken, but two rows with the same id can
        // both be queued before either is taken. The second one stops here.
        if (taken.contains(folder.id)) {
            log().warn(QStringLiteral("Folder %1 (%2) was reached twice, copied once")
                           .arg(folder.fullPath())
                           .arg(folder.id));
            continue;
        }
        taken.insert(folder.id);

        // Owns the subfolders and files of this folder. The plain pointers in files and listed
        // point into it and stay good while the vector grows, because the nodes themselves do not
        // move.
        std::vector<std::unique_ptr<Node>> entries;
        // Shared by subfolders and files. Subfolders are read first, so a file with the same name
        // as a subfolder is the one left out.
        QSet<QString> names;
        QList<const File *> files;

        QSqlQuery subfolders(m_old);
        subfolders.prepare(QStringLiteral("SELECT * FROM hct_folder WHERE hcc_parentid = :parent"));
        subfolders.bindValue(QStringLiteral(":parent"), folder.id);
        if (!subfolders.exec()) {
            *err = fail(QStringLiteral("Unable to get subfolders : %1"), subfolders.lastError().text());
            return Failed;
        }
        while (subfolders.next()) {
            const Folder sub(subfolders.record());
            if (sub.id == folder.id || taken.contains(sub.id))
                continue; // a row naming itself or an ancestor as its parent
            // A second subfolder of the same name is not queued either, so nothing below it is
            // visited from here.
            if (names.contains(sub.name))
                continue;
            names.insert(sub.name);
            entries.push_back(std::make_unique<Folder>(sub));
            work.enqueue(sub);
        }

        QSqlQuery fileRows(m_old);
        fileRows.prepare(QStringLiteral("SELECT * FROM hct_fl WHERE hcc_folderid = :folder"));
        fileRows.bindValue(QStringLiteral(":folder"), folder.id);
        if (!fileRows.exec()) {
            *err = fail(QStringLiteral("Unable to get files : %1"), fileRows.lastError().text());
            return Failed;
        }
        while (fileRows.next()) {
            m_count(QStringLiteral("files.found"), 1);
            auto file = std::make_unique<File>(fileRows.record());
            if (names.contains(file->name)) {
                log().warn(
                    QStringLiteral("Two entries are named %1, keeping the first").arg(file->fullPath()));
                continue;
            }
            names.insert(file->name);
            files.append(file.get());
            entries.push_back(std::move(file));
        }

        bool failed = false;
        // A failed lookup returns false, so it is let in through the second condition and told
        // apart inside. The subfolders are queued by now and are still visited when this folder is
        // skipped.
        if (existsIn(scan, "SELECT id FROM folders WHERE path = :path", folder.fullPath(), &failed)
            || failed) {
            if (failed) {
                *err = fail(QStringLiteral("Unable to insert into fodlers : %1"), scan.lastError().text());
                return Failed;
            }
            log().warn(
                QStringLiteral("Folder %1 is already recorded, not copied again").arg(folder.fullPath()));
            continue;
        }

        // The checksum covers the whole old listing, including files that the loop below then
        // skips as already recorded.
        QList<const Node *> listed;
        for (const auto &entry : entries)
            listed.append(entry.get());
        QSqlQuery insert(scan);
        insert.prepare(
            QStringLiteral("INSERT INTO folders (path, state, parent, mountpoint, checksum) VALUES "
                           "(:path, :state, :parent, :mountpoint, :checksum)"));
        insert.bindValue(QStringLiteral(":path"), folder.fullPath());
        insert.bindValue(QStringLiteral(":state"), Persisted);
        // The scan engine knows a backup folder's top folder by parent -1.
        insert.bindValue(
            QStringLiteral(":parent"), root ? -1 : m_idMap.value(folder.parentId, folder.parentId));
        insert.bindValue(QStringLiteral(":mountpoint"), mountpointId);
        insert.bindValue(
            QStringLiteral(":checksum"), QString::fromLatin1(folderChecksum(folder.name, listed)));
        if (!insert.exec()) {
            if (m_mode == Repatch)
                qDebug() << "WTF" << HDao::DatabaseTemplate::query_text(insert) << insert.lastError().text();
            *err = fail(QStringLiteral("Unable to insert into fodlers : %1"), insert.lastError().text());
            return Failed;
        }
        // Must be read before the next insert on this connection; the file rows below use it as
        // their parent.
        const int newId = insert.lastInsertId().toInt();
        // Subfolders come out of the queue later and find their parent here: if old folder 7
        // became 42, a child with hcc_parentid 7 is stored with parent 42.
        m_idMap.insert(folder.id, newId);

        // Prepared once for the folder and bound anew for each file.
        QSqlQuery insertFile(scan);
        insertFile.prepare(
            QStringLiteral("INSERT INTO files(path, parent, size, modified, created, checksum, state, "
                           "mountpoint)VALUES(:path, :parent, :size, :modified, :created, :checksum, "
                           ":state, :mountpoint)"));
        for (const File *file : qAsConst(files)) {
            // A lookup that failed does not skip the file: it falls through to the test before the
            // insert, which reports it without running the insert.
            if (existsIn(scan, "SELECT id FROM files WHERE path = :path", file->fullPath(), &failed)
                && !failed) {
                log().warn(
                    QStringLiteral("File %1 is already recorded, not copied again").arg(file->fullPath()));
                continue;
            }
            insertFile.bindValue(QStringLiteral(":path"), file->fullPath());
            insertFile.bindValue(QStringLiteral(":parent"), newId);
            insertFile.bindValue(QStringLiteral(":size"), file->size);
            insertFile.bindValue(QStringLiteral(":modified"), file->modified);
            insertFile.bindValue(QStringLiteral(":created"), file->created);
            insertFile.bindValue(QStringLiteral(":checksum"), file->checksum);
            // Revision 1 or higher gives Persisted, revision 0 gives Added.
            insertFile.bindValue(QStringLiteral(":state"), file->revision > 0 ? Persisted : Added);
            insertFile.bindValue(QStringLiteral(":mountpoint"), mountpointId);
            if (failed || !insertFile.exec()) {
                const QString text
                    = QStringLiteral("Unable to insert into file : %1")
                          .arg(failed ? scan.lastError().text() : insertFile.lastError().text());
                log().error(QStringLiteral("Error - %1").arg(text));
                *err = Error(Error::DatabaseError, text);
                return Failed;
            }
            m_count(QStringLiteral("files.patched"), 1);
        }
        // Skipped folders leave the loop before this, so after a completed copy folders.found
        // exceeds folders.patched by the number skipped.
        m_count(QStringLiteral("folders.patched"), 1);
    }
    if (!transaction.commit()) {
        *err = fail(QStringLiteral("Unable to insert into fodlers : %1"), scan.lastError().text());
        return Failed;
    }
    return Copied;
}

} // namespace Old
