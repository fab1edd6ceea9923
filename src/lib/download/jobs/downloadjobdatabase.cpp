/*
 * Keeps the file records of one restore job in an SQLite table and moves them through their
 * statuses. Records are inserted in batches, read back while pending, and updated by id as their
 * restore goes on; those completed are left out of recounts and resets. Each query first asks
 * usable() for an open connection, and errors come back in the result. The database file can be
 * removed only after the database is closed.
 */
#include "jobs/downloadjobdatabase.h"

#include "jobs/jobschema.h"
#include "logger.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("DLJDB"));
    return logger;
}

Error notOpen()
{
    return Error(Error::NotOpen, QString());
}

Error failure(const QSqlQuery &query)
{
    return Error(Error::DatabaseError, query.lastError().text());
}

// The column numbers follow the SELECT in pendingFiles, so both must change together. The job id
// is not stored in the table and comes from the caller.
DownloadJobDatabase::File fileFromRow(const QSqlQuery &q, qint32 jobId)
{
    DownloadJobDatabase::File f;
    f.id = q.value(0).toInt();
    f.filename = q.value(1).toString();
    f.uri = q.value(2).toString();
    f.relativeuri = q.value(3).toString();
    f.localpath = q.value(4).toString();
    f.checksum = q.value(5).toString();
    f.status = q.value(6).toInt();
    f.bytes = q.value(7).toLongLong();
    f.modified = q.value(8).toUInt();
    f.created = q.value(9).toUInt();
    f.revision = q.value(10).toInt();
    f.attempts = q.value(11).toInt();
    f.jobid = jobId;
    return f;
}

} // namespace

// Fills db even when it returns false, so callers must check the result before they query.
bool DownloadJobDatabase::usable(QSqlDatabase *db) const
{
    *db = database();
    return is_open() && db->isValid() && db->isOpen();
}

Error DownloadJobDatabase::configure_connection()
{
    // One small write per finished file: a write-ahead log keeps each from
    // waiting for the disk and still survives the client being killed.
    QSqlQuery query(database());
    query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    // With a write-ahead log this setting syncs at checkpoints, not at each commit: a power cut
    // may lose the latest commits but does not damage the file.
    query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    return Error();
}

// Each step runs only if the one before succeeded, and the first error is returned. The column
// names are used by the statements below.
Error DownloadJobDatabase::create_tables()
{
    const QSqlDatabase db = database();
    Error err = jobschema::ensureTable(db, QStringLiteral("files"),
        QStringLiteral(
            "CREATE TABLE files (id integer primary key autoincrement, filename, uri, localpath, "
            "relativeuri, checksum, status integer, bytes integer, modified integer, created integer, "
            "revision integer, error, attempts integer )"),
        QStringLiteral("Unable to create files table : %1"));
    if (err.code() == Error::NoError)
        err = jobschema::ensureIndex(
            db, QStringLiteral("statusindex"), QStringLiteral("CREATE INDEX statusindex ON files (status)"));
    // Makes the database refuse a second row with the same uri, so a file enters the job once.
    if (err.code() == Error::NoError)
        err = jobschema::ensureIndex(db, QStringLiteral("uniqueuriindex"),
            QStringLiteral("CREATE UNIQUE INDEX uniqueuriindex ON files (uri)"));
    return err;
}

// Takes stored records out of the caller's list and leaves the rest in it. The counts cover the
// stored rows only.
DownloadJobDatabase::Rows DownloadJobDatabase::insertFiles(QList<File> &files)
{
    Rows result;
    QSqlDatabase db;
    if (!usable(&db)) {
        result.error = notOpen();
        return result;
    }
    // If no transaction can be started, each insert stands by itself and the commit below is
    // skipped.
    const bool transaction = db.transaction();
    QList<int> inserted;
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT INTO files ( filename, uri, localpath, relativeuri, checksum, status, bytes, modified, "
        "created, "
        "revision, attempts )VALUES(:filename, :uri, :localpath, :relativeuri, :checksum, :status, :bytes, "
        ":modified, :created, :revision, :attempts )"));
    for (int i = 0; i < files.size(); ++i) {
        const File &f = files.at(i);
        query.bindValue(QStringLiteral(":filename"), f.filename);
        query.bindValue(QStringLiteral(":uri"), f.uri);
        query.bindValue(QStringLiteral(":localpath"), f.localpath);
        query.bindValue(QStringLiteral(":relativeuri"), f.relativeuri);
        query.bindValue(QStringLiteral(":checksum"), f.checksum);
        query.bindValue(QStringLiteral(":status"), f.status);
        query.bindValue(QStringLiteral(":bytes"), f.bytes);
        query.bindValue(QStringLiteral(":modified"), f.modified);
        query.bindValue(QStringLiteral(":created"), f.created);
        query.bindValue(QStringLiteral(":revision"), f.revision);
        query.bindValue(QStringLiteral(":attempts"), 0);
        if (!query.exec()) {
            log().warn(QStringLiteral("Unable to insert file %1 : %2").arg(f.uri, query.lastError().text()));
            // One refused row, such as a uri already stored, does not stop the batch; it is left
            // out of inserted and so stays in the caller's list.
            continue;
        }
        inserted.append(i);
        ++result.count;
        result.bytes += f.bytes;
    }
    if (transaction && !db.commit()) {
        // Read before the rollback, which may replace the connection's last error.
        const QString text = db.lastError().text();
        db.rollback();
        log().trace(QStringLiteral("Error committing queue %1").arg(text));
        // Nothing of the batch is stored: every record stays for the next commit.
        result.error = Error(Error::DatabaseError, QString());
        result.count = 0;
        result.bytes = 0;
        return result;
    }
    // Goes from the back so the remaining indexes stay right. With 0 and 2 stored out of three,
    // removing 2 first leaves 0 valid; removing 0 first would leave no item at index 2.
    for (int i = inserted.size() - 1; i >= 0; --i)
        files.removeAt(inserted.at(i));
    return result;
}

// Reads at most max pending rows, in no promised order. It does not mark them as taken: until
// their status is changed, another call may return the same rows.
DownloadJobDatabase::Rows DownloadJobDatabase::pendingFiles(int max, qint32 jobId)
{
    Rows result;
    QSqlDatabase db;
    if (!usable(&db)) {
        result.error = notOpen();
        return result;
    }
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("SELECT id, filename, uri, relativeuri, localpath, checksum, status, bytes, modified, "
                       "created, revision, attempts FROM files WHERE status = :status LIMIT :max"));
    query.bindValue(QStringLiteral(":status"), qint32(Pending));
    query.bindValue(QStringLiteral(":max"), max);
    if (!query.exec()) {
        result.error = failure(query);
        return result;
    }
    while (query.next()) {
        result.files.append(fileFromRow(query, jobId));
        ++result.count;
        result.bytes += result.files.last().bytes;
    }
    return result;
}

// Counts every row that is not completed, whatever else its status is. The output is zeroed first,
// so it holds a plain zero after an error.
Error DownloadJobDatabase::countRemaining(Count *remaining)
{
    *remaining = Count();
    QSqlDatabase db;
    if (!usable(&db))
        return notOpen();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT count(1), sum(bytes) FROM files WHERE status != :status"));
    query.bindValue(QStringLiteral(":status"), qint32(Completed));
    if (!query.exec())
        return failure(query);
    // The sum over no rows is NULL, which toLongLong() turns into 0, so a finished job gives a
    // count of zero files and bytes.
    if (query.next())
        *remaining = Count(query.value(0).toInt(), query.value(1).toLongLong());
    log().debug(QStringLiteral("Recounted %1").arg(remaining->toLogString()));
    return Error();
}

// Runs one statement with named values; the keys must carry the colon, as in ":id". A statement
// that matches no row is no error: rows is then 0.
DownloadJobDatabase::Changed DownloadJobDatabase::update(const QString &sql, const QVariantHash &values)
{
    Changed result;
    QSqlDatabase db;
    if (!usable(&db)) {
        result.error = notOpen();
        return result;
    }
    QSqlQuery query(db);
    query.prepare(sql);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(it.key(), it.value());
    if (!query.exec()) {
        result.error = failure(query);
        result.failures = 1;
        return result;
    }
    result.rows = query.numRowsAffected();
    return result;
}

// Makes every row that is not completed pending again. The attempts and local paths stay as they
// are.
DownloadJobDatabase::Changed DownloadJobDatabase::resetStatuses()
{
    const QString sql = QStringLiteral("UPDATE files SET status = :status WHERE status != :notstatus");
    log().debug(QStringLiteral("EXECUTE %1 1 3").arg(sql));
    return update(sql,
        { { QStringLiteral(":status"), qint32(Pending) },
            { QStringLiteral(":notstatus"), qint32(Completed) } });
}

// Gives all files the same status, taken from the argument and not from the records, and each its
// own local path. Rows are found by id, so the records must come from the database.
DownloadJobDatabase::Changed DownloadJobDatabase::setStatusAndPath(const QList<File> &files, qint32 status)
{
    Changed result;
    QSqlDatabase db;
    if (!usable(&db)) {
        result.error = notOpen();
        return result;
    }
    const bool transaction = db.transaction();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE files SET status = :status, localpath = :localpath WHERE id = :id"));
    for (const File &f : files) {
        query.bindValue(QStringLiteral(":status"), status);
        query.bindValue(QStringLiteral(":localpath"), f.localpath);
        query.bindValue(QStringLiteral(":id"), f.id);
        // A failed row does not stop the others. The failures are counted, while error keeps only
        // the last of them.
        if (!query.exec()) {
            ++result.failures;
            result.error = failure(query);
            continue;
        }
        result.rows += query.numRowsAffected();
    }
    if (transaction)
        db.commit();
    return result;
}

// Leaves the local path alone, unlike setStatusAndPath.
DownloadJobDatabase::Changed DownloadJobDatabase::setStatusAndAttempts(
    qint32 fileId, qint32 attempts, qint32 status)
{
    return update(QStringLiteral("UPDATE files SET status = :status, attempts = :attempts WHERE id = :id"),
        { { QStringLiteral(":status"), status }, { QStringLiteral(":attempts"), attempts },
            { QStringLiteral(":id"), fileId } });
}

// Writes the local path too: a record with an empty one would overwrite the path already stored.
Error DownloadJobDatabase::setFileStatus(const File &file)
{
    return setStatusAndPath({ file }, file.status).error;
}

// Returns an empty string if the database is not open, the query fails, no row has this id or no
// path was stored; the caller cannot tell these apart.
QString DownloadJobDatabase::localPathOf(qint32 fileId)
{
    QSqlDatabase db;
    if (!usable(&db))
        return QString();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT localpath FROM files WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), fileId);
    if (!query.exec() || !query.next())
        return QString();
    return query.value(0).toString();
}

// Pairs the relative path with the local path, in that order. The error is cleared first, so an
// empty list without an error means that nothing is completed yet.
QList<QPair<QString, QString>> DownloadJobDatabase::completedPaths(Error *error)
{
    QList<QPair<QString, QString>> paths;
    *error = Error();
    QSqlDatabase db;
    if (!usable(&db)) {
        *error = notOpen();
        return paths;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT relativeuri, localpath FROM files WHERE status = :status"));
    query.bindValue(QStringLiteral(":status"), qint32(Completed));
    if (!query.exec()) {
        *error = failure(query);
        return paths;
    }
    while (query.next())
        paths.append({ query.value(0).toString(), query.value(1).toString() });
    return paths;
}

// Refuses while the database is open. A file that is already gone also gives CannotCreate, because
// QFile::remove() then returns false.
Error DownloadJobDatabase::removeDatabaseFile()
{
    if (is_open())
        return Error(Error::AlreadyStarted, QString());
    // A damaged row may name a folder: only a plain file is ever removed.
    if (!jobschema::removableDatabaseFile(path()) || !QFile::remove(path())) {
        log().warn(QStringLiteral("unable to remove database file %1").arg(path()));
        return Error(Error::CannotCreate, QString());
    }
    return Error();
}
