#pragma once

#include "error.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

class QSqlQuery;

namespace HDao {

// QSqlDatabase::addDatabase for every connection of the program. Qt's SQL
// driver registry adds its clean-up routine on first use without a lock: two
// threads opening their first database at once add it twice, and the
// application object's destructor then runs it for ever. The first use is
// made here once, whichever thread comes first.
QSqlDatabase addConnection(const QString &connectionName, const QString &driver = QStringLiteral("QSQLITE"));

// Base of the SQLite databases that have an open/create life cycle, and the
// schema checks every database uses. A connection belongs to the thread that
// opened it: each owner opens, uses and closes it there under a connection
// name of its own.
//
//   closed --open_database ok--> open --close--> closed
//     ^                           |
//     +--- configure_connection, create_tables or commit failed
//
// open_database reads the file before anything may write to it, so a damaged,
// foreign or locked file is refused with DatabaseError and left as it was; the
// schema step runs in a transaction and leaves no change behind when it fails.
class DatabaseTemplate
{
public:
    // How long a statement waits for another connection's lock before it fails.
    static constexpr int DefaultBusyTimeoutMs = 5000;

    DatabaseTemplate();
    DatabaseTemplate(const QString &connectionName, const QString &path);
    // Closes a connection its owner left open.
    virtual ~DatabaseTemplate();
    DatabaseTemplate(const DatabaseTemplate &) = delete;
    DatabaseTemplate &operator=(const DatabaseTemplate &) = delete;

    void set_database(const QString &connectionName, const QString &path);
    const QString &path() const { return m_path; }
    const QString &connection_name() const { return m_connectionName; }
    // Applies to the next open.
    void set_busy_timeout(int milliseconds) { m_busyTimeoutMs = milliseconds; }

    Error open_database();
    void close(bool keepConnection = false);
    // The open connection, or an invalid one when closed.
    QSqlDatabase database() const;
    bool is_open() const { return m_open; }

    // Schema checks. A failed query sets *failed (when given) to true, else false.
    static bool table_exists(const QString &table, const QSqlDatabase &database, bool *failed = nullptr);
    static bool table_has_column(
        const QString &table, const QString &column, const QSqlDatabase &database, bool *failed = nullptr);
    static bool table_has_index(
        const QString &table, const QString &index, const QSqlDatabase &database, bool *failed = nullptr);
    // columnText is a column name, optionally followed by its type and constraints.
    static QSqlError add_column(
        const QString &table, const QString &columnText, const QSqlDatabase &database);
    // Adds the column (without a declared type) unless the table has it.
    static QSqlError ensure_column(const QString &table, const QString &column, const QSqlDatabase &database);
    // The query's SQL with its bound values written in, for log lines.
    static QString query_text(const QSqlQuery &query);

    // Schema versions for the owners' migrations, kept in PRAGMA user_version.
    static int user_version(const QSqlDatabase &database, bool *failed = nullptr);
    static Error set_user_version(const QSqlDatabase &database, int version);
    // DatabaseError when the file was written by a newer schema than newest.
    static Error check_user_version(const QSqlDatabase &database, int newest);

    // Statement helpers for the owners: a failure becomes DatabaseError with
    // the driver's text.
    static Error exec(const QSqlDatabase &database, const QString &sql);
    static Error exec(QSqlQuery &query);
    static Error database_error(const QSqlError &error);

    // Table and column names pasted into SQL text must be plain identifiers.
    static bool is_plain_identifier(const QString &name);

protected:
    // Creates or upgrades the schema inside the open connection; runs inside
    // a transaction whenever one can begin.
    virtual Error create_tables() = 0;
    // Settings that cannot change inside a transaction (journal mode, foreign
    // keys); runs after the file was read and before create_tables.
    virtual Error configure_connection() { return Error(); }

private:
    void release_connection(bool keepConnection);

    QString m_path;
    QString m_connectionName;
    bool m_open = false;
    int m_busyTimeoutMs = DefaultBusyTimeoutMs;
};

} // namespace HDao
