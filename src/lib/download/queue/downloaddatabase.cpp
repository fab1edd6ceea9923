/*
 * Keeps the download requests in an SQLite table and moves a row from Queued to Taken to deleted.
 * addRequests inserts rows and sorts out those it refuses, and takeQueued reads rows still Queued.
 * The caller then hands the records to queueStateUpdate and, once they are answered, their ids to
 * queueDelete. Those two only collect: the table changes with the matching flush call, which
 * writes the batch in one transaction. m_queuedCount lets the reads skip the database when nothing
 * is queued.
 */
#include "queue/downloaddatabase.h"

#include "databasetemplate.h"
#include "logger.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("DLDB"));
    return logger;
}

const QString kConnection = QStringLiteral("downloaddb");

// recordFromRow reads these columns by number, so the two must change together: revision, for
// instance, is 6 and modified is 7. The closing space lets a WHERE clause be appended as it is.
const char *const kColumns
    = "SELECT id, callerid, localpath, remotepath, checksum, created, revision, modified, "
      "size, queue, attempts, flags FROM requests ";

DownloadRecordPtr recordFromRow(const QSqlQuery &query)
{
    auto record = std::make_shared<DownloadRecord>();
    record->id = query.value(0).toInt();
    record->callerid = query.value(1).toInt();
    record->localpath = query.value(2).toString();
    record->remotepath = query.value(3).toString();
    record->checksum = query.value(4).toString();
    record->created = query.value(5).toUInt();
    record->revision = query.value(6).toInt();
    record->modified = query.value(7).toUInt();
    record->size = query.value(8).toLongLong();
    record->queue = query.value(9).toInt();
    record->attempts = query.value(10).toInt();
    record->flags = query.value(11).toInt();
    // The state is not read from the row, which is still Queued when it is found. The record
    // already carries the state to be written next, so the worker can pass it straight to
    // queueStateUpdate.
    record->state = DownloadDatabase::Taken;
    return record;
}

// Prepares, binds by name and runs one statement. Binding by name is what allows the values to
// come in a hash, which keeps no order. On false the reason is in the query's lastError.
bool bindAndRun(QSqlQuery &query, const QString &sql, const QVariantHash &values)
{
    if (!query.prepare(sql))
        return false;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(it.key(), it.value());
    return query.exec();
}

} // namespace

DownloadDatabase::DownloadDatabase(const QString &folder)
    : m_path(folder + QStringLiteral("/dl.db"))
{
}

DownloadDatabase::~DownloadDatabase()
{
    close();
}

// Looks the handle up by name each time, since a copy held as a member would keep the connection
// in use when close() removes it. The argument false stops Qt from opening it unasked; the
// explicit open() then makes one attempt, and callers check the outcome with usable().
QSqlDatabase DownloadDatabase::connection() const
{
    if (!m_opened || !QSqlDatabase::contains(kConnection))
        return QSqlDatabase();
    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    if (!db.isOpen())
        db.open();
    return db;
}

bool DownloadDatabase::usable(const QSqlDatabase &db) const
{
    return db.isValid() && db.isOpen();
}

Error DownloadDatabase::open()
{
    if (m_opened)
        return Error(Error::AlreadyStarted, QString());
    // Set before the steps that can fail, because initialise() gets its handle from connection(),
    // which returns an invalid one while this is false. It also lets close() remove a connection
    // that was added but could not be opened.
    m_opened = true;

    const QString folder = m_path.left(m_path.lastIndexOf(QLatin1Char('/')));
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return Error(Error::DoesNotExist, QStringLiteral("The database folder did not exist"));

    QSqlDatabase db = HDao::addConnection(kConnection);
    if (!db.isValid())
        return Error(Error::InvalidState, QStringLiteral("Invalid database"));
    if (!db.driver()->hasFeature(QSqlDriver::Transactions))
        return Error(Error::InvalidState, QStringLiteral("Database driver does not support transactions"));
    db.setDatabaseName(m_path);
    if (!db.open()) {
        return Error(Error::InvalidState,
            QStringLiteral("Unable to open database %1 - %2").arg(db.databaseName(), db.lastError().text()));
    }
    // The queue is emptied at every open: nothing in it must survive a power
    // cut, so no write waits for the disk.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = OFF"));
    QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode = MEMORY"));
    // Table, indexes and the clearing form one transaction, so a failure halfway is rolled back as
    // a whole. If none can be started, the same steps run with each statement committed by itself.
    if (!db.transaction())
        return initialise();
    const Error error = initialise();
    if (error.code() == Error::NoError) {
        db.commit();
        return error;
    }
    db.rollback();
    close();
    return error;
}

void DownloadDatabase::close()
{
    if (!m_opened)
        return;
    m_opened = false;
    if (!QSqlDatabase::contains(kConnection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(kConnection, false);
        db.close();
    }
    // Qt wants no handle to the connection alive at this point, which is why the one above lives
    // in a block of its own.
    QSqlDatabase::removeDatabase(kConnection);
}

Error DownloadDatabase::initialise()
{
    const QSqlDatabase db = connection();
    QSqlQuery query(db);
    bool failed = false;
    if (!HDao::DatabaseTemplate::table_exists(QStringLiteral("requests"), db, &failed)) {
        // With autoincrement SQLite does not give the id of a deleted row to a new one, so an old
        // id can never name a newer request.
        if (!query.exec(QStringLiteral(
                "CREATE TABLE requests (id integer primary key autoincrement, callerid integer, localpath, "
                "remotepath, created integer, modified integer, revision integer, size integer, checksum "
                "varchar(32), queue integer, state integer, attempts integer, flags integer )"))) {
            return Error(Error::UnkownError,
                QStringLiteral("Unable to create requests table : %1").arg(query.lastError().text()));
        }
    }
    if (failed)
        return Error(Error::UnkownError,
            QStringLiteral("Could not query database for metadata during initialization"));

    // stateindex serves the search for Queued rows, localpathindex the duplicate check that
    // addRequests makes for each record.
    const QList<QPair<QString, QString>> indexes = {
        { QStringLiteral("stateindex"), QStringLiteral("CREATE INDEX stateindex ON requests (state)") },
        { QStringLiteral("localpathindex"),
            QStringLiteral("CREATE INDEX localpathindex ON requests (localpath)") },
    };
    for (const auto &index : indexes) {
        QSqlQuery count(db);
        // An index whose presence cannot be looked up is passed over, as the queries give the same
        // rows without it. One known to be absent that cannot be created makes the opening fail.
        if (!bindAndRun(count,
                QStringLiteral("SELECT count(1) FROM sqlite_master WHERE type='index' and name = :name"),
                { { QStringLiteral(":name"), index.first } })
            || !count.next())
            continue;
        if (count.value(0).toInt() == 0 && !query.exec(index.second))
            return Error(Error::UnkownError, QStringLiteral("Could not create index for database"));
    }

    if (!query.exec(QStringLiteral("DELETE FROM requests"))) {
        return Error(Error::UnkownError,
            QStringLiteral("Unable to clear previous requests on startup %1").arg(query.lastError().text()));
    }
    // Has to match the table just emptied: a count left from before would send takeQueued to the
    // database for nothing.
    m_queuedCount = 0;
    log().trace(QStringLiteral("Initialized %1").arg(m_path));
    return Error();
}

DownloadDatabase::AddResult DownloadDatabase::addRequests(QList<DownloadRecordPtr> &records)
{
    AddResult result;
    QSqlDatabase db = connection();
    if (!usable(db)) {
        log().warn(QStringLiteral("Unable to add record %1").arg(db.lastError().text()));
        result.error = Error(Error::InvalidState, QStringLiteral("Invalid database connection"));
        return result;
    }
    // One transaction for the whole list spares a commit per row. If it cannot be started, each
    // insert commits by itself and nothing is left to commit at the end.
    const bool began = !records.isEmpty() && db.transaction();
    while (!records.isEmpty()) {
        const DownloadRecordPtr record = records.takeFirst();
        QSqlQuery exists(db);
        int count = 0;
        // The check also sees rows inserted earlier in this loop. For the local paths a, b and a,
        // the first two are stored, the third is refused and total.count ends at 2. Taken rows
        // count too, so a path stays blocked until its row is deleted.
        if (bindAndRun(exists, QStringLiteral("SELECT count(1) from requests WHERE localpath = :path"),
                { { QStringLiteral(":path"), record->localpath } })
            && exists.next()) {
            count = exists.value(0).toInt();
        } else {
            // count is still 0 here, so the insert is tried all the same.
            log().warn(QStringLiteral("Unable to query for exists %1").arg(exists.lastError().text()));
        }
        if (count != 0) {
            log().warn(QStringLiteral("Duplicate request ignored for %1").arg(record->localpath));
            result.refused.append(record);
            continue;
        }
        QSqlQuery insert(db);
        const bool stored = bindAndRun(insert,
            QStringLiteral(
                "INSERT INTO requests (callerid, localpath, remotepath, checksum, created, modified, "
                "revision, size, queue, attempts, flags, state) VALUES (:callerid, :localpath, "
                ":remotepath, :checksum, :created, :modified, :revision, :size, :queue, :attempts, "
                ":flags, :state)"),
            {
                { QStringLiteral(":callerid"), record->callerid },
                { QStringLiteral(":localpath"), record->localpath },
                { QStringLiteral(":remotepath"), record->remotepath },
                { QStringLiteral(":checksum"), record->checksum },
                { QStringLiteral(":created"), record->created },
                { QStringLiteral(":modified"), record->modified },
                { QStringLiteral(":revision"), record->revision },
                { QStringLiteral(":size"), record->size },
                { QStringLiteral(":queue"), record->queue },
                { QStringLiteral(":attempts"), record->attempts },
                { QStringLiteral(":flags"), record->flags },
                { QStringLiteral(":state"), int(Queued) },
            });
        if (!stored) {
            // Not in the table, so never downloaded: hand it back to be answered.
            log().warn(QStringLiteral("Unable to persist queue %1").arg(insert.lastError().text()));
            result.refused.append(record);
            continue;
        }
        record->id = insert.lastInsertId().toInt();
        record->state = Queued;
        // Only stored rows are tallied. Two records of 100 and 50 bytes for queue 7 and one of 10
        // bytes for queue -1 give 2/150, 1/10 and a total of 3/160.
        Count &perQueue = result.perQueue[record->queue];
        perQueue.count += 1;
        perQueue.bytes += record->size;
        result.total.count += 1;
        result.total.bytes += record->size;
        ++m_queuedCount;
    }
    if (began && !db.commit())
        log().warn(QStringLiteral("Unable to commit add %1").arg(db.lastError().text()));
    return result;
}

DownloadDatabase::RecordsResult DownloadDatabase::select(const QString &sql, const QVariantHash &values)
{
    RecordsResult result;
    const QSqlDatabase db = connection();
    if (!usable(db)) {
        log().warn(QStringLiteral("Unable to add record %1").arg(db.lastError().text()));
        result.error = Error(Error::InvalidState, QStringLiteral("Invalid database connection"));
        return result;
    }
    QSqlQuery query(db);
    if (!bindAndRun(query, sql, values)) {
        result.error
            = Error(Error::InvalidState, QStringLiteral("Unable to query %1").arg(query.lastError().text()));
        return result;
    }
    while (query.next())
        result.records.append(recordFromRow(query));
    return result;
}

// Only reads: the rows stay Queued until their new state has been queued and flushed, and a call
// before that would return them again. space is the upper limit on the rows returned, which come
// in no promised order.
DownloadDatabase::RecordsResult DownloadDatabase::takeQueued(int space)
{
    if (m_queuedCount == 0)
        return RecordsResult();
    RecordsResult result
        = select(QLatin1String(kColumns) + QStringLiteral("WHERE state = :state LIMIT :space"),
            { { QStringLiteral(":state"), int(Queued) }, { QStringLiteral(":space"), space } });
    // Deletes do not lower m_queuedCount, so it can be too high. If 5 rows are stored and then
    // deleted unread, it still says 5; the next read finds nothing and sets it to 0 here.
    if (result.error.code() == Error::NoError && result.records.isEmpty())
        m_queuedCount = 0;
    return result;
}

// Leaves out the Taken rows of the queue, because the worker holds those in memory and ends them
// from its own lists.
DownloadDatabase::RecordsResult DownloadDatabase::queuedOfQueue(qint32 queue)
{
    if (m_queuedCount == 0)
        return RecordsResult();
    return select(QLatin1String(kColumns) + QStringLiteral("WHERE state = :state AND queue = :queue"),
        { { QStringLiteral(":state"), int(Queued) }, { QStringLiteral(":queue"), queue } });
}

void DownloadDatabase::queueStateUpdate(const DownloadRecordPtr &record)
{
    m_pendingUpdates.append(record);
}

void DownloadDatabase::flushStateUpdates()
{
    QSqlDatabase db = connection();
    // With an unusable connection the list is kept, and a later flush takes it up again.
    if (m_pendingUpdates.isEmpty() || !usable(db))
        return;
    db.transaction();
    while (!m_pendingUpdates.isEmpty()) {
        // The record leaves the list before its update runs, so a failed update is logged and not
        // tried again, while the others still go through.
        const DownloadRecordPtr record = m_pendingUpdates.takeFirst();
        QSqlQuery update(db);
        if (!bindAndRun(update, QStringLiteral("UPDATE requests SET state=:state WHERE id=:id"),
                { { QStringLiteral(":state"), record->state }, { QStringLiteral(":id"), record->id } })) {
            log().warn(QStringLiteral("Unable to update %1").arg(update.lastError().text()));
        }
        if (update.numRowsAffected() != 1)
            qDebug() << "No request affected by update of id" << record->id << "to state" << record->state;
        // Only a row leaving the Queued state lowers the count, and the guard keeps it from going
        // below 0.
        if (record->state != Queued && m_queuedCount > 0)
            --m_queuedCount;
    }
    if (!db.commit())
        log().warn(QStringLiteral("Unable to commit update %1").arg(db.lastError().text()));
}

void DownloadDatabase::queueDelete(qint32 id)
{
    m_pendingDeletes.append(id);
}

// An id whose row is already gone does no harm, as the statement then matches nothing. This
// happens on a stop, where deleteRequest removes a waiting row before the same id is queued here.
void DownloadDatabase::flushDeletes()
{
    QSqlDatabase db = connection();
    if (m_pendingDeletes.isEmpty() || !usable(db))
        return;
    db.transaction();
    while (!m_pendingDeletes.isEmpty()) {
        QSqlQuery remove(db);
        if (!bindAndRun(remove, QStringLiteral("DELETE FROM requests WHERE id=:id"),
                { { QStringLiteral(":id"), m_pendingDeletes.takeFirst() } })) {
            log().warn(QStringLiteral("Unable to delete %1").arg(remove.lastError().text()));
        }
    }
    if (!db.commit())
        log().warn(QStringLiteral("Unable to commit delete %1").arg(db.lastError().text()));
}

Error DownloadDatabase::deleteWhere(const QString &sql, const QVariantHash &values, bool expectOne)
{
    const QSqlDatabase db = connection();
    if (!usable(db))
        return Error(Error::InvalidState, QStringLiteral("Invalid database"));
    QSqlQuery query(db);
    if (!bindAndRun(query, sql, values))
        return Error(
            Error::InvalidState, QStringLiteral("Unable to delete %1").arg(query.lastError().text()));
    // An unexpected number of rows is only logged. The caller still gets no error, since the
    // statement itself ran.
    if (expectOne && query.numRowsAffected() != 1) {
        log().warn(QStringLiteral("Invalid number of rows removed. expected: 1 actual: %1")
                       .arg(query.numRowsAffected()));
    }
    return Error();
}

// Called with Taken, it clears the rows still Queued and spares those of running downloads, which
// are deleted when they are answered. The number of rows hit is not known beforehand, so none is
// expected.
Error DownloadDatabase::deleteAllExcept(qint32 state)
{
    return deleteWhere(QStringLiteral("DELETE FROM requests WHERE state != :state"),
        { { QStringLiteral(":state"), state } }, false);
}

Error DownloadDatabase::deleteRequest(qint32 id)
{
    return deleteWhere(
        QStringLiteral("DELETE FROM requests WHERE id = :id"), { { QStringLiteral(":id"), id } }, true);
}
