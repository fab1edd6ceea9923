/*
 * Checks for each table, column and index and adds what is missing, so a new file and an old one
 * take the same path. HSyncDatabase::migrate() runs the steps in a fixed order through Step, which
 * holds the connection and turns a failed statement into either a logged warning or an Error that
 * ends the migration. Tables come before the columns and indexes that name them, and the version
 * number is written last, after the data change that depends on it.
 */
#include "db/hsyncdatabase.h"
#include "db/hsyncdatabaselog.h"

#include <QSqlError>

// The schema: the tables of a new file, and the steps that bring a file of
// any older client to it. Runs inside the open's schema transaction.
namespace HDao {

namespace {

// Offers two outcomes for a failed statement: tolerate() logs a warning and goes on, while fail()
// logs and builds the Error that migrate() returns. run() leaves the choice to its caller.
struct Step
{
    // A QSqlDatabase copy is a handle to the same connection, so these statements take part in the
    // transaction already open on it.
    QSqlDatabase db;

    // A statement whose failure is logged with the driver's text.
    QSqlError run(const QString &sql) const
    {
        // The query ends with this call, so no active statement stays behind to lock a table that
        // a later step drops.
        QSqlQuery query(db);
        // A default QSqlError is not valid, so for callers isValid() means failure.
        if (query.exec(sql))
            return QSqlError();
        return query.lastError();
    }
    // A statement that may fail without stopping the migration.
    void tolerate(const QString &sql, const QString &message) const
    {
        const QSqlError error = run(sql);
        if (error.isValid())
            syncDbLog().warn(message.arg(error.text()));
    }
    Error fail(const QString &message) const
    {
        syncDbLog().error(message);
        return Error(Error::DatabaseError, message);
    }
    // Creates the table when it is missing; true in *created when it did.
    Error ensureTable(const QString &table, const QString &create, bool *created = nullptr) const
    {
        // Kept apart from exists, so that a lookup that failed is not taken for a missing table.
        bool failed = false;
        const bool exists = DatabaseTemplate::table_exists(table, db, &failed);
        if (failed)
            return fail(QStringLiteral("Error checking if table %1 exists").arg(table));
        // Set before the CREATE runs, so the flag counts only once the returned Error is NoError;
        // migrate() checks that first.
        if (created)
            *created = !exists;
        if (exists)
            return Error();
        const QSqlError error = run(create);
        if (error.isValid())
            return fail(QStringLiteral("Unable to create table %1 table:  %2").arg(table, error.text()));
        return Error();
    }
};

} // namespace

// Stops at the first Error from a table, the hct_unique_event index, a required column or the
// version number; other failures are logged and passed over. Running it again on a finished file
// is harmless to the layout, since the steps look first or use IF EXISTS and IF NOT EXISTS.
Error HSyncDatabase::migrate()
{
    const Step step { database() };
    Error result = step.ensureTable(QStringLiteral("hct_folders"),
        QStringLiteral("CREATE TABLE hct_folders (hcc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, hcc_stateid, "
                       "hcc_remotepath, hcc_localpath, hcc_basepath, hcc_relativepath )"));
    if (result.code() != Error::NoError)
        return result;
    result = step.ensureTable(QStringLiteral("hct_files"),
        QStringLiteral(
            "CREATE TABLE hct_files (hcc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, hcc_remotepath, "
            "hcc_remotesize INTEGER, hcc_localpath, hcc_localsize INTEGER, hcc_relativepath, "
            "hcc_created INTEGER, hcc_modified INTEGER, hcc_updated INTEGER, hcc_status, "
            "hcc_checksum, hcc_state, hcc_uuid, hcc_revision )"));
    if (result.code() != Error::NoError)
        return result;
    // Not unique, since files with the same content share a checksum; without it lookups by
    // checksum still work, but read the whole table.
    if (!table_has_index(QStringLiteral("hct_files"), QStringLiteral("hct_files_checksum"), step.db))
        step.tolerate(
            QStringLiteral("CREATE INDEX IF NOT EXISTS hct_files_checksum on hct_files (hcc_checksum)"),
            QStringLiteral("Unable to create checksum index: %1"));

    bool newBlocks = false;
    result = step.ensureTable(QStringLiteral("hct_blockingevents"),
        QStringLiteral("CREATE TABLE hct_blockingevents (hcc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, "
                       "hcc_type, hcc_path, hcc_attempts, hcc_lastattempt, hcc_odata )"),
        &newBlocks);
    if (result.code() != Error::NoError)
        return result;
    // Only a table made just now gets this index, and here a failure is fatal. It allows one row
    // per type and path, so insertBlock() returns false for a second block with the same pair.
    if (newBlocks
        && step.run(QStringLiteral(
                        "CREATE UNIQUE INDEX hct_unique_event ON hct_blockingevents (hcc_type,hcc_path)"))
               .isValid())
        return step.fail(QStringLiteral("Unable to create index hct_unique_event on hct_blockingevents"));

    for (const char *index : { "hct_rhash_index", "hct_lhash_index", "hct_queue_index" })
        step.tolerate(QStringLiteral("DROP INDEX IF EXISTS ") + QLatin1String(index),
            QStringLiteral("Unable to drop old index: %1"));
    // Creation fails if rows already share a path, and the migration then goes on without the
    // constraint. SQLite treats NULLs as distinct, so several rows may have no path.
    step.tolerate(
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS hct_lpath_idx ON hct_files (hcc_localpath)"),
        QStringLiteral("Unable to create localpath file idx: %1"));
    step.tolerate(
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS hct_rpath_idx ON hct_files (hcc_remotepath)"),
        QStringLiteral("Unable to create remotepath file idx: %1"));
    for (const char *index : { "hct_folder_localpathhash", "hct_folder_remotepathhash" })
        step.tolerate(QStringLiteral("DROP INDEX IF EXISTS ") + QLatin1String(index),
            QStringLiteral("Unable to drop old index: %1"));
    step.tolerate(
        QStringLiteral(
            "CREATE UNIQUE INDEX IF NOT EXISTS hct_lpath_idx_folders ON hct_folders (hcc_localpath)"),
        QStringLiteral("Unable to create localpath folder idx: %1"));
    step.tolerate(
        QStringLiteral(
            "CREATE UNIQUE INDEX IF NOT EXISTS hct_rpath_idx_folders ON hct_folders (hcc_remotepath)"),
        QStringLiteral("Unable to create remotepath folder idx: %1"));
    for (const char *table : { "hct_states", "hct_localevent", "hct_syncqueues" })
        step.tolerate(QStringLiteral("DROP TABLE IF EXISTS ") + QLatin1String(table),
            QStringLiteral("Unable to drop deprecated table: %1"));

    // The CREATE statements above leave these columns out, so a new file gets them here too.
    // Required ones end the migration when they can't be added; the hcc_newpath columns are only
    // logged.
    static const struct
    {
        const char *table;
        const char *column;
        bool required;
    } columns[] = {
        { "hct_files", "hcc_folderid", true },
        { "hct_folders", "hcc_state", true },
        { "hct_folders", "hcc_parent", true },
        { "hct_folders", "hcc_newpath", false },
        { "hct_files", "hcc_newpath", false },
    };
    // This loop must stay ahead of the parent and folder indexes below, which name hcc_parent and
    // hcc_folderid.
    for (const auto &column : columns) {
        if (!ensure_column(QLatin1String(column.table), QLatin1String(column.column), step.db).isValid())
            continue;
        const QString message = QStringLiteral("Unable to add column %1 to table %2")
                                    .arg(QLatin1String(column.column), QLatin1String(column.table));
        if (column.required)
            return step.fail(message);
        syncDbLog().error(message);
    }

    bool newShares = false;
    result = step.ensureTable(QStringLiteral("hct_shares"),
        QStringLiteral("CREATE TABLE hct_shares (hcc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, hcc_shareid, "
                       "hcc_localpath, hcc_remotepath, hcc_owner, hcc_members )"),
        &newShares);
    if (result.code() != Error::NoError)
        return result;
    // insertShare() relies on this index to notice a shareid that is already stored; unlike
    // hct_unique_event, a failure here does not stop the migration.
    if (newShares) {
        const QSqlError error
            = step.run(QStringLiteral("CREATE UNIQUE INDEX hct_unique_shares ON hct_shares (hcc_shareid)"));
        if (error.isValid())
            syncDbLog().error(
                QStringLiteral("Unable to create index hct_unique_shares on table hct_shares %1")
                    .arg(error.text()));
    }

    // Version 1: the walks of a folder's files and subfolders (renames, the
    // folder cache) look rows up by parent instead of reading the table.
    step.tolerate(
        QStringLiteral("CREATE INDEX IF NOT EXISTS hct_folders_parent_idx ON hct_folders (hcc_parent)"),
        QStringLiteral("Unable to create folder parent idx: %1"));
    step.tolerate(
        QStringLiteral("CREATE INDEX IF NOT EXISTS hct_files_folder_idx ON hct_files (hcc_folderid)"),
        QStringLiteral("Unable to create file folder idx: %1"));
    // Version 2: a row's revision is the service's number or 0. An older
    // client wrote 11 after every upload, which is neither.
    if (user_version(step.db) < 2)
        step.tolerate(QStringLiteral("UPDATE hct_files SET hcc_revision = 0 WHERE hcc_revision = 11"),
            QStringLiteral("Unable to clear upload revisions: %1"));
    // The number only goes up: a file already at SchemaVersion or above keeps its own. A file at
    // version 1 first passes the test against 2 above, has its revisions cleared, and is then
    // stamped here.
    if (user_version(step.db) < SchemaVersion)
        return set_user_version(step.db, SchemaVersion);
    return Error();
}

} // namespace HDao
