/*
 * Opens, prepares and closes a named SQLite connection, and offers static helpers for schema
 * checks and statements. open_database claims the connection name in a process-wide set, opens and
 * probes the file, marks the template open, then runs configure_connection and create_tables. Once
 * the name is claimed, a failure closes the connection and gives the name back. The template
 * stores the name, not a handle: database() and close() look the connection up by that name. The
 * static helpers work on the connection or query they are given and use no template state.
 */
#include "databasetemplate.h"

#include <QDebug>
#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <mutex>

namespace HDao {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");

void setFlag(bool *flag, bool value)
{
    if (flag)
        *flag = value;
}

// Connection names held open by templates of this process. Qt would silently
// replace an existing connection of the same name, cutting off its owner.
struct OpenNames
{
    QMutex mutex;
    QSet<QString> names;
};

OpenNames &openNames()
{
    // Built on first use; the language makes that initialisation safe between threads.
    static OpenNames names;
    return names;
}

bool claimName(const QString &name)
{
    OpenNames &open = openNames();
    QMutexLocker lock(&open.mutex);
    // The check and the insert share one lock, so of two threads claiming the same name just one
    // gets true.
    if (open.names.contains(name))
        return false;
    open.names.insert(name);
    return true;
}

void releaseName(const QString &name)
{
    OpenNames &open = openNames();
    QMutexLocker lock(&open.mutex);
    open.names.remove(name);
}

// A column name with an optional type and constraints; quoted literals may
// hold anything but a quote.
bool isColumnDefinition(const QString &text)
{
    // Accepts "size INTEGER DEFAULT 0" and "state TEXT DEFAULT 'a;b'". A semicolon outside quotes
    // fails the match, so the text cannot end the statement it is pasted into.
    static const QRegularExpression definition(
        QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_]*(?:\s(?:[A-Za-z0-9_(),.+\-\s]|'[^']*')*)?$)"));
    return definition.match(text).hasMatch();
}

QSqlError invalidName(const QString &what)
{
    return QSqlError(
        QStringLiteral("Not a plain identifier: %1").arg(what), QString(), QSqlError::StatementError);
}

} // namespace

QSqlDatabase addConnection(const QString &connectionName, const QString &driver)
{
    // call_once also holds back threads that arrive during the first call, so addDatabase runs
    // only after the driver registry is set up.
    static std::once_flag registry;
    std::call_once(registry, [] { QSqlDatabase::drivers(); });
    return QSqlDatabase::addDatabase(driver, connectionName);
}

DatabaseTemplate::DatabaseTemplate() = default;

DatabaseTemplate::DatabaseTemplate(const QString &connectionName, const QString &path)
    : m_path(path)
    , m_connectionName(connectionName)
{
}

DatabaseTemplate::~DatabaseTemplate()
{
    // Nothing that close calls is virtual, so it still works here, after the derived part is gone.
    close(false);
}

void DatabaseTemplate::set_database(const QString &connectionName, const QString &path)
{
    // Call this while closed: database() and close() find the connection by this name, and the
    // claimed name is released by it too.
    m_connectionName = connectionName;
    m_path = path;
}

Error DatabaseTemplate::open_database()
{
    // Everything before the last slash: "/data/db/main.sqlite" gives "/data/db", and a bare file
    // name gives an empty folder, which QDir takes as the current directory. A folder that cannot
    // be made is only logged; the open below reports the failure.
    const QString folder = m_path.section(QLatin1Char('/'), 0, -2);
    if (!QDir(folder).exists() && !QDir(folder).mkpath(QStringLiteral(".")))
        qWarning().noquote() << "Unable to create dir" << folder;

    if (m_path.isEmpty())
        return Error(Error::InvalidState, QStringLiteral("Cannot create database from null"));
    if (m_open)
        return Error(Error::AlreadyStarted, QString());
    // From here on each failure has to give the name back, through release_connection or close.
    // The returns above hold nothing yet.
    if (!claimName(m_connectionName))
        return Error(Error::InvalidState,
            QStringLiteral("Database connection %1 is already in use").arg(m_connectionName));

    // The lambda lets each step return early, and its end destroys the db and probe handles before
    // release_connection removes the connection, which Qt expects to be unused by then.
    Error failure = [this] {
        // A connection kept by an earlier close is replaced.
        if (QSqlDatabase::contains(m_connectionName))
            QSqlDatabase::removeDatabase(m_connectionName);
        QSqlDatabase db = addConnection(m_connectionName, kDriver);
        if (!db.isValid())
            return Error(Error::InvalidState, QStringLiteral("Invalid database"));
        if (!db.driver()->hasFeature(QSqlDriver::Transactions))
            return Error(
                Error::InvalidState, QStringLiteral("Database driver does not support transactions"));
        db.setDatabaseName(m_path);
        // Connect options count only when set before open. A negative timeout becomes 0, which
        // means not waiting for a lock at all.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(qMax(0, m_busyTimeoutMs)));
        if (!db.open())
            return Error(Error::InvalidState,
                QStringLiteral("Unable to open database %1 - %2")
                    .arg(db.databaseName(), db.lastError().text()));
        // SQLite reads nothing on open: read the schema now, so that a file that is
        // not a database, is damaged or is locked is refused before anything writes.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            return Error(Error::InvalidState,
                QStringLiteral("Unable to read database %1 - %2").arg(m_path, probe.lastError().text()));
        return Error();
    }();
    if (failure.code() != Error::NoError) {
        // m_open is still false, so close() would return without doing anything.
        release_connection(false);
        return failure;
    }

    // Set before the two hooks run: while it is false, database() returns an invalid connection
    // and close() does nothing.
    m_open = true;
    failure = configure_connection();
    if (failure.code() != Error::NoError) {
        close(false);
        return failure;
    }
    // When no transaction can begin, the schema step still runs, and a failure closes the
    // connection without a rollback.
    if (!database().transaction()) {
        const Error result = create_tables();
        if (result.code() != Error::NoError)
            close(false);
        return result;
    }

    Error result = create_tables();
    if (result.code() == Error::NoError) {
        // The handle lives in this block so that it is gone before close() removes the connection.
        QSqlDatabase db = database();
        if (db.commit())
            return result;
        // A failure of the open sequence itself, not of the schema step.
        result = Error(Error::InvalidState, database_error(db.lastError()).message());
    }
    // Reached after a failed create_tables and after a failed commit. It must come before close(),
    // after which database() no longer returns the connection.
    database().rollback();
    close(false);
    return result;
}

void DatabaseTemplate::close(bool keepConnection)
{
    // Makes a second call harmless: the destructor may follow an explicit close without releasing
    // a name that another template has claimed since.
    if (!m_open)
        return;
    m_open = false;
    release_connection(keepConnection);
}

void DatabaseTemplate::release_connection(bool keepConnection)
{
    if (QSqlDatabase::contains(m_connectionName)) {
        {
            // The false argument keeps Qt from opening the connection just to close it. The inner
            // block ends the handle's life before removeDatabase, which warns about connections
            // still in use.
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            if (db.isOpen())
                db.close();
        }
        if (!keepConnection)
            QSqlDatabase::removeDatabase(m_connectionName);
    }
    // Released last, so that no other template can claim the name while its connection is being
    // taken down. A kept connection gives up its name too; the next open_database under that name
    // replaces it.
    releaseName(m_connectionName);
}

QSqlDatabase DatabaseTemplate::database() const
{
    // The true argument lets Qt open the connection again if it was closed behind the template's
    // back.
    return m_open ? QSqlDatabase::database(m_connectionName, true) : QSqlDatabase();
}

bool DatabaseTemplate::table_exists(const QString &table, const QSqlDatabase &database, bool *failed)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT name FROM sqlite_master where type = :type and name = :name"));
    // sqlite_master lists views and indexes as well; the type keeps a view of that name from
    // counting as a table.
    query.bindValue(QStringLiteral(":type"), QStringLiteral("table"));
    query.bindValue(QStringLiteral(":name"), table);
    const bool ok = query.exec();
    setFlag(failed, !ok);
    // False means either no such table or a failed query; *failed tells the two apart.
    return ok && query.next();
}

bool DatabaseTemplate::table_has_column(
    const QString &table, const QString &column, const QSqlDatabase &database, bool *failed)
{
    if (!is_plain_identifier(table)) {
        qWarning().noquote() << "table_has_column:" << invalidName(table).text();
        setFlag(failed, true);
        return false;
    }
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA table_info(") + table + QLatin1Char(')'))) {
        setFlag(failed, true);
        return false;
    }
    setFlag(failed, false);
    const int name = query.record().indexOf(QStringLiteral("name"));
    while (query.next()) {
        // The match is exact, including case, so the column must be spelled as in the schema.
        if (query.value(name).toString() == column)
            return true;
    }
    // Also reached for a table that does not exist: table_info then yields no rows and no error,
    // so *failed stays false.
    return false;
}

bool DatabaseTemplate::table_has_index(
    const QString &table, const QString &index, const QSqlDatabase &database, bool *failed)
{
    // Both names are bound as values here, so they need no identifier check.
    QSqlQuery query(database);
    query.prepare(QStringLiteral(
        "select * from sqlite_master where type = :type and tbl_name = :tablename and name = :name"));
    query.bindValue(QStringLiteral(":type"), QStringLiteral("index"));
    query.bindValue(QStringLiteral(":tablename"), table);
    query.bindValue(QStringLiteral(":name"), index);
    if (!query.exec()) {
        qDebug().noquote() << "table_has_index ERROR" << query.lastError().text();
        qDebug().noquote() << query_text(query);
        setFlag(failed, true);
        return false;
    }
    setFlag(failed, false);
    return query.next();
}

QSqlError DatabaseTemplate::add_column(
    const QString &table, const QString &columnText, const QSqlDatabase &database)
{
    // ALTER TABLE cannot bind names either, so both pasted parts are checked before the text is
    // built.
    if (!is_plain_identifier(table))
        return invalidName(table);
    if (!isColumnDefinition(columnText))
        return invalidName(columnText);
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD ") + columnText))
        return query.lastError();
    return QSqlError();
}

QSqlError DatabaseTemplate::ensure_column(
    const QString &table, const QString &column, const QSqlDatabase &database)
{
    // The same text is looked up as a name: a definition would be added again
    // on every later call.
    if (!is_plain_identifier(column))
        return invalidName(column);
    bool failed = false;
    if (table_has_column(table, column, database, &failed))
        return QSqlError();
    // Without this check a failed lookup would pass for a missing column, and the column might be
    // added a second time.
    if (failed)
        return QSqlError(
            QStringLiteral("Failed to call table_has_column"), QString(), QSqlError::ConnectionError);
    return add_column(table, column, database);
}

QString DatabaseTemplate::query_text(const QSqlQuery &query)
{
    static const QRegularExpression placeholder(QStringLiteral(":[A-Za-z0-9_]+"));
    const QString sql = query.lastQuery();
    const QMap<QString, QVariant> values = query.boundValues();
    if (values.isEmpty())
        return sql;
    // One pass over the text, so that ":name" never eats into ":name2" and
    // nothing inside a written value is replaced again.
    QString text;
    int from = 0;
    QRegularExpressionMatchIterator it = placeholder.globalMatch(sql);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const auto value = values.constFind(match.captured());
        // from stays where it is, so an unbound placeholder is copied with the next stretch of
        // text. With :a bound to 5, "x = :a AND y = :b" becomes "x = 5 AND y = :b".
        if (value == values.constEnd())
            continue;
        text += sql.midRef(from, match.capturedStart() - from);
        // Values go in without quotes or escaping, so the result is for reading, not for running.
        text += value->toString();
        from = match.capturedEnd();
    }
    text += sql.midRef(from);
    return text;
}

int DatabaseTemplate::user_version(const QSqlDatabase &database, bool *failed)
{
    QSqlQuery query(database);
    // A new database also has version 0, so a caller that must tell it from a failed read has to
    // pass failed.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        setFlag(failed, true);
        return 0;
    }
    setFlag(failed, false);
    return query.value(0).toInt();
}

Error DatabaseTemplate::set_user_version(const QSqlDatabase &database, int version)
{
    return exec(database, QStringLiteral("PRAGMA user_version = %1").arg(version));
}

Error DatabaseTemplate::check_user_version(const QSqlDatabase &database, int newest)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return database_error(query.lastError());
    const int found = query.value(0).toInt();
    // Equal and older versions pass, and upgrading an older one is left to the owner: with newest
    // 3, a file at 3 passes and one at 4 is refused.
    if (found > newest)
        return Error(Error::DatabaseError,
            QStringLiteral("Database %1 has version %2, newer than the known %3")
                .arg(database.databaseName())
                .arg(found)
                .arg(newest));
    return Error();
}

Error DatabaseTemplate::exec(const QSqlDatabase &database, const QString &sql)
{
    QSqlQuery query(database);
    if (!query.exec(sql))
        return database_error(query.lastError());
    return Error();
}

Error DatabaseTemplate::exec(QSqlQuery &query)
{
    // Runs a query the caller has prepared; the caller keeps it and can read its rows afterwards.
    if (!query.exec())
        return database_error(query.lastError());
    return Error();
}

Error DatabaseTemplate::database_error(const QSqlError &error)
{
    // Only the text survives; the type and native code of the QSqlError are dropped.
    return Error(Error::DatabaseError, error.text());
}

bool DatabaseTemplate::is_plain_identifier(const QString &name)
{
    // ASCII letters, digits and underscores, not starting with a digit: "file_2" passes, while
    // "2file", "a-b" and an empty name do not.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(name).hasMatch();
}

} // namespace HDao
