/*
 * Holds the checks made before a job database's schema is extended or its file deleted. Tables and
 * indexes are looked up first and created only when missing, so the steps can run at every
 * opening.
 */
#include "jobs/jobschema.h"

#include "databasetemplate.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace jobschema {

Error ensureTable(
    const QSqlDatabase &db, const QString &table, const QString &create, const QString &failText)
{
    bool failed = false;
    // failText needs a %1 for the database's message. A failed create returns at once with that
    // text; a failed lookup is reported last, even if the create went through.
    if (!HDao::DatabaseTemplate::table_exists(table, db, &failed)) {
        QSqlQuery query(db);
        if (!query.exec(create))
            return Error(Error::UnkownError, failText.arg(query.lastError().text()));
    }
    if (failed)
        return Error(Error::UnkownError,
            QStringLiteral("Could not query database for metadata during initialization"));
    return Error();
}

Error ensureIndex(const QSqlDatabase &db, const QString &name, const QString &create)
{
    QSqlQuery count(db);
    count.prepare(QStringLiteral("SELECT count(1) FROM sqlite_master WHERE type='index' and name = :name"));
    count.bindValue(QStringLiteral(":name"), name);
    if (!count.exec() || !count.next() || count.value(0).toInt() != 0)
        return Error();
    QSqlQuery query(db);
    if (!query.exec(create))
        return Error(Error::UnkownError, QStringLiteral("Could not create index for database"));
    return Error();
}

bool removableDatabaseFile(const QString &path)
{
    const QFileInfo info(path);
    // isFile() follows links, so a link to a plain file would pass without the isSymLink() test.
    return !path.isEmpty() && info.isFile() && !info.isSymLink();
}

} // namespace jobschema
