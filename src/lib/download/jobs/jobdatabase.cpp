/*
 * Stores restore jobs as rows of the jobs table and turns rows back into records. addJob() gives a
 * record its id, and that id is the key for jobById() and removeJob(). The queries and changes
 * first check that the database is open, so open_database() has to succeed before them. A record
 * read back has 0 for reserved and maxpathlength, which have no column.
 */
#include "jobs/jobdatabase.h"

#include "jobs/jobschema.h"
#include "logger.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("DLJDB"));
    return logger;
}

// Shared by allJobs() and jobById(); the latter appends its WHERE clause, so the text has to end
// right after the table name.
const QString kSelect
    = QStringLiteral("SELECT id, status, path, uri, name, databasepath, files, bytes FROM jobs");

// By column name: the select's order differs from the table's.
JobDatabase::Job jobFromRow(const QSqlQuery &q)
{
    // The query must already stand on a row, after next() returned true. A column missing from the
    // select would give index -1 and so a 0 or an empty text, without an error.
    const QSqlRecord r = q.record();
    JobDatabase::Job job;
    job.id = q.value(r.indexOf(QStringLiteral("id"))).toInt();
    job.status = q.value(r.indexOf(QStringLiteral("status"))).toInt();
    job.path = q.value(r.indexOf(QStringLiteral("path"))).toString();
    job.uri = q.value(r.indexOf(QStringLiteral("uri"))).toString();
    job.name = q.value(r.indexOf(QStringLiteral("name"))).toString();
    job.databasepath = q.value(r.indexOf(QStringLiteral("databasepath"))).toString();
    job.total = Count(q.value(r.indexOf(QStringLiteral("files"))).toInt(),
        q.value(r.indexOf(QStringLiteral("bytes"))).toLongLong());
    return job;
}

} // namespace

// Leaves out id and status, which exist only in the stored row; whoever needs the id must carry it
// separately.
DownloadJobDescription JobDatabase::Job::description() const
{
    DownloadJobDescription d;
    d.uri = uri;
    d.name = name;
    d.path = path;
    d.databasepath = databasepath;
    d.reserved = reserved;
    d.maxpathlength = maxpathlength;
    d.total = total;
    return d;
}

// The new record keeps id 0 until addJob() fills it, and status 0.
JobDatabase::Job JobDatabase::Job::from(const DownloadJobDescription &d)
{
    Job job;
    job.uri = d.uri;
    job.name = d.name;
    job.path = d.path;
    job.databasepath = d.databasepath;
    job.reserved = d.reserved;
    job.maxpathlength = d.maxpathlength;
    job.total = d.total;
    return job;
}

JobDatabase::JobDatabase(const QString &path)
    : HDao::DatabaseTemplate(QStringLiteral("JobDatabase"), path)
{
}

// With autoincrement the number of a deleted job is not given out again, so an id still remembered
// by the worker cannot come to mean a newer job.
Error JobDatabase::create_tables()
{
    return jobschema::ensureTable(database(), QStringLiteral("jobs"),
        QStringLiteral(
            "CREATE TABLE jobs (id integer primary key autoincrement, status integer, uri, name, path, "
            "databasepath, files integer, bytes integer )"),
        QStringLiteral("Unable to create jobs table : %1"));
}

// Needs a record that can be changed, because the new row's id is written back into it. When the
// insert fails the id stays as it was.
Error JobDatabase::addJob(Job &job)
{
    QSqlDatabase db = database();
    if (!is_open() || !db.isOpen())
        return Error(Error::NotOpen, QString());
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("INSERT INTO jobs ( status, uri, name, path, databasepath, files, bytes )VALUES("
                       ":status, :uri, :name, :path, :databasepath, :files, :bytes )"));
    query.bindValue(QStringLiteral(":status"), job.status);
    query.bindValue(QStringLiteral(":uri"), job.uri);
    query.bindValue(QStringLiteral(":name"), job.name);
    query.bindValue(QStringLiteral(":path"), job.path);
    query.bindValue(QStringLiteral(":databasepath"), job.databasepath);
    query.bindValue(QStringLiteral(":files"), job.total.count);
    query.bindValue(QStringLiteral(":bytes"), job.total.bytes);
    if (!query.exec()) {
        const QString text = query.lastError().text();
        log().warn(QStringLiteral("Unable to insert job %1").arg(text));
        return Error(Error::DatabaseError, QStringLiteral("unable to insert into jobs %1").arg(text));
    }
    // Becomes 0 if the driver reports no id; the worker takes anything below 1 as invalid.
    job.id = query.lastInsertId().toInt();
    return Error();
}

JobDatabase::Jobs JobDatabase::allJobs()
{
    Jobs result;
    QSqlDatabase db = database();
    if (!is_open() || !db.isOpen()) {
        result.error = Error(Error::NotOpen, QString());
        return result;
    }
    QSqlQuery query(db);
    if (!query.exec(kSelect)) {
        log().trace(QStringLiteral("Error querying %1").arg(query.lastError().text()));
        return result;
    }
    // next() moves onto the first row before anything is read, so an empty table adds no jobs.
    while (query.next())
        result.jobs.append(jobFromRow(query));
    return result;
}

// A closed database, a failed query and a missing row all give the same empty record. Stored ids
// start at 1, so callers test for an id below 1.
JobDatabase::Job JobDatabase::jobById(qint32 id)
{
    QSqlDatabase db = database();
    if (!is_open() || !db.isOpen())
        return Job();
    QSqlQuery query(db);
    query.prepare(kSelect + QStringLiteral(" WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec() || !query.next())
        return Job();
    return jobFromRow(query);
}

// An id without a row is no error: the statement runs and deletes nothing.
Error JobDatabase::removeJob(qint32 id)
{
    QSqlDatabase db = database();
    if (!is_open() || !db.isOpen())
        return Error(Error::NotOpen, QString());
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM jobs WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        const QString text = query.lastError().text();
        log().warn(QStringLiteral("Error deleting from jobs %1").arg(text));
        return Error(Error::DatabaseError, text);
    }
    return Error();
}
