/*
 * Keeps the scan state of folders and files in one SQLite database and gives callers records,
 * lists and transactions over it. Opening goes from inspectFile through an optional repairFile to
 * the open connection, where create_tables brings an older layout up to date. After that, SQL
 * takes one of two routes over the same connection: Qt queries cached by prepared() and run by
 * execute(), or SqliteStatement objects cached by statement() and driven by step(). Both routes
 * retry on locks, leave their error in m_lastErrorText and report changes to the persisted counts.
 * Nested transactions share m_transactionDepth, which picks between a real transaction and a
 * savepoint. Both caches depend on the open connection, so they are emptied before it is closed.
 */
#include "scandatabase.h"

#include "logger.h"
#include "scanmanagermessage.h"
#include "sqlitestatement.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QTemporaryFile>
#include <QThread>
#include <QVariant>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include <sqlite3.h>

namespace Scan {

namespace {

const QString kConnection = QStringLiteral("scanmanager");
// The inspection uses its own connection name, so it can be opened and removed again before the
// main connection exists.
const QString kCheckConnection = QStringLiteral("scanmanager-check");

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SCANDB"));
    return logger;
}

// Shared by the whole process, not by one Database: a second object, or a reopen after
// invalidate(), finds it set and skips the work in startOfProcess().
std::atomic<bool> g_processStarted { false };

// SQLite's primary result codes, as the Qt driver reports them.
enum SqliteCode {
    SqliteBusy = 5,
    SqliteLocked = 6,
    SqliteCorrupt = 11,
    SqliteNotADatabase = 26,
};

// Extended codes carry the primary code in their low byte, so 261 (busy during recovery) gives 261
// & 0xff = 5, SqliteBusy. Error text that is not a number gives -1, which matches no SqliteCode
// value.
int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

bool isTransient(const QSqlError &error)
{
    const int code = sqliteCode(error);
    return code == SqliteBusy || code == SqliteLocked;
}

// The column is given as SQLite writes it in the message, table first, such as "folders.path".
// With no column, a clash on any unique column counts.
bool isUniqueViolation(const QSqlError &error, const char *column = nullptr)
{
    // The constraint text is SQLite's own and never translated.
    const QString text = error.databaseText();
    if (!text.contains(QLatin1String("UNIQUE constraint failed")))
        return false;
    return !column || text.contains(QLatin1String(column));
}

// The UNIQUE path is what lets insertFolder() notice a folder it already has and turn the insert
// into an update. The last three columns are also added by create_tables() to older files, so a
// change to their types has to be made in both places.
const char *const kCreateFolders
    = "CREATE TABLE folders (id integer primary key autoincrement, path text UNIQUE, "
      "state integer, parent integer, mountpoint integer, checksum varchar(20), device integer, mount text, "
      "birth integer)";
// insertFile() relies on path being UNIQUE: the violation is its signal to update the existing
// row.
const char *const kCreateFiles
    = "CREATE TABLE files (id integer primary key autoincrement, path text UNIQUE, parent integer, size "
      "integer, "
      "modified integer, created integer, checksum varchar(16), state integer, mountpoint integer)";
const char *const kCreateStatus
    = "CREATE TABLE mountpoint_status (id integer primary key autoincrement, mountpoint "
      "integer, date integer, files integer, folders integer, other integer, bytes integer)";

// What inspectFile() demands of a table and how create_tables() makes it. An empty column list
// means that the table only has to exist.
struct TableShape
{
    const char *table;
    const char *create;
    QStringList columns;
};

const QList<TableShape> &tableShapes()
{
    // The folders entry leaves out device, mount and birth on purpose. Files from before those
    // columns must still pass as valid so that create_tables() can add them; listed here, they
    // would get such a file replaced instead of upgraded.
    static const QList<TableShape> shapes {
        { "folders", kCreateFolders,
            { QStringLiteral("id"), QStringLiteral("path"), QStringLiteral("state"), QStringLiteral("parent"),
                QStringLiteral("mountpoint"), QStringLiteral("checksum") } },
        { "files", kCreateFiles,
            { QStringLiteral("id"), QStringLiteral("path"), QStringLiteral("parent"), QStringLiteral("size"),
                QStringLiteral("modified"), QStringLiteral("created"), QStringLiteral("checksum"),
                QStringLiteral("state"), QStringLiteral("mountpoint") } },
        { "mountpoint_status", kCreateStatus, {} },
    };
    return shapes;
}

// Rows of the two record statements, read by column index.
Database::FolderRecordPtr folderRecord(const SqliteStatement &row)
{
    // The indexes follow the column list shared by folderByPath(), folderById() and folders(). A
    // new column belongs at the end of all those SELECT texts, otherwise the indexes here shift.
    auto record = std::make_shared<Database::FoldersTableRecord>();
    record->id = row.columnInt(0);
    record->path = row.columnText(1);
    record->state = row.columnInt(2);
    record->parent = row.columnInt(3);
    record->mountpoint = row.columnInt(4);
    record->checksum = row.columnBytes(5);
    record->device = row.columnInt64(6);
    record->mount = row.columnText(7);
    record->birth = row.columnInt64(8);
    return record;
}

// A statement taken from the cache for one use, reset when it goes.
class Use
{
public:
    // A null statement is accepted, so callers can wrap the result of statement() directly and
    // then test the guard.
    explicit Use(SqliteStatement *statement)
        : m_statement(statement)
    {
    }
    ~Use()
    {
        // A SELECT left on a row keeps its read transaction open, so the reset has to happen on
        // early returns too, which is why it sits in a destructor.
        if (m_statement)
            m_statement->reset();
    }
    // A copy would reset the statement while the other guard is still reading from it.
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;
    explicit operator bool() const { return m_statement != nullptr; }
    SqliteStatement *operator->() const { return m_statement; }
    SqliteStatement &operator*() const { return *m_statement; }

private:
    SqliteStatement *m_statement;
};

} // namespace

// The column indexes in these accessors match the order used by kFileLists and fileById(): id,
// path, parent, size, modified, created, checksum, state, mountpoint. A SELECT with another order
// would be misread without any error.
int Database::FileRow::id() const
{
    return m_row.columnInt(0);
}

int Database::FileRow::parent() const
{
    return m_row.columnInt(2);
}

qint64 Database::FileRow::size() const
{
    return m_row.columnInt64(3);
}

// Read as 64 bits before narrowing, so a value above 2147483647, such as 3000000000, comes back
// intact instead of turning negative on the way.
uint Database::FileRow::modified() const
{
    return uint(m_row.columnInt64(4));
}

uint Database::FileRow::created() const
{
    return uint(m_row.columnInt64(5));
}

int Database::FileRow::state() const
{
    return m_row.columnInt(7);
}

int Database::FileRow::mountpoint() const
{
    return m_row.columnInt(8);
}

QString Database::FileRow::path() const
{
    return m_row.columnText(1);
}

QString Database::FileRow::checksum() const
{
    return m_row.columnText(6);
}

const char *Database::FileRow::pathData() const
{
    return m_row.columnTextData(1);
}

int Database::FileRow::pathSize() const
{
    return m_row.columnSize(1);
}

// Copies the columns into a record that can outlive the row, which a caller needs when it keeps
// results past the next step of the statement.
Database::FilesTableRecord Database::FileRow::record() const
{
    FilesTableRecord record;
    record.id = id();
    record.path = path();
    record.parent = parent();
    record.size = size();
    record.modified = modified();
    record.created = created();
    record.checksum = checksum();
    record.state = state();
    record.mountpoint = mountpoint();
    return record;
}

// m_active records whether the begin succeeded. After a failed begin, commit() returns false and
// the destructor does nothing, so no enclosing transaction is ended by mistake.
Database::Transaction::Transaction(Database &database)
    : m_database(database)
    , m_active(database.beginTransaction())
{
}

Database::Transaction::~Transaction()
{
    // Leaving the scope without commit() undoes the work; after a commit m_active is false and
    // this has no effect.
    rollback();
}

bool Database::Transaction::commit()
{
    if (!m_active)
        return false;
    // Cleared before the call because endTransaction() rolls back by itself when the commit fails
    // and has already lowered the depth. Were it still set, the destructor would end the enclosing
    // level as well.
    m_active = false;
    return m_database.endTransaction(true);
}

void Database::Transaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    m_database.endTransaction(false);
}

Database::Database(const QString &path, std::function<bool()> abortTest)
    : HDao::DatabaseTemplate(kConnection, path)
    , m_abortTest(std::move(abortTest))
{
    // A QTemporaryFile makes its file when it is opened, so constructing these leaves nothing on
    // disk.
    for (auto &journal : m_journals)
        journal = std::make_shared<QTemporaryFile>();
}

Database::~Database()
{
    // Both caches hold statements on the connection. SQLite does not fully close a connection with
    // unfinalized statements, and the raw ones must not outlive the handle, so they go first.
    m_queries.clear();
    m_statements.clear();
    close(false);
}

void Database::resetProcessStartForTests()
{
    g_processStarted = false;
}

// Sorts the file into one of four states without changing its tables. The distinction that matters
// is between Replace, which makes initialize() delete the file, and Unavailable, which leaves it
// untouched. Anything that may be temporary or may belong to a newer program has to end in
// Unavailable.
Database::FileState Database::inspectFile() const
{
    if (!QFileInfo::exists(path()))
        return FileState::Missing;
    FileState state = FileState::Valid;
    {
        // The inner block exists so that the connection object and its query are destroyed before
        // removeDatabase(), which otherwise warns that the connection is still in use.
        QSqlDatabase db = HDao::addConnection(kCheckConnection);
        db.setDatabaseName(path());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(DefaultBusyTimeoutMs));
        if (!db.open()) {
            log().warn(QStringLiteral("Unable to open %1 : %2").arg(path(), db.lastError().text()));
            state = FileState::Unavailable;
        } else {
            QSqlQuery query(db);
            // SQLite opens a file without reading its content, so a file that is no database
            // passes open() and is first noticed by this query.
            if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
                const int code = sqliteCode(query.lastError());
                // Only codes 26 and 11 prove that the content is bad. A lock (5 or 6) or a read
                // error says nothing about it, and replacing the file then would throw away good
                // data.
                state = (code == SqliteNotADatabase || code == SqliteCorrupt) ? FileState::Replace
                                                                              : FileState::Unavailable;
                log().warn(
                    QStringLiteral("Unable to read tables of %1 : %2").arg(path(), query.lastError().text()));
            } else {
                QSet<QString> found;
                bool foreign = false;
                while (query.next()) {
                    const QString name = query.value(0).toString();
                    // SQLite creates this table itself for autoincrement columns, so it must not
                    // count as foreign.
                    if (name == QLatin1String("sqlite_sequence"))
                        continue;
                    bool known = false;
                    for (const TableShape &shape : tableShapes())
                        known = known || name == QLatin1String(shape.table);
                    if (!known)
                        foreign = true;
                    found.insert(name);
                }
                query.finish();
                // The set has to match exactly. A file with no tables gives 0 against the 3
                // expected and is replaced, and so is one that holds the three known tables plus a
                // fourth.
                if (foreign || found.size() != tableShapes().size())
                    state = FileState::Replace;
                // The statements name these columns; a table without them is from
                // another program or an old layout.
                for (const TableShape &shape : tableShapes()) {
                    for (const QString &column : shape.columns) {
                        // Once the state has left Valid, the test short-circuits and no more
                        // columns are looked up.
                        if (state == FileState::Valid
                            && !table_has_column(QLatin1String(shape.table), column, db))
                            state = FileState::Replace;
                    }
                }
                if (state == FileState::Valid) {
                    bool failed = false;
                    // A higher version means data this code cannot be sure to understand, so the
                    // file is kept and not used. A lower version passes, because create_tables()
                    // upgrades it after the open.
                    const int version = user_version(db, &failed);
                    if (failed || version > SchemaVersion) {
                        log().error(QStringLiteral("%1 was written by a newer version (%2), not using it")
                                        .arg(path())
                                        .arg(version));
                        state = FileState::Unavailable;
                    }
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(kCheckConnection);
    return state;
}

// Clears the way for a new database at the same path and keeps one earlier copy with the suffix
// ".old". The caller goes on to open the path only when this returns true.
bool Database::repairFile()
{
    const QString old = path() + QStringLiteral(".old");
    // QFile::copy() refuses to overwrite, so the copy from an earlier repair has to go first.
    QFile::remove(old);
    if (!QFile::copy(path(), old))
        log().warn(QStringLiteral("Unable to keep a copy of %1").arg(path()));
    // Side files belong to the database being removed. Left behind, a journal or write-ahead log
    // could be applied to the new database created under the same name. They often do not exist,
    // so the results are not checked.
    for (const QString &suffix :
        { QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") })
        QFile::remove(path() + suffix);
    // If the invalid file cannot be removed, opening the path would just meet it again, so the
    // repair reports failure.
    if (!QFile::remove(path())) {
        log().error(QStringLiteral("Unable to remove invalid database %1").arg(path()));
        return false;
    }
    log().info(QStringLiteral("Replaced invalid database %1, kept as %2").arg(path(), old));
    return true;
}

// Returns true at once when already open, so it may be called repeatedly. Otherwise the inspection
// decides: Unavailable leaves the database closed, Replace goes through repairFile(), and the
// remaining states open the path.
bool Database::initialize()
{
    if (is_open())
        return true;
    bool ok = false;
    switch (inspectFile()) {
    case FileState::Unavailable:
        break;
    case FileState::Replace:
        if (!repairFile())
            break;
        // After a successful repair the path is empty, which is the same situation as Missing.
        Q_FALLTHROUGH();
    case FileState::Missing:
    case FileState::Valid: {
        const Error error = open_database();
        ok = error.code() == Error::NoError;
        if (!ok)
            log().error(QStringLiteral("Unable to open %1 : %2").arg(path(), error.message()));
        break;
    }
    }
    if (ok) {
        // Qt hands out the driver's own sqlite3 pointer inside a QVariant. The type name is
        // checked before the cast because another driver would store a different pointer type;
        // constData() points at the stored pointer, hence the double indirection.
        const QVariant handle = database().driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_handle = *static_cast<sqlite3 *const *>(handle.constData());
        // A missing handle does not fail the call. Qt queries still work, while statement()
        // returns null and the methods built on it report no result.
        if (!m_handle)
            log().error(QStringLiteral("No SQLite handle under %1").arg(path()));
    }
    log().trace(QStringLiteral("Initialized %1").arg(ok ? QStringLiteral("Ok") : QStringLiteral("Error")));
    startOfProcess();
    return ok;
}

// The exchange tests and sets the flag in one step, so two threads opening databases together
// cannot both run this work.
void Database::startOfProcess()
{
    if (g_processStarted.exchange(true) || !is_open())
        return;
    // Every folder is compared in full at its first scan after a start,
    // whatever the stored digests say.
    QElapsedTimer timer;
    timer.start();
    QSqlQuery reset(database());
    reset.prepare(QStringLiteral("UPDATE folders SET checksum = :checksum"));
    reset.bindValue(QStringLiteral(":checksum"), QString(QLatin1String("")));
    if (reset.exec())
        log().trace(QStringLiteral("Reset query ran in %1ms").arg(timer.elapsed()));
    else
        log().warn(QStringLiteral("Unable to run reset query : %1 :%2ms")
                       .arg(reset.lastError().text())
                       .arg(timer.elapsed()));
    // VACUUM cannot run inside a transaction. It works here because the update before it has
    // committed on its own and no batch has begun yet. A failure costs only disk space, so it is
    // logged and ignored.
    QSqlQuery vacuum(database());
    if (vacuum.exec(QStringLiteral("VACUUM")))
        log().trace(QStringLiteral("Performed sqlite vacuum on %1").arg(path()));
    else
        log().warn(QStringLiteral("Unable to vacuum database %1").arg(vacuum.lastError().text()));
}

// Drops everything tied to the connection and closes it. The order matters: the rollback needs the
// open connection, and the cached statements must be gone before close(). Afterwards initialize()
// has to succeed again before other calls do anything.
void Database::invalidate()
{
    if (m_transactionDepth > 0) {
        // One plain ROLLBACK ends the transaction together with all savepoints inside it, so the
        // depth goes straight to 0, whatever it was. A Transaction object still alive then finds
        // depth 0 in endTransaction() and changes nothing.
        QSqlQuery(database()).exec(QStringLiteral("ROLLBACK"));
        m_transactionDepth = 0;
    }
    m_queries.clear();
    m_statements.clear();
    // The pointer belongs to Qt's connection and dangles once that is closed. With null here,
    // statement() refuses instead of using it.
    m_handle = nullptr;
    forgetPersistedCounts();
    close(true);
}

// Neither setting is required for correct operation, so a refusal is not passed on as an error and
// the open continues.
Error Database::configure_connection()
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()
        || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        log().warn(QStringLiteral("Unable to use write-ahead logging for %1").arg(path()));
    query.finish();
    // Refused, the default FULL is only slower.
    (void)exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
    return Error();
}

// Serves new and older files alike: each table, column and index is looked up first and made only
// if absent. Running it again on a finished database therefore changes nothing.
Error Database::create_tables()
{
    QSqlDatabase db = database();
    for (const TableShape &shape : tableShapes()) {
        if (table_exists(QLatin1String(shape.table), db))
            continue;
        const Error created = exec(db, QLatin1String(shape.create));
        if (created.code() != Error::NoError)
            return created;
    }
    // Version 2: the file system of each folder. Older rows keep NULL, which
    // reads as not known and is filled at the folder's next listing. The
    // birth time of a mount point's file system came later in the same
    // version: older clients name their columns and read past it.
    for (const QString &column :
        { QStringLiteral("device integer"), QStringLiteral("mount text"), QStringLiteral("birth integer") }) {
        // The first word of the definition is the column name, so "device integer" is looked up as
        // "device".
        if (table_has_column(QStringLiteral("folders"), column.section(QLatin1Char(' '), 0, 0), db))
            continue;
        const QSqlError added = add_column(QStringLiteral("folders"), column, db);
        if (added.isValid())
            return database_error(added);
    }
    const Error indexed = createIndexes();
    if (indexed.code() != Error::NoError)
        return indexed;
    // A new connection counts its changes from zero.
    forgetPersistedCounts();
    // The version is written last. If an earlier step fails, the file keeps its old number and the
    // remaining steps are tried at the next open.
    if (user_version(db) < SchemaVersion)
        return set_user_version(db, SchemaVersion);
    return Error();
}

// An index affects speed and not results, so a failure to create one is logged and the database is
// still used.
Error Database::createIndexes()
{
    // Each entry holds the table, the index name to look for, and the statement that creates it.
    // The name inside the statement must equal the one looked for, or the creation is attempted at
    // each open.
    static const char *const indexes[][3] = {
        { "folders", "folder_parent_index", "CREATE INDEX folder_parent_index on folders (parent)" },
        { "files", "files_parent_index", "CREATE INDEX files_parent_index on files (parent)" },
        { "folders", "folder_path_index", "CREATE INDEX folder_path_index on folders (path)" },
    };
    QSqlDatabase db = database();
    for (const auto &index : indexes) {
        if (table_has_index(QLatin1String(index[0]), QLatin1String(index[1]), db))
            continue;
        const Error created = exec(db, QLatin1String(index[2]));
        if (created.code() != Error::NoError)
            log().warn(QStringLiteral("Unable to create index %1").arg(created.message()));
    }
    return Error();
}

// Returns a shared query from the cache, so the reference stays usable until the cache is cleared,
// but a second call with the same text ends any read still running on it. Values bound earlier
// survive finish(), so a caller has to bind all its placeholders again. A failed prepare is logged
// here and reaches the caller as a failed exec().
QSqlQuery &Database::prepared(const char *sql)
{
    auto it = m_queries.find(sql);
    if (it == m_queries.end()) {
        it = m_queries.emplace(sql, QSqlQuery(database())).first;
        // Without this, Qt keeps rows already read so that it can move backwards; the readers here
        // only move forward.
        it->second.setForwardOnly(true);
        if (!it->second.prepare(QLatin1String(sql)))
            log().warn(QStringLiteral("Unable to prepare %1 : %2")
                           .arg(QLatin1String(sql), it->second.lastError().text()));
    }
    // Releases a previous use that stopped before its last row, so that new values can be bound.
    it->second.finish();
    return it->second;
}

// Gives the cached statement for a text, or null when the database is closed, has no handle or the
// text cannot be prepared. A failed statement is not cached, so a later call tries again. The text
// must keep its address and content for as long as the cache lives, which suits literals and the
// static strings of batchSql() and insertFilesSql(), but not a temporary string.
SqliteStatement *Database::statement(const char *sql)
{
    if (!is_open() || !m_handle)
        return nullptr;
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        auto made = std::make_unique<SqliteStatement>(m_handle, sql);
        if (!made->isValid()) {
            m_lastErrorText = made->errorText();
            log().warn(
                QStringLiteral("Unable to prepare %1 : %2").arg(QLatin1String(sql), made->errorText()));
            return nullptr;
        }
        it = m_statements.emplace(sql, std::move(made)).first;
    }
    // The last user may have left it on a row, and SQLite refuses to bind values to a statement
    // that has not been reset.
    it->second->reset();
    return it->second.get();
}

// Advances a statement and returns SQLite's result code. With first set, a busy or locked database
// is retried up to MaxAttempts times; for later rows of a read the caller passes false.
int Database::step(SqliteStatement &statement, bool first)
{
    // Taken before the loop, so the difference after success covers just this statement, however
    // many attempts it took.
    const qint64 before = totalChanges();
    for (int attempt = 1;; ++attempt) {
        const int result = statement.step();
        // A statement's changes are complete at SQLITE_DONE, not while it still returns rows. The
        // text search tells the accounting whether the files table may be involved.
        if (result == SQLITE_DONE)
            accountStatement(before, std::strstr(statement.sql(), "files") != nullptr);
        if (result == SQLITE_ROW || result == SQLITE_DONE)
            return result;
        m_lastErrorText = statement.errorText();
        log().warn(QStringLiteral("Error running query : %1 : %2")
                       .arg(statement.expandedSql(), statement.errorText()));
        // A read that has returned rows cannot start again without repeating them.
        if (!first || (result != SQLITE_BUSY && result != SQLITE_LOCKED) || attempt >= MaxAttempts)
            return result;
        // The pause grows with the attempt: one, two, then three times m_retryPauseMs, giving a
        // longer writer more time without slowing the usual short wait.
        QThread::msleep(ulong(m_retryPauseMs * attempt));
    }
}

// The counterpart of step() for Qt queries, with the same retry rule and the same accounting of
// changes. The caller still has to call finish() on the query.
bool Database::execute(QSqlQuery &query)
{
    if (!is_open())
        return false;
    const qint64 before = totalChanges();
    for (int attempt = 1;; ++attempt) {
        if (query.exec()) {
            accountStatement(before, query.lastQuery().contains(QLatin1String("files")));
            return true;
        }
        const QSqlError error = query.lastError();
        // Kept in a member because run() finishes its query before the caller gets to build a log
        // message.
        m_lastErrorText = error.text();
        log().warn(QStringLiteral("Error running query : %1 : %2").arg(query_text(query), error.text()));
        // Only a lock held by another connection can go away by waiting; inside
        // a transaction the retry is safe because the failed statement changed nothing.
        if (!isTransient(error) || attempt >= MaxAttempts)
            return false;
        QThread::msleep(ulong(m_retryPauseMs * attempt));
    }
}

// Binds the named values and runs a statement that returns no rows. The open check comes before
// prepared(), which would otherwise cache a query made on a closed connection.
bool Database::run(const char *sql, const QVariantHash &values)
{
    if (!is_open())
        return false;
    QSqlQuery &query = prepared(sql);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(it.key(), it.value());
    const bool ok = execute(query);
    // Ends the statement at once, so that the cached query holds nothing open between uses.
    query.finish();
    return ok;
}

namespace {

// The texts that begin and commit a batch at each depth, made once: a scan
// begins and ends one for every few uploads that finish.
struct BatchSql
{
    std::string begin;
    std::string commit;
};

// Depths 0 to 7 have ready-made texts. From depth 8 on, batchSql() returns null and the text built
// by the caller is used instead.
constexpr int kPreparedDepths = 8;

// The strings live in a static array that is not changed after it is filled, so their addresses
// stay fixed, as the cache in statement() requires. Depth 2, for example, gives "SAVEPOINT scan_2"
// and "RELEASE scan_2"; endTransaction() builds the same names for its rollback, so the two must
// agree.
const BatchSql *batchSql(int depth)
{
    static const std::array<BatchSql, kPreparedDepths> texts = [] {
        std::array<BatchSql, kPreparedDepths> made;
        // IMMEDIATE takes the write lock at once, so no statement inside can meet
        // a lock it cannot wait for.
        made[0] = { "BEGIN IMMEDIATE", "COMMIT" };
        for (int depth = 1; depth < kPreparedDepths; ++depth) {
            const std::string name = "scan_" + std::to_string(depth);
            made[size_t(depth)] = { "SAVEPOINT " + name, "RELEASE " + name };
        }
        return made;
    }();
    return depth >= 0 && depth < kPreparedDepths ? &texts[size_t(depth)] : nullptr;
}

} // namespace

bool Database::runBatchStatement(const std::string *prepared, const QString &text)
{
    // Kept prepared on the handle; statement() keys it by the text's address.
    if (SqliteStatement *kept = prepared ? statement(prepared->c_str()) : nullptr) {
        // Resets the kept statement when the call ends, ready for the next batch.
        Use use(kept);
        return step(*kept) == SQLITE_DONE;
    }
    // Reached at a depth without a ready-made text, or when no raw statement could be had.
    // execute() applies the same retry rule, so both ways behave alike under a lock.
    QSqlQuery query(database());
    query.prepare(text);
    return execute(query);
}

// The outermost call opens a real transaction and inner calls open savepoints, so code that needs
// a batch can run inside another one. With depth 1 on entry the savepoint is scan_1 and the depth
// becomes 2.
bool Database::beginTransaction()
{
    if (!is_open())
        return false;
    const bool outer = m_transactionDepth == 0;
    const BatchSql *sql = batchSql(m_transactionDepth);
    if (!runBatchStatement(sql ? &sql->begin : nullptr,
            outer ? QStringLiteral("BEGIN IMMEDIATE")
                  : QStringLiteral("SAVEPOINT scan_%1").arg(m_transactionDepth)))
        return false;
    // Raised only after success: a failed begin leaves the depth as it was, with nothing to end.
    ++m_transactionDepth;
    return true;
}

// Closes the innermost level. True means that its work was committed or released; a requested
// rollback and a failed commit both return false, and in both cases the level is gone afterwards.
bool Database::endTransaction(bool commit)
{
    if (m_transactionDepth == 0 || !is_open())
        return false;
    // Lowered first so that the depth again names the level being closed: from 2 it drops to 1,
    // matching the scan_1 that beginTransaction() opened at depth 1.
    --m_transactionDepth;
    const bool outer = m_transactionDepth == 0;
    const QString savepoint = QStringLiteral("scan_%1").arg(m_transactionDepth);
    // A cached query still standing on a row would keep its read open beyond the end of the
    // transaction.
    for (auto &cached : m_queries)
        cached.second.finish();
    if (commit) {
        const BatchSql *sql = batchSql(m_transactionDepth);
        if (runBatchStatement(sql ? &sql->commit : nullptr,
                outer ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE ") + savepoint))
            return true;
        log().error(QStringLiteral("Unable to commit : %1").arg(m_lastErrorText));
    }
    QSqlQuery query(database());
    // Reached by a rollback or a failed commit. Changes already added to the persisted counts are
    // being undone, so the counts can no longer be relied on and are dropped.
    forgetPersistedCounts();
    if (outer) {
        query.exec(QStringLiteral("ROLLBACK"));
    } else {
        // ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack; the RELEASE
        // after it removes the savepoint, so that the stack matches m_transactionDepth again.
        query.exec(QStringLiteral("ROLLBACK TO ") + savepoint);
        query.exec(QStringLiteral("RELEASE ") + savepoint);
    }
    return false;
}

// A parent of -1 searches by path alone; otherwise a row with that path under another parent is
// not found. Paths are unique, so at most one row can match. A closed database, a failed query and
// a missing row all return the untouched entry.
Database::FileEntry Database::fileByPath(const QString &filePath, int parent)
{
    FileEntry entry;
    if (!is_open()) {
        log().warn(QStringLiteral("Error getting file for path %1").arg(QStringLiteral("database not open")));
        return entry;
    }
    QSqlQuery query(database());
    if (parent == -1) {
        query.prepare(QStringLiteral("SELECT * FROM files WHERE path = :path"));
    } else {
        query.prepare(QStringLiteral("SELECT * FROM files WHERE parent = :parent and path = :path"));
        query.bindValue(QStringLiteral(":parent"), parent);
    }
    query.bindValue(QStringLiteral(":path"), filePath);
    if (!query.exec()) {
        log().warn(QStringLiteral("Error getting file for path %1").arg(query.lastError().text()));
        return entry;
    }
    if (!query.next())
        return entry;
    const QSqlRecord row = query.record();
    // SELECT * gives no fixed order, so columns are found by name, and a column that is absent
    // leaves the member's default. The decay strips the reference from the member's type to get
    // the type that value() converts to.
    auto read = [&row](const char *column, auto &member) {
        const int index = row.indexOf(QLatin1String(column));
        if (index >= 0)
            member = row.value(index).value<std::decay_t<decltype(member)>>();
    };
    read("path", entry.path);
    read("id", entry.id);
    read("size", entry.size);
    read("modified", entry.modified);
    read("created", entry.created);
    read("checksum", entry.checksum);
    read("state", entry.state);
    read("mountpoint", entry.mountpoint);
    return entry;
}

// Returns -1 when the database is closed, the query fails or no folder has this path; a caller
// cannot tell these apart.
int Database::folderIdByPath(const QString &folderPath)
{
    if (!is_open())
        return -1;
    QSqlQuery &query = prepared("SELECT id FROM folders WHERE path = :path");
    query.bindValue(QStringLiteral(":path"), folderPath);
    if (!query.exec()) {
        qWarning("Error getting id for folder path : %s : %s", qPrintable(folderPath),
            qPrintable(query.lastError().text()));
        return -1;
    }
    // The value is read before finish(), which discards the current row.
    const int id = query.next() ? query.value(0).toInt() : -1;
    query.finish();
    return id;
}

// A null string stands for a closed database, a failed query or an unknown id.
QString Database::folderPathById(int id)
{
    if (!is_open())
        return QString();
    QSqlQuery &query = prepared("SELECT path FROM folders WHERE id = :id");
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        qWarning("Error getting path for folder id : %d : %s", id, qPrintable(query.lastError().text()));
        return QString();
    }
    const QString result = query.next() ? query.value(0).toString() : QString();
    query.finish();
    return result;
}

// The pointer is not null even if nothing is found; the caller then gets a record with its default
// values and has to look at those.
Database::FileRecordPtr Database::fileById(int id)
{
    auto record = std::make_shared<FilesTableRecord>();
    Use query(statement("SELECT id, path, parent, size, modified, created, checksum, state, mountpoint "
                        "FROM files WHERE id=:id"));
    if (!query)
        return record;
    query->bindInt(1, id);
    if (step(*query) == SQLITE_ROW)
        *record = FileRow(*query).record();
    return record;
}

namespace {

// The order is part of the contract with readList(): the first pair covers all parents and the
// second pair one parent, and within a pair the second text leaves out removed rows.
const char *const kFileLists[] = {
    "SELECT id, path, parent, size, modified, created, checksum, state, mountpoint FROM files",
    "SELECT id, path, parent, size, modified, created, checksum, state, mountpoint FROM files WHERE "
    "state!=:state",
    "SELECT id, path, parent, size, modified, created, checksum, state, mountpoint FROM files WHERE "
    "parent=:parent",
    "SELECT id, path, parent, size, modified, created, checksum, state, mountpoint FROM files WHERE "
    "parent=:parent AND state!=:state",
};

} // namespace

// A parent of -1 lists the files of all folders. Rows read before a failure are dropped, so the
// caller gets a complete list or an empty one, and the log alone tells a failure from a folder
// without files.
QList<Database::FileRecordPtr> Database::files(int parent, bool includeRemoved)
{
    QList<FileRecordPtr> result;
    if (!readList(kFileLists, parent, includeRemoved, [&result](const SqliteStatement &row) {
            result.append(std::make_shared<FilesTableRecord>(FileRow(row).record()));
        })) {
        result.clear();
        log().error(QStringLiteral("Could not get file list! (parent = %1, includeRemoved = %2)")
                        .arg(parent)
                        .arg(includeRemoved ? 1 : 0));
    }
    return result;
}

// Same rows as files(parent, false), but held by value in one vector, which saves an allocation
// per record.
std::vector<Database::FilesTableRecord> Database::folderFiles(int parent)
{
    std::vector<FilesTableRecord> result;
    if (!readFolderFiles(parent, [&result](const FileRow &row) { result.push_back(row.record()); }))
        result.clear();
    return result;
}

// Hands over one row at a time without building a list. On false, the callback may already have
// seen some rows, so a caller that collects them must discard them, as folderFiles() does.
bool Database::readFolderFiles(int parent, const std::function<void(const FileRow &)> &read)
{
    if (readList(kFileLists, parent, false, [&read](const SqliteStatement &row) { read(FileRow(row)); }))
        return true;
    log().error(QStringLiteral("Could not get file list! (parent = %1, includeRemoved = 0)").arg(parent));
    return false;
}

// An unknown path gives a default record and not a null pointer, as in folderById().
Database::FolderRecordPtr Database::folderByPath(const QString &folderPath)
{
    Use query(
        statement("SELECT id, path, state, parent, mountpoint, checksum, device, mount, birth FROM folders "
                  "WHERE path = :path"));
    if (!query)
        return std::make_shared<FoldersTableRecord>();
    query->bindText(1, folderPath);
    return step(*query) == SQLITE_ROW ? folderRecord(*query) : std::make_shared<FoldersTableRecord>();
}

Database::FolderRecordPtr Database::folderById(int id)
{
    Use query(statement("SELECT id, path, state, parent, mountpoint, checksum, device, mount, birth FROM "
                        "folders WHERE id = :id"));
    if (!query)
        return std::make_shared<FoldersTableRecord>();
    query->bindInt(1, id);
    return step(*query) == SQLITE_ROW ? folderRecord(*query) : std::make_shared<FoldersTableRecord>();
}

QList<Database::FolderRecordPtr> Database::folders(int parent, bool includeRemoved)
{
    // Same order as kFileLists, because readList() picks the text by position.
    static const char *const statements[] = {
        "SELECT id, path, state, parent, mountpoint, checksum, device, mount, birth FROM folders",
        "SELECT id, path, state, parent, mountpoint, checksum, device, mount, birth FROM folders WHERE "
        "state!=:state",
        "SELECT id, path, state, parent, mountpoint, checksum, device, mount, birth FROM folders WHERE "
        "parent=:parent",
        "SELECT id, path, state, parent, mountpoint, checksum, device, mount, birth FROM folders WHERE "
        "parent=:parent "
        "AND state!=:state",
    };
    QList<FolderRecordPtr> result;
    if (!readList(statements, parent, includeRemoved,
            [&result](const SqliteStatement &row) { result.append(folderRecord(row)); })) {
        result.clear();
        log().error(QStringLiteral("Could not get folder list! (parent = %1, includeRemoved = %2)")
                        .arg(parent)
                        .arg(includeRemoved ? 1 : 0));
    }
    return result;
}

// Chooses one of four texts, binds what it needs and passes each row to the callback. The callback
// must not start the same list again: statement() would return the same cached statement and reset
// it in the middle of this read.
bool Database::readList(const char *const statements[4], int parent, bool includeRemoved,
    const std::function<void(const SqliteStatement &)> &read)
{
    // The parent adds 2 and hiding removed rows adds 1. Parent 7 without removed rows picks entry
    // 3; parent -1 with removed rows picks entry 0.
    Use query(statement(statements[(parent != -1 ? 2 : 0) + (includeRemoved ? 0 : 1)]));
    if (!query)
        return false;
    // The placeholders are numbered as they appear: the parent before the state.
    int index = 1;
    if (parent != -1)
        query->bindInt(index++, parent);
    // The state takes position 2 after a parent and position 1 without one, which is what index
    // holds at this point.
    if (!includeRemoved)
        query->bindInt(index, int(ScanManagerMessage::Removed));
    int result = step(*query);
    while (result == SQLITE_ROW) {
        read(*query);
        // Passing false rules out a retry, which would run the read from the start and hand the
        // first rows to the callback twice.
        result = step(*query, false);
    }
    // Any other code means that the list stopped early, so the rows seen so far are incomplete.
    return result == SQLITE_DONE;
}

namespace {

// The bindings in insertFile() go by position, 1 to 7, in this column order. The checksum is left
// out and stays NULL until a later update sets it.
const char *const kInsertFile
    = "INSERT INTO files(path, parent, size, modified, created, state, "
      "mountpoint)VALUES(:path, :parent, :size, :modified, :created, :state, :mountpoint)";

// The insert of 2^k rows in one statement, k from 0 to 6: a row's share of
// the statement's own work (cursors, the sequence row, the statement
// journal) shrinks with the rows it carries.
constexpr int kInsertShifts = 7;

const char *insertFilesSql(int shift)
{
    // Built once, with shift k holding 2^k groups, so shift 2 has four. The largest has 64 rows of
    // 7 values, 448 placeholders, which stays below the limit of 999 found in older SQLite builds.
    // The static strings also keep the addresses that statement() uses as keys.
    static const std::array<std::string, kInsertShifts> texts = [] {
        std::array<std::string, kInsertShifts> made;
        for (int k = 0; k < kInsertShifts; ++k) {
            std::string &text = made[size_t(k)];
            text = "INSERT INTO files(path, parent, size, modified, created, state, mountpoint)VALUES";
            for (int row = 0; row < (1 << k); ++row)
                text += row == 0 ? "(?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?)";
        }
        return made;
    }();
    // The shift is not checked and has to lie between 0 and 6; insertFiles() starts at the top and
    // counts down.
    return texts[size_t(shift)].c_str();
}

} // namespace

// Returns the id of the new row, the id of the existing row if the path is already stored, or -1.
// The state in the record is ignored: a new row is stored as Added.
int Database::insertFile(const FilesTableRecord &record)
{
    if (!is_open())
        return -1;
    {
        // The enclosing block ends the use of the insert, and so resets it, before the lookup and
        // update for a path that already exists.
        Use insert(statement(kInsertFile));
        if (!insert) {
            log().error(QStringLiteral("Could not insert file: %1").arg(record.path));
            return -1;
        }
        insert->bindText(1, record.path);
        insert->bindInt(2, record.parent);
        insert->bindInt(3, record.size);
        insert->bindInt(4, record.modified);
        insert->bindInt(5, record.created);
        insert->bindInt(6, int(ScanManagerMessage::Added));
        insert->bindInt(7, record.mountpoint);
        const qint64 before = totalChanges();
        if (step(*insert) == SQLITE_DONE) {
            // A new row is never persisted.
            accountWrite(before);
            // SQLite keeps this id per connection, so an insert made by another connection cannot
            // change it.
            return int(sqlite3_last_insert_rowid(m_handle));
        }
        // This is the extended code for a unique clash. Other failures, a lock that outlasted the
        // retries among them, give up here, because they do not mean that the path has a row.
        if (insert->errorCode() != SQLITE_CONSTRAINT_UNIQUE) {
            log().error(QStringLiteral("Could not insert file: %1").arg(record.path));
            return -1;
        }
    }
    // The path has a row already: it becomes a pending update of that row.
    const FileEntry existing = fileByPath(record.path);
    if (existing.id == -1) {
        log().error(QStringLiteral("Could not insert file: %1").arg(record.path));
        return -1;
    }
    // Only id and path are filled in, so updateFile() stores the record's default size and times
    // and not those passed to insertFile(). The row keeps its parent and mountpoint.
    FilesTableRecord update;
    update.id = existing.id;
    update.path = existing.path;
    updateFile(update);
    log().debug(QStringLiteral("update instead of insert : %1").arg(record.path));
    return existing.id;
}

// Inserts in the largest power-of-two groups that fit: 100 records go as 64, 32 and 4. The result
// has one id per record, in the same order, with -1 for a record that could not be stored.
std::vector<int> Database::insertFiles(const std::vector<FilesTableRecord> &records)
{
    std::vector<int> ids(records.size(), -1);
    if (!is_open())
        return ids;
    size_t done = 0;
    while (done < records.size()) {
        int shift = kInsertShifts - 1;
        // At least one record remains here, so the shift stops at 0 at the latest.
        while ((size_t(1) << shift) > records.size() - done)
            --shift;
        const size_t count = size_t(1) << shift;
        bool added = false;
        // A single row gains nothing from a combined statement and goes straight to insertFile().
        if (shift > 0) {
            Use insert(statement(insertFilesSql(shift)));
            if (insert) {
                // Runs on across the rows, seven values each, so the third row starts at position
                // 15.
                int index = 1;
                for (size_t i = done; i < done + count; ++i) {
                    const FilesTableRecord &record = records[i];
                    insert->bindText(index++, record.path);
                    insert->bindInt(index++, record.parent);
                    insert->bindInt(index++, record.size);
                    insert->bindInt(index++, record.modified);
                    insert->bindInt(index++, record.created);
                    insert->bindInt(index++, int(ScanManagerMessage::Added));
                    insert->bindInt(index++, record.mountpoint);
                }
                // The rows of one statement get consecutive ids in their order.
                const qint64 before = totalChanges();
                // Calls the statement's own step() and not Database::step(): a failure here is
                // expected and handled below, so it needs neither the retries nor the warning.
                if (insert->step() == SQLITE_DONE && size_t(sqlite3_changes(m_handle)) == count) {
                    accountWrite(before);
                    const qint64 last = sqlite3_last_insert_rowid(m_handle);
                    // SQLite reports the id of the last row, so the ids are counted back from it.
                    // With last 110 and four rows, they are 107, 108, 109 and 110.
                    for (size_t i = 0; i < count; ++i)
                        ids[done + i] = int(last - qint64(count - 1 - i));
                    added = true;
                }
            }
        }
        // A failed statement added none of its rows (a path with a row
        // already, a lock): each goes on its own, with insertFile's answers.
        if (!added) {
            // A path that occurs twice in the group is sorted out here: the first record inserts
            // the row, the second updates it, and both get the same id.
            for (size_t i = done; i < done + count; ++i)
                ids[i] = insertFile(records[i]);
        }
        done += count;
    }
    return ids;
}

// Returns the id of the new folder, or of the existing one when the path is already stored, or -1.
// The file system columns are not set here and stay NULL until setFolderDevice() fills them.
int Database::insertFolder(const FoldersTableRecord &record)
{
    if (!is_open())
        return -1;
    QSqlQuery &query
        = prepared("INSERT INTO folders (path, state, parent, mountpoint, checksum) VALUES (:path, "
                   ":state, :parent, :mountpoint, :checksum)");
    query.bindValue(QStringLiteral(":path"), record.path);
    query.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Added));
    query.bindValue(QStringLiteral(":parent"), record.parent);
    query.bindValue(QStringLiteral(":mountpoint"), record.mountpoint);
    // Qt binds a null byte array as SQL NULL, so a null checksum is replaced by one that is not
    // null.
    query.bindValue(QStringLiteral(":checksum"), record.checksum.isNull() ? QByteArray("") : record.checksum);
    if (execute(query)) {
        const int id = query.lastInsertId().toInt();
        query.finish();
        return id;
    }
    // Copied before finish(), which can clear the query's error.
    const QSqlError error = query.lastError();
    query.finish();
    // Only a clash on the path means that the folder is known; other errors are reported as
    // failures.
    if (isUniqueViolation(error, "folders.path"))
        return updateFolderOnAdd(record);
    log().error(QStringLiteral("Could not insert folder: %1 [%2]").arg(record.path, error.text()));
    return -1;
}

// Brings an existing row back under its old id, with the state, checksum, parent and mountpoint of
// a fresh insert, so references to the id stay valid.
int Database::updateFolderOnAdd(const FoldersTableRecord &record)
{
    const int id = folderIdByPath(record.path);
    if (id == -1)
        return -1;
    // A row taken back is a new folder: its file system is read anew.
    QSqlQuery &query = prepared("UPDATE folders SET state=:state, checksum=:checksum, parent=:parent, "
                                "mountpoint=:mountpoint, device=NULL, mount=NULL, birth=NULL WHERE id=:id");
    query.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Added));
    query.bindValue(QStringLiteral(":checksum"), record.checksum.isNull() ? QByteArray("") : record.checksum);
    query.bindValue(QStringLiteral(":parent"), record.parent);
    query.bindValue(QStringLiteral(":mountpoint"), record.mountpoint);
    query.bindValue(QStringLiteral(":id"), id);
    const bool ok = execute(query);
    if (!ok)
        log().warn(QStringLiteral("Could not update folder on add: %1 [%2]")
                       .arg(record.path, query.lastError().text()));
    query.finish();
    return ok ? id : -1;
}

// Stores the state exactly as the record carries it and leaves the other columns alone. A failure
// is only logged, since the caller gets no result.
void Database::updateFileState(const FilesTableRecord &record)
{
    if (!run("UPDATE files SET state=:state WHERE id=:id",
            { { QStringLiteral(":state"), record.state }, { QStringLiteral(":id"), record.id } }))
        log().error(QStringLiteral("Could not cancel file upload %1: %2").arg(record.path, m_lastErrorText));
}

// The row stays in the table, and the lists that leave out removed rows stop showing it.
// removeFile() is what deletes it.
void Database::markFileRemoved(int id)
{
    if (!run("UPDATE files SET state=:state WHERE id=:id",
            { { QStringLiteral(":state"), int(ScanManagerMessage::Removed) },
                { QStringLiteral(":id"), id } }))
        log().error(QStringLiteral("Could not delete file %1: %2").arg(id).arg(m_lastErrorText));
}

void Database::removeFile(int id)
{
    if (!run("DELETE FROM files WHERE id=:id", { { QStringLiteral(":id"), id } }))
        log().error(QStringLiteral("Could not remove file %1: %2").arg(id).arg(m_lastErrorText));
}

// Records the outcome of an upload and adjusts the running counts by the difference, which avoids
// counting the table again for each file.
void Database::setFilePersisted(int id, const QString &checksum, bool failed)
{
    const int state = failed ? ScanManagerMessage::PersistedError : ScanManagerMessage::Persisted;
    // Once per finished upload: what the row was tells what the counts gain.
    const qint64 before = totalChanges();
    int was = -1;
    int mountpoint = -1;
    qint64 size = 0;
    // Has to come before the update, which overwrites the old state that the difference is
    // computed from.
    const bool known = persistedInputs(id, &was, &mountpoint, &size);
    if (!run("UPDATE files SET state=:state, checksum=:checksum WHERE id=:id",
            { { QStringLiteral(":state"), state },
                { QStringLiteral(":checksum"), checksum.isNull() ? QString(QLatin1String("")) : checksum },
                { QStringLiteral(":id"), id } })) {
        log().error(QStringLiteral("Could not change state of file: %1 -- %2").arg(id).arg(state));
        return;
    }
    // Without the old values no difference can be computed, so the row is updated and the counts
    // are not adjusted here.
    if (!known)
        return;
    // Gives 1, 0 or -1. Added to Persisted is 1 - 0 = 1; Persisted again is 1 - 1 = 0; Persisted
    // to PersistedError is 0 - 1 = -1, which for a file of 500 bytes takes 500 off the byte count.
    const int gained
        = int(state == ScanManagerMessage::Persisted) - int(was == ScanManagerMessage::Persisted);
    accountWrite(before, mountpoint, ScanCounts::Counts { gained, gained * size });
}

void Database::setFolderPersisted(int id, bool failed)
{
    const int state = failed ? ScanManagerMessage::PersistedError : ScanManagerMessage::Persisted;
    if (!run("UPDATE folders SET state=:state WHERE id=:id",
            { { QStringLiteral(":state"), state }, { QStringLiteral(":id"), id } }))
        log().error(QStringLiteral("Could not change state of folder: %1 -- %2 [%3]")
                        .arg(id)
                        .arg(state)
                        .arg(m_lastErrorText));
}

// The state becomes Updated whatever the record says, and path, parent and mountpoint are not
// written. updateFileState() is the method that honours the record's state.
void Database::updateFile(const FilesTableRecord &record)
{
    if (!run("UPDATE files SET size=:size, modified=:modified, created=:created, checksum=:checksum, "
             "state=:state "
             "WHERE id=:id",
            { { QStringLiteral(":size"), record.size }, { QStringLiteral(":modified"), record.modified },
                { QStringLiteral(":created"), record.created },
                { QStringLiteral(":checksum"),
                    record.checksum.isNull() ? QString(QLatin1String("")) : record.checksum },
                { QStringLiteral(":state"), int(ScanManagerMessage::Updated) },
                { QStringLiteral(":id"), record.id } }))
        log().error(QStringLiteral("Could not update file %1: %2").arg(record.path, m_lastErrorText));
}

// Leaves state and checksum as they are, so the change does not mark the file as a pending update.
// A failure shows up only in the warning logged by execute().
void Database::updateFileMetadata(int id, qint64 size, uint created, uint modified)
{
    run("UPDATE files SET size=:size, created=:created, modified=:modified WHERE id=:id",
        { { QStringLiteral(":size"), size }, { QStringLiteral(":created"), created },
            { QStringLiteral(":modified"), modified }, { QStringLiteral(":id"), id } });
}

void Database::updateChecksum(const QByteArray &digest, int id)
{
    updateChecksum(digest, id, ScanManagerMessage::Updated);
}

// The digest is stored as hex text, twice its length in bytes, and folderRecord() returns it in
// that form. A comparison with a fresh digest therefore has to convert that one to hex first.
void Database::updateChecksum(const QByteArray &digest, int id, int state)
{
    if (!is_open())
        return;
    QSqlQuery &query = prepared("UPDATE folders SET checksum = :checksum, state = :state WHERE id = :id");
    query.bindValue(QStringLiteral(":checksum"), digest.toHex());
    query.bindValue(QStringLiteral(":state"), state);
    query.bindValue(QStringLiteral(":id"), id);
    if (!execute(query))
        log().error(QStringLiteral("Error running update_checksum : %1").arg(query.lastError().text()));
    query.finish();
}

// An empty mount and a birth of 0 are written as NULL, the same as in rows that were never filled,
// so both cases read back alike. The device is stored as given, with no value set aside for
// unknown.
bool Database::setFolderDevice(int id, qint64 device, const QString &mount, qint64 birth)
{
    const bool ok = run("UPDATE folders SET device=:device, mount=:mount, birth=:birth WHERE id=:id",
        { { QStringLiteral(":device"), device },
            { QStringLiteral(":mount"), mount.isEmpty() ? QVariant(QVariant::String) : QVariant(mount) },
            { QStringLiteral(":birth"), birth == 0 ? QVariant(QVariant::LongLong) : QVariant(birth) },
            { QStringLiteral(":id"), id } });
    if (!ok)
        log().error(
            QStringLiteral("Could not record the file system of folder %1: %2").arg(id).arg(m_lastErrorText));
    return ok;
}

// Deletes rows in every state, and leaves the folders alone. A caller that needs both to disappear
// together has to put this and removeMountpointFolders() inside one Transaction.
void Database::removeMountpointFiles(int mountpoint)
{
    run("DELETE FROM files WHERE mountpoint = :mountpoint",
        { { QStringLiteral(":mountpoint"), mountpoint } });
}

void Database::removeMountpointFolders(int mountpoint)
{
    run("DELETE FROM folders WHERE mountpoint = :mountpoint",
        { { QStringLiteral(":mountpoint"), mountpoint } });
}

// Works for any state passed in, although the log message speaks of additions.
void Database::removeFilesInState(int state, int mountpoint)
{
    if (!run("DELETE FROM files WHERE state=:state AND mountpoint=:mountpoint",
            { { QStringLiteral(":state"), state }, { QStringLiteral(":mountpoint"), mountpoint } }))
        log().error(QStringLiteral("Could not delete pending additions from mountpoint: %1").arg(mountpoint));
}

// Moves all files of a mountpoint from one state to another in a single statement. The states need
// separate placeholders because the same column is both tested and set.
void Database::replaceFileState(int from, int to, int mountpoint)
{
    if (!run("UPDATE files SET state=:state1 WHERE state=:state2 AND mountpoint=:mountpoint",
            { { QStringLiteral(":state1"), to }, { QStringLiteral(":state2"), from },
                { QStringLiteral(":mountpoint"), mountpoint } }))
        log().error(QStringLiteral("Could not delete pending removals from mountpoint: %1").arg(mountpoint));
}

// The one size is written to every row that matches, so it serves as a marker value and not as the
// real size of a file.
void Database::replaceFileStateAndSize(int from, int to, qint64 size, int mountpoint)
{
    if (!run("UPDATE files SET state=:state1, size=:size WHERE state=:state2 AND mountpoint=:mountpoint",
            { { QStringLiteral(":state1"), to }, { QStringLiteral(":size"), size },
                { QStringLiteral(":state2"), from }, { QStringLiteral(":mountpoint"), mountpoint } }))
        log().error(QStringLiteral("Could not delete pending updates from mountpoint: %1").arg(mountpoint));
}

void Database::replaceFolderState(int from, int to, int mountpoint)
{
    if (!run("UPDATE folders SET state=:state1 WHERE state=:state2 AND mountpoint=:mountpoint",
            { { QStringLiteral(":state1"), to }, { QStringLiteral(":state2"), from },
                { QStringLiteral(":mountpoint"), mountpoint } }))
        log().error(QStringLiteral("Could not delete pending removals from mountpoint: %1").arg(mountpoint));
}

// The same checksum goes to all matching folders, which discards the digests they had. Folders in
// other states keep theirs.
void Database::replaceFolderStateAndChecksum(int from, int to, const QByteArray &checksum, int mountpoint)
{
    if (!run("UPDATE folders SET state=:state1, checksum=:checksum WHERE state=:state2 AND "
             "mountpoint=:mountpoint",
            { { QStringLiteral(":state1"), to },
                { QStringLiteral(":checksum"), checksum.isNull() ? QByteArray("") : checksum },
                { QStringLiteral(":state2"), from }, { QStringLiteral(":mountpoint"), mountpoint } }))
        log().error(QStringLiteral("Could not delete pending updates from mountpoint: %1").arg(mountpoint));
}

} // namespace Scan
