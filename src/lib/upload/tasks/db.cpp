/*
 * Opens an SQLite file under a named connection and runs single-value lookups on it. The name is
 * the only link between the calls: open() registers it, database() finds it again for each lookup,
 * and close() removes it.
 */
#include "tasks/db.h"

#include "databasetemplate.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

db::db(QString p, QString name)
    : path(std::move(p))
    , connection(std::move(name))
{
}

db::~db() = default;

bool db::open()
{
    QSqlDatabase database = HDao::addConnection(connection);
    if (!database.isValid()) {
        qDebug() << "db::open QSqlDatabase::addDatabase error";
        return false;
    }
    database.setDatabaseName(path);
    // Read only: the scan engine and sync own these files.
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!database.open()) {
        qDebug() << "db::open QSqlDatabase::open error";
        return false;
    }
    return true;
}

void db::close()
{
    if (!QSqlDatabase::contains(connection))
        return;
    // The false keeps Qt from opening the connection just to close it. The handle is a temporary,
    // gone before removeDatabase, which must not run while one is in use.
    QSqlDatabase::database(connection, false).close();
    QSqlDatabase::removeDatabase(connection);
}

QSqlDatabase db::database() const
{
    return QSqlDatabase::database(connection);
}

QPair<QString, QString> db::lookup(const QString &sql, const QString &kind, const QString &checksum)
{
    QSqlQuery query(database());
    query.prepare(sql);
    query.bindValue(QStringLiteral(":checksum"), checksum);
    if (!query.exec()) {
        qDebug() << "db::lookup_checksum query::error" << query.lastError().text() << connection;
        return {};
    }
    if (!query.next())
        return {};
    // The statement must select the path as its first column; kind comes back only with a hit, so
    // an empty first means none.
    return { kind, query.value(0).toString() };
}
