/*
 * Keeps one row per file version in an SQL table, reached through a named Qt connection that each
 * object registers for itself. open() registers the name, opens the file and creates the table and
 * indexes when the table is missing; the queries then fetch their handle from connection(). Before
 * open() and after close() that handle is invalid, so queries fail. Path and time together
 * identify a row: contains() and update() search by them and the unique index enforces them.
 */
#include "cachedatabase.h"

#include "databasetemplate.h"

#include <QAtomicInt>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace Crashreporter {

namespace {

// Qt's connection names are global to the process, and adding a name twice replaces the earlier
// connection, so the counter is shared by all instances and atomic. The first call reads 0 and
// gives "cdb", the second reads 1 and gives "cdb-1".
QString nextConnectionName()
{
    static QAtomicInt serial;
    const int n = serial.fetchAndAddRelaxed(1);
    return n == 0 ? QStringLiteral("cdb") : QStringLiteral("cdb-%1").arg(n);
}

// A column the row lacks gives an invalid QVariant, which all() converts to 0, false or an empty
// string instead of failing.
QVariant column(const QSqlRecord &row, const char *name)
{
    const int index = row.indexOf(QLatin1String(name));
    return index < 0 ? QVariant() : row.value(index);
}

} // namespace

CacheDatabase::CacheDatabase(const QString &dataFolder)
    : m_path(dataFolder + QStringLiteral("/c.db"))
    , m_connectionName(nextConnectionName())
{
}

CacheDatabase::~CacheDatabase()
{
    close();
}

// May be called again: a registered name and an open handle are reused, and the table check is
// repeated.
Error CacheDatabase::open()
{
    if (!QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase db = HDao::addConnection(m_connectionName);
        db.setDatabaseName(m_path);
    }
    // The false argument keeps Qt from opening the connection here, so a failure surfaces in the
    // explicit open() that follows and becomes an Error.
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isOpen() && !db.open())
        return Error(Error::DatabaseError, QStringLiteral("Unable to open database %1").arg(m_path));
    return ensureTable();
}

Error CacheDatabase::ensureTable()
{
    const QSqlDatabase db = connection();
    bool failed = false;
    // A false result means either no table or a failed lookup; the flag tells them apart, so a
    // lookup error does not lead on to CREATE.
    if (HDao::DatabaseTemplate::table_exists(QStringLiteral("c"), db, &failed))
        return Error();
    if (failed)
        return Error(
            Error::UnkownError, QStringLiteral("Unable to create table : %1").arg(db.lastError().text()));
    const struct
    {
        const char *sql;
        const char *failure;
    } steps[] = {
        { "CREATE TABLE c (id INTEGER PRIMARY KEY ASC AUTOINCREMENT,type integer, time integer, size "
          "integer, "
          "attempts integer, checksum string, path string, known )",
            "Unable to create table : %1" },
        { "CREATE UNIQUE INDEX unique_file_path_time on c (path,time)", "Unable to create index : %1" },
        { "CREATE INDEX file_path_idx on c (path)", "Unable to create index : %1" },
    };
    // The table comes first because both indexes refer to it. The first step that fails ends the
    // sequence with its own message.
    for (const auto &step : steps) {
        QSqlQuery query(db);
        if (!query.prepare(QLatin1String(step.sql)) || !query.exec())
            return Error(Error::UnkownError, QLatin1String(step.failure).arg(query.lastError().text()));
    }
    return Error();
}

// A failed query and an empty table both return an empty list; only err tells them apart, which is
// why success resets it. It may be null.
QList<CacheItem> CacheDatabase::all(Error *err)
{
    QList<CacheItem> items;
    QSqlQuery query(connection());
    if (!query.exec(QStringLiteral("SELECT * FROM c"))) {
        qDebug() << "qerror" << query.lastError().text();
        if (err)
            *err = Error(Error::DatabaseError, QStringLiteral("Error h %1").arg(query.lastError().text()));
        return {};
    }
    while (query.next()) {
        const QSqlRecord row = query.record();
        CacheItem item;
        item.kind = column(row, "type").toInt();
        item.path = column(row, "path").toString();
        item.time = column(row, "time").toUInt();
        item.attempts = column(row, "attempts").toInt();
        item.known = column(row, "known").toInt() != 0;
        item.size = column(row, "size").toLongLong();
        item.valid = true;
        items.append(item);
    }
    if (err)
        *err = Error();
    return items;
}

// A failed query also answers false. Reporter::recordInCache then tries an insert, which the
// unique index refuses if the row does exist.
bool CacheDatabase::contains(const CacheItem &item)
{
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT * FROM c WHERE path = :path and time = :time"));
    query.bindValue(QStringLiteral(":path"), item.path);
    query.bindValue(QStringLiteral(":time"), item.time);
    if (!query.exec()) {
        qDebug() << "Failed to contains" << query.lastError().text();
        return false;
    }
    return query.next();
}

// The checksum is left out because the reporter records a file before computing it; update()
// writes it later.
Error CacheDatabase::insert(const CacheItem &item)
{
    QSqlQuery query(connection());
    query.prepare(
        QStringLiteral("INSERT INTO c (type, time, path, known, attempts, size) values (:type, :time, "
                       ":path, :known, :attempts, :size)"));
    query.bindValue(QStringLiteral(":type"), item.kind);
    query.bindValue(QStringLiteral(":time"), item.time);
    query.bindValue(QStringLiteral(":path"), item.path);
    query.bindValue(QStringLiteral(":known"), uint(item.known ? 1 : 0));
    query.bindValue(QStringLiteral(":attempts"), item.attempts);
    query.bindValue(QStringLiteral(":size"), item.size);
    if (!query.exec()) {
        qDebug() << "add fail" << query.lastError().text();
        return Error(Error::DatabaseError, QStringLiteral("Error adding %1").arg(item.path));
    }
    return Error();
}

Error CacheDatabase::update(const CacheItem &item)
{
    QSqlQuery query(connection());
    query.prepare(
        QStringLiteral("UPDATE c SET known = :known, attempts = :attempts, checksum = :checksum WHERE "
                       "path = :path AND time = :time "));
    query.bindValue(QStringLiteral(":known"), uint(item.known ? 1 : 0));
    query.bindValue(QStringLiteral(":attempts"), item.attempts);
    query.bindValue(QStringLiteral(":checksum"), item.checksum);
    query.bindValue(QStringLiteral(":path"), item.path);
    query.bindValue(QStringLiteral(":time"), item.time);
    if (!query.exec()) {
        qDebug() << "e" << query.lastError().text();
        return Error(Error::DatabaseError, QStringLiteral("Error update %1").arg(item.path));
    }
    // An UPDATE that matches nothing still executes without error, so the row count is what
    // reveals a missing row. The unique index rules out more than one.
    if (query.numRowsAffected() != 1)
        return Error(Error::DatabaseError,
            QStringLiteral("No rows updated %1 %2 %3").arg(item.path).arg(item.time).arg(item.size));
    return Error();
}

void CacheDatabase::close()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        // The handle has a block of its own because removeDatabase() needs it gone first;
        // otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase CacheDatabase::connection() const
{
    if (!QSqlDatabase::contains(m_connectionName))
        return QSqlDatabase();
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    return db.isOpen() ? db : QSqlDatabase();
}

} // namespace Crashreporter
