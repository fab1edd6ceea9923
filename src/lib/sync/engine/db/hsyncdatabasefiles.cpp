/*
 * Moves file records between the hct_files table and HSyncFile values. Reads bind their values,
 * run a prepared statement and turn each row into a value, which is either handed to a visitor or
 * collected in a list. Inserts and updates share one binding routine, while deletes go through
 * change(), which returns a row count or -1. Statements and column layouts are kept for reuse
 * under the address of the SQL constant, so a statement is finished once its rows are read.
 * Failures leave their reason in m_lastError, which the next query may replace, so it has to be
 * read or copied first.
 */
#include "db/hsyncdatabase.h"
#include "db/hsyncdatabaselog.h"
#include "db/hsyncdatabasetransaction.h"
#include "db/sqlitecodes.h"

#include <QSqlError>
#include <QSqlRecord>

// Reads and writes of hct_files.
namespace HDao {

namespace {

// Leaves out hcc_newpath, so a move target reaches the table through kUpdateFile and not through
// an insert.
const char *const kInsertFile
    = "INSERT INTO hct_files (hcc_remotepath, hcc_remotesize, hcc_localpath, hcc_localsize, "
      "hcc_relativepath, "
      "hcc_created, hcc_modified, hcc_updated, hcc_status, hcc_checksum, hcc_state, hcc_uuid, hcc_revision, "
      "hcc_folderid )values(:hcc_remotepath, :hcc_remotesize, :hcc_localpath, :hcc_localsize, "
      ":hcc_relativepath, "
      ":hcc_created, :hcc_modified, :hcc_updated, :hcc_status, :hcc_checksum, :hcc_state, :hcc_uuid, "
      ":hcc_revision, :hcc_folderid )";
// Replaces every listed column of the row with that id. A file that was only partly filled in
// would overwrite good columns with its defaults, so callers read the row, change it and write it
// back.
const char *const kUpdateFile
    = "UPDATE hct_files SET hcc_remotepath = :hcc_remotepath, hcc_remotesize = :hcc_remotesize, "
      "hcc_localpath = "
      ":hcc_localpath, hcc_localsize = :hcc_localsize, hcc_relativepath = :hcc_relativepath, hcc_created = "
      ":hcc_created, hcc_modified = :hcc_modified, hcc_updated = :hcc_updated, hcc_status = :hcc_status, "
      "hcc_checksum = :hcc_checksum, hcc_state = :hcc_state, hcc_uuid = :hcc_uuid, hcc_revision = "
      ":hcc_revision, "
      "hcc_folderid = :hcc_folderid, hcc_newpath = :hcc_newpath WHERE hcc_id = :id";
const char *const kDeleteFile = "DELETE FROM hct_files WHERE hcc_id = :id";
const char *const kDeleteFileByPath = "DELETE FROM hct_files WHERE hcc_localpath = :path";
const char *const kAllFiles = "SELECT * FROM hct_files";
const char *const kFilesByState = "SELECT * FROM hct_files where hcc_state = :state";
// Every column the driver hands over is converted, used or not.
const char *const kFilesToCompare = "SELECT hcc_localpath, hcc_remotepath, hcc_localsize, hcc_modified, "
                                    "hcc_checksum, hcc_state FROM hct_files where hcc_state = :state";
// A row in the moving state with no target stored yet is left out, since there is nowhere to move
// it to.
const char *const kMovingFiles
    = "SELECT * FROM hct_files where hcc_state = :state and hcc_newpath is not null";
const char *const kFileById = "SELECT * FROM hct_files WHERE hcc_id = :id";
const char *const kFileByLocalPath = "SELECT * FROM hct_files WHERE hcc_localpath = :path";
const char *const kFileByRemotePath = "SELECT * FROM hct_files WHERE hcc_remotepath = :path";
// On an empty table max() still yields one row, holding NULL, which reads as 0.
const char *const kLargestFileId = "SELECT max(hcc_id) FROM hct_files";
const char *const kLocalPaths = "SELECT hcc_localpath FROM hct_files";
const char *const kRemotePaths = "SELECT hcc_remotepath FROM hct_files";
const char *const kFilesOfFolder = "SELECT * FROM hct_files where hcc_folderid = :id";
// The path test keeps a file from matching itself. With no ORDER BY, which of several equal files
// comes back is not defined. The state is spelled out here, so it has to stay equal to the text
// fileStateName writes for UpdatedFileState.
const char *const kHasChecksum
    = "SELECT * FROM hct_files WHERE hcc_checksum = :checksum AND hcc_localpath != "
      ":path and hcc_state = 'UpdatedFileState' LIMIT 1";
const char *const kDeleteFolderFiles = "DELETE FROM hct_files where hcc_folderid = :folder";

// Binds what the insert and the update have in common. The update must add :hcc_newpath and :id
// itself, and the status is a parameter because the two write different ones.
void bindFile(QSqlQuery &query, const HSyncFile &file, const QString &status)
{
    query.bindValue(QStringLiteral(":hcc_remotepath"), file.remotePath());
    query.bindValue(QStringLiteral(":hcc_remotesize"), file.remoteSize());
    query.bindValue(QStringLiteral(":hcc_localpath"), file.localPath());
    query.bindValue(QStringLiteral(":hcc_localsize"), file.localSize());
    // A null variant stores NULL, so an update also clears a relative path that the row still
    // held.
    query.bindValue(QStringLiteral(":hcc_relativepath"), QVariant(QVariant::String));
    query.bindValue(QStringLiteral(":hcc_created"), file.created());
    query.bindValue(QStringLiteral(":hcc_modified"), file.modified());
    query.bindValue(QStringLiteral(":hcc_updated"), file.updated());
    query.bindValue(QStringLiteral(":hcc_status"), status);
    query.bindValue(QStringLiteral(":hcc_checksum"), file.checksum());
    // States are stored as text, so changing a name in fileStateName would make existing rows
    // invisible to the queries that filter by state.
    query.bindValue(QStringLiteral(":hcc_state"), fileStateName(file.state()));
    query.bindValue(QStringLiteral(":hcc_uuid"), file.uuid().toString());
    query.bindValue(QStringLiteral(":hcc_revision"), file.revision());
    query.bindValue(QStringLiteral(":hcc_folderid"), file.folderId());
}

} // namespace

// The common path of the file queries that return whole records. No matching row is a success
// without a visit; false means the query could not be run, and then the visitor was not called.
bool HSyncDatabase::forEachFile(const char *sql, const QVariantHash &values, const FileVisitor &take)
{
    QSqlQuery &query = statement(sql);
    // The keys carry the leading colon, as in ":path", because they go to bindValue unchanged.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(it.key(), it.value());
    if (!run(query))
        return false;
    // The layout is found by pointer and not by text, so a query has to be passed as the same
    // constant each time. Two queries with different columns need two constants, or the second
    // would be read with the positions of the first.
    auto known = m_fileColumns.find(sql);
    if (known == m_fileColumns.end())
        known = m_fileColumns.emplace(sql, HSyncFile::Columns(query.record())).first;
    // A copy: a visitor may ask the database again.
    const HSyncFile::Columns columns = known->second;
    // The statement is still on its current row during each call. A visitor that ran the same SQL
    // would rebind and restart the very query that feeds it.
    while (query.next())
        take(HSyncFile(query, columns));
    // Resets the statement, so that it no longer holds a read transaction open while it waits to
    // be used again.
    query.finish();
    return true;
}

// When ok comes back false the list is empty, as a failed query ends before its first row.
QList<HSyncFile> HSyncDatabase::readFiles(const char *sql, const QVariantHash &values, bool *ok)
{
    QList<HSyncFile> files;
    *ok = forEachFile(sql, values, [&files](const HSyncFile &file) { files.append(file); });
    return files;
}

// Returns a default HSyncFile both when no row matches and when the read failed, and logs neither.
// A caller that must tell them apart has to look at m_lastError.
HSyncFile HSyncDatabase::readFile(const char *sql, const char *placeholder, const QVariant &value)
{
    bool ok = false;
    QList<HSyncFile> files = readFiles(sql, { { QLatin1String(placeholder), value } }, &ok);
    return files.isEmpty() ? HSyncFile() : files.first();
}

// A failed read is logged and returns an empty list, which looks the same to the caller as an
// empty table.
QList<HSyncFile> HSyncDatabase::getAllFiles()
{
    bool ok = false;
    QList<HSyncFile> files = readFiles(kAllFiles, {}, &ok);
    if (!ok)
        syncDbLog().error(QStringLiteral("getAllFilesError %1").arg(m_lastError.text()));
    return files;
}

// Takes no state because it is fixed: the rows are those in UpdatedFileState. Code that has to
// notice a failed read should use forEachFileByState, whose result is not dropped.
QList<HSyncFile> HSyncDatabase::getFilesByState()
{
    QList<HSyncFile> files;
    forEachFileByState([&files](const HSyncFile &file) { files.append(file); });
    return files;
}

// Binds UpdatedFileState for both visitor queries, so the SQL passed in needs a :state
// placeholder.
bool HSyncDatabase::forEachUpdatedFile(const char *sql, const FileVisitor &take)
{
    if (forEachFile(sql, { { QStringLiteral(":state"), fileStateName(UpdatedFileState) } }, take))
        return true;
    syncDbLog().error(QStringLiteral("getAllFilesError %1").arg(m_lastError.text()));
    return false;
}

bool HSyncDatabase::forEachFileByState(const FileVisitor &take)
{
    return forEachUpdatedFile(kFilesByState, take);
}

bool HSyncDatabase::forEachFileToCompare(const FileVisitor &take)
{
    return forEachUpdatedFile(kFilesToCompare, take);
}

QList<HSyncFile> HSyncDatabase::getMovingFiles()
{
    bool ok = false;
    QList<HSyncFile> files
        = readFiles(kMovingFiles, { { QStringLiteral(":state"), fileStateName(MovingFileState) } }, &ok);
    if (!ok)
        syncDbLog().error(QStringLiteral("getAllFilesError %1").arg(m_lastError.text()));
    return files;
}

HSyncFile HSyncDatabase::getFileById(qint64 id)
{
    bool ok = false;
    QList<HSyncFile> files = readFiles(kFileById, { { QStringLiteral(":id"), id } }, &ok);
    if (!ok)
        syncDbLog().error(
            QStringLiteral("Unable to get file by local hash %1 %2").arg(id).arg(m_lastError.text()));
    return files.isEmpty() ? HSyncFile() : files.first();
}

HSyncFile HSyncDatabase::getFileByLocalPath(const QString &path)
{
    return readFile(kFileByLocalPath, ":path", path);
}

HSyncFile HSyncDatabase::getFileByRemotePath(const QString &path)
{
    bool ok = false;
    QList<HSyncFile> files = readFiles(kFileByRemotePath, { { QStringLiteral(":path"), path } }, &ok);
    if (!ok)
        syncDbLog().error(
            QStringLiteral("Unable to get file by remote path %1 %2").arg(path, m_lastError.text()));
    return files.isEmpty() ? HSyncFile() : files.first();
}

// Fills the set only when one pass over the table is estimated to be cheaper than the caller's
// separate look-ups. After false the caller has to look its paths up one by one.
bool HSyncDatabase::readFilePaths(FilePathColumn column, int lookups, QSet<QString> *paths)
{
    // A look-up by path costs about what reading some thirty rows' paths
    // does. Row ids are never reused, so the largest is a bound of the rows.
    constexpr qint64 RowsPerLookup = 32;
    QSqlQuery &bound = statement(kLargestFileId);
    if (!run(bound) || !bound.next())
        return false;
    const qint64 rows = bound.value(0).toLongLong();
    bound.finish();
    // With a largest id of 50000, 1000 look-ups count as 32000 rows and are left to the caller,
    // while 2000 count as 64000 and the table is read. Deleted rows leave gaps in the ids, so the
    // estimate can be too high, which only favours single look-ups.
    if (qint64(lookups) * RowsPerLookup < rows)
        return false;
    QSqlQuery &query = statement(column == FilePathColumn::Local ? kLocalPaths : kRemotePaths);
    if (!run(query)) {
        syncDbLog().error(QStringLiteral("Unable to read file paths %1").arg(m_lastError.text()));
        return false;
    }
    // Cleared only after the query ran, so on false the set is just what the caller passed in and
    // says nothing about the table.
    paths->clear();
    while (query.next())
        paths->insert(query.value(0).toString());
    query.finish();
    return true;
}

// Covers the files whose row names this folder, not those of its subfolders.
QHash<QString, HSyncFile> HSyncDatabase::getFilesHash(qint64 folderId)
{
    bool ok = false;
    const QList<HSyncFile> files = readFiles(kFilesOfFolder, { { QStringLiteral(":id"), folderId } }, &ok);
    if (!ok)
        syncDbLog().error(QStringLiteral("Unable to getFilesHash.folderid %1").arg(m_lastError.text()));
    QHash<QString, HSyncFile> hash;
    hash.reserve(files.size());
    for (const HSyncFile &file : files)
        hash.insert(file.localPath(), file);
    return hash;
}

// Returns the matching row rather than a yes or no, so the answer lies in isValid() of the result.
HSyncFile HSyncDatabase::hasChecksum(const QString &checksum, const QString &localPath)
{
    bool ok = false;
    QList<HSyncFile> files = readFiles(kHasChecksum,
        { { QStringLiteral(":checksum"), checksum }, { QStringLiteral(":path"), localPath } }, &ok);
    if (!ok)
        syncDbLog().error(
            QStringLiteral("Unable to hasChecksum for %1 - %2").arg(checksum, m_lastError.text()));
    return files.isEmpty() ? HSyncFile() : files.first();
}

// Stores a new row and writes its id into the file. If an old row holds the same local path, that
// row is deleted and the insert is tried once more with nested set, which stops a second failure
// from starting another repair.
bool HSyncDatabase::insertFile(HSyncFile &file, bool nested)
{
    QSqlQuery &query = statement(kInsertFile);
    // This status stays on the row until the first updateFile, which writes a different one.
    bindFile(query, file, QStringLiteral("lololol"));
    if (run(query)) {
        file.setId(query.lastInsertId().toLongLong());
        query.finish();
        return true;
    }
    // Copied because the look-up and the delete below run queries of their own, which can replace
    // m_lastError before it is logged.
    const QSqlError error = m_lastError;
    if (nested) {
        syncDbLog().warn(QStringLiteral("Error inserting into hct_files nested %1 %2 %3")
                             .arg(error.text(), file.remotePath(), file.checksum()));
        return false;
    }
    // Only a stale row on the same local path is replaced; any other failure
    // (locked, full, a clash on the remote path alone) keeps what is stored.
    const bool localClash
        = sqliteCode(error) == SqliteConstraint && getFileByLocalPath(file.localPath()).isValid();
    if (!localClash) {
        syncDbLog().warn(QStringLiteral("Error inserting into hct_files %1 %2 %3")
                             .arg(error.text(), file.remotePath(), file.checksum()));
        return false;
    }
    // The delete and the second insert belong together. If the new row also clashes with another
    // row's remote path, the second insert fails, and returning without a commit keeps the old
    // row.
    Transaction repair(*this);
    if (!repair.isActive() || !deleteFileByLocalPath(file.localPath())) {
        syncDbLog().warn(QStringLiteral("Error inserting into hct_files %1 %2 %3")
                             .arg(error.text(), file.remotePath(), file.checksum()));
        return false;
    }
    // The nested insert sets the new id before the commit is known to succeed. If the commit
    // fails, that row does not exist, so the former id is put back.
    const qint64 oldId = file.id();
    if (!insertFile(file, true)) {
        syncDbLog().trace(QStringLiteral("Nested file insert fail"));
        return false;
    }
    if (!repair.commit()) {
        file.setId(oldId);
        return false;
    }
    return true;
}

// Succeeds only if exactly one row was written. SQLite counts a matched row even when its values
// stay the same, so 0 means that no row has this id.
bool HSyncDatabase::updateFile(const HSyncFile &file)
{
    QSqlQuery &query = statement(kUpdateFile);
    bindFile(query, file, QStringLiteral(""));
    query.bindValue(QStringLiteral(":hcc_newpath"), file.newPath());
    query.bindValue(QStringLiteral(":id"), file.id());
    if (!run(query)) {
        syncDbLog().error(QStringLiteral("Unable to update file by id %1").arg(m_lastError.text()));
        return false;
    }
    // Has to come before finish(), because Qt reports -1 for a query that is no longer active.
    const int changed = query.numRowsAffected();
    query.finish();
    if (changed == 1)
        return true;
    syncDbLog().trace(QStringLiteral("Updated file state '%3' %1 %2 - '%4' - '%5'")
                          .arg(fileStateName(file.state()), file.remotePath())
                          .arg(changed)
                          .arg(file.uuid().toString(), file.localPath()));
    return false;
}

// With revision 5 stored, 5 or 4 changes nothing and 6 is written. A different checksum means the
// number belongs to other content than the row describes. False can also mean that the write
// failed.
bool HSyncDatabase::recordRevision(const QString &localPath, const QString &checksum, qint32 revision)
{
    HSyncFile row = getFileByLocalPath(localPath);
    if (!row.isValid() || checksum.isEmpty() || row.checksum() != checksum || row.revision() >= revision)
        return false;
    row.setRevision(revision);
    return updateFile(row);
}

// Deleting a row that is already gone counts as success, since only -1 is a failure.
bool HSyncDatabase::deleteFile(const HSyncFile &file)
{
    if (change(kDeleteFile, { { QStringLiteral(":id"), file.id() } }) >= 0)
        return true;
    syncDbLog().error(QStringLiteral("Unable to delete file %1 ").arg(m_lastError.text()));
    return false;
}

bool HSyncDatabase::deleteFileByLocalPath(const QString &path)
{
    if (change(kDeleteFileByPath, { { QStringLiteral(":path"), path } }) >= 0)
        return true;
    syncDbLog().error(QStringLiteral("Unable to delete file %1 ").arg(m_lastError.text()));
    return false;
}

// Needs an existing row for the local path and does not create one. Only the members set below
// change; the rest of the row is written back as it was read.
bool HSyncDatabase::markFileUpdated(const SyncManagerMessage::SyncFile &file)
{
    HSyncFile row = getFileByLocalPath(file.localPath);
    if (!row.isValid()) {
        syncDbLog().error(QStringLiteral("File is invalid lol "));
        return false;
    }
    row.setState(UpdatedFileState);
    row.setChecksum(file.checksum);
    row.setLocalSize(file.size);
    row.setModified(qint64(file.modified));
    row.setCreated(qint64(file.created));
    row.setUuid(QUuid(file.uuid));
    return updateFile(row);
}

// Removes the files directly in this folder. Those of subfolders carry other folder ids, which is
// why deleteFolderTree calls this once per folder.
bool HSyncDatabase::deleteFolderFiles(const SyncFolder &folder)
{
    if (change(kDeleteFolderFiles, { { QStringLiteral(":folder"), folder.id() } }) >= 0)
        return true;
    syncDbLog().error(
        QStringLiteral("Unable delete folderfiles %1 - %2 ").arg(folder.id()).arg(m_lastError.text()));
    return false;
}

// Deletes the rows still in the uploading state. The count is optional and is written only on
// success, so after false it keeps its old value.
bool HSyncDatabase::clearUploadingEntries(int *removed)
{
    const int changed = change("DELETE FROM hct_files WHERE hcc_state = 'UploadingFileState'", {});
    if (changed < 0) {
        syncDbLog().error(
            QStringLiteral("Unable to clear uploading entries in hct_files %1 - %2").arg(m_lastError.text()));
        return false;
    }
    if (removed)
        *removed = changed;
    return true;
}

} // namespace HDao
