/*
 * Tests the base class for SQLite files against real databases in temporary folders. TestDatabase
 * plugs lambdas into the two virtual hooks, so a test decides what happens while open_database()
 * sets up the connection, checks that the file is readable, begins a transaction, runs the schema
 * step and commits. makeDatabase() prepares a filled file for tests that need existing content,
 * and comparing raw file bytes shows whether a refused open changed it. Connection names are
 * shared by the whole process, and cleanup() fails a test that leaves one registered, so database
 * handles and queries have to be released in time.
 */
#include "databasetemplate.h"
#include "temptree.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <memory>

using HDao::DatabaseTemplate;

namespace QTest {
// QCOMPARE uses this to print both errors when they differ. Qt Test releases the text with
// delete[], which is why it is allocated with qstrdup().
template <> char *toString(const Error &error)
{
    return qstrdup(qPrintable(QStringLiteral("%1: %2").arg(int(error.code())).arg(error.message())));
}
} // namespace QTest

namespace {

using Step = std::function<Error(const QSqlDatabase &)>;

// IF NOT EXISTS lets the same step run on a new file and on one from makeDatabase(), whose wider
// items table it leaves alone.
Error createItems(const QSqlDatabase &db)
{
    return DatabaseTemplate::exec(
        db, QStringLiteral("CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT)"));
}

// A database whose schema step and connection set-up the test decides.
class TestDatabase : public DatabaseTemplate
{
public:
    // An empty step counts as success and does nothing, so by default the connection set-up is
    // skipped and the schema step creates the items table.
    TestDatabase(const QString &name, const QString &path, Step create = createItems, Step configure = {})
        : DatabaseTemplate(name, path)
        , m_create(std::move(create))
        , m_configure(std::move(configure))
    {
    }
    // Shows whether an open got as far as the schema step, and how often.
    int createCalls = 0;

protected:
    Error create_tables() override
    {
        ++createCalls;
        // database() already gives the open connection here, although open_database() has not
        // returned yet.
        return m_create ? m_create(database()) : Error();
    }
    Error configure_connection() override { return m_configure ? m_configure(database()) : Error(); }

private:
    Step m_create;
    Step m_configure;
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A real database of several pages: an items table with an index and a view.
QString makeDatabase(const TempTree &tree, const QString &name = QStringLiteral("db/items.db"), int rows = 10)
{
    const QString path = tree.path(name);
    // The schema step also inserts the rows, so tables and content are committed together by the
    // open.
    TestDatabase db(QStringLiteral("maker"), path, [rows](const QSqlDatabase &connection) {
        // The order matters: the index and the view refer to items, so that table is created
        // first.
        for (const char *sql : { "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, Size INTEGER)",
                 "CREATE INDEX items_by_name ON items (name)", "CREATE TABLE others (id INTEGER PRIMARY KEY)",
                 "CREATE VIEW named AS SELECT name FROM items" }) {
            const Error error = DatabaseTemplate::exec(connection, QLatin1String(sql));
            if (error.code() != Error::NoError)
                return error;
        }
        QSqlQuery insert(connection);
        insert.prepare(QStringLiteral("INSERT INTO items (name, Size) VALUES (:name, :size)"));
        for (int i = 0; i < rows; ++i) {
            // Long names make the file grow quickly: each takes at least 107 characters and is
            // stored in both the table and the index. With 400 rows, that is well over the eight
            // pages the truncation test asks for.
            insert.bindValue(
                QStringLiteral(":name"), QStringLiteral("item %1 ").arg(i) + QString(100, QLatin1Char('n')));
            insert.bindValue(QStringLiteral(":size"), i);
            const Error error = DatabaseTemplate::exec(insert);
            if (error.code() != Error::NoError)
                return error;
        }
        return Error();
    });
    const Error error = db.open_database();
    // The check macros can only leave the function they stand in, so a helper that returns a path
    // aborts the run instead.
    if (error.code() != Error::NoError)
        qFatal("cannot make the test database: %s", qPrintable(error.message()));
    // Frees the connection name and the file before a test opens the same path under its own name.
    db.close();
    return path;
}

} // namespace

class TestDatabaseTemplate : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each data row, so a leak is reported
    // next to the run that caused it.
    void cleanup();
    void openCreatesFolderAndSchema();
    void closeRemovesOrKeepsConnection();
    void openRefusals();
    void failingSchemaStepLeavesNothing_data();
    void failingSchemaStepLeavesNothing();
    void badFilesAreRefusedUntouched_data();
    void badFilesAreRefusedUntouched();
    void lockedDatabaseFailsWithoutHanging_data();
    void lockedDatabaseFailsWithoutHanging();
    void connectionNameInUse();
    void destructorClosesForgottenConnection();
    void schemaChecks_data();
    void schemaChecks();
    void checksOnUnusableConnection();
    void ensureColumn();
    void addColumnDefinitions_data();
    void addColumnDefinitions();
    void queryTextWritesBoundValues();
    void userVersion();
};

void TestDatabaseTemplate::cleanup()
{
    // Every test closes what it opened.
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
}

void TestDatabaseTemplate::openCreatesFolderAndSchema()
{
    TempTree tree;
    // Neither of the two folders exists yet; opening has to create both, since SQLite creates only
    // the file.
    const QString path = tree.path(QStringLiteral("new/folder/a.db"));
    TestDatabase db(QStringLiteral("a"), path);
    QVERIFY(!db.is_open());
    // The object hands out a valid connection only between a successful open and the close; the
    // end of the test checks the other side.
    QVERIFY(!db.database().isValid());

    const Error error = db.open_database();
    QCOMPARE(error, Error());
    QVERIFY(db.is_open());
    QCOMPARE(db.createCalls, 1);
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(db.database().isOpen());
    QVERIFY(DatabaseTemplate::table_exists(QStringLiteral("items"), db.database()));
    db.close();
    QVERIFY(!db.is_open());
    QVERIFY(!db.database().isValid());
}

void TestDatabaseTemplate::closeRemovesOrKeepsConnection()
{
    TempTree tree;
    TestDatabase db(QStringLiteral("keep"), tree.path(QStringLiteral("k.db")));
    QCOMPARE(db.open_database(), Error());
    // With true, the connection stays registered under its name, but the object lets go of it, so
    // database() is invalid either way.
    db.close(true);
    QVERIFY(QSqlDatabase::contains(QStringLiteral("keep")));
    QVERIFY(!db.database().isValid());

    // Reopening replaces the kept connection.
    QCOMPARE(db.open_database(), Error());
    QVERIFY(DatabaseTemplate::table_exists(QStringLiteral("items"), db.database()));
    db.close();
    // The plain close also removes the name, including one that an earlier close had kept.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("keep")));
    db.close(); // a second close does nothing

    // set_database points the same object at another file.
    const QString other = tree.path(QStringLiteral("other.db"));
    // Called while the object is closed; the next open uses the new name and path.
    db.set_database(QStringLiteral("other"), other);
    QCOMPARE(db.open_database(), Error());
    QCOMPARE(db.database().databaseName(), other);
    db.close();
}

void TestDatabaseTemplate::openRefusals()
{
    TestDatabase empty(QStringLiteral("empty"), QString());
    // An empty path is refused before any file or connection comes into being.
    QCOMPARE(empty.open_database(),
        Error(Error::InvalidState, QStringLiteral("Cannot create database from null")));
    QVERIFY(!empty.is_open());

    TempTree tree;
    TestDatabase twice(QStringLiteral("twice"), tree.path(QStringLiteral("t.db")));
    QCOMPARE(twice.open_database(), Error());
    // The second open is an error but must not disturb the first: the connection still works, and
    // the schema step has run once.
    QCOMPARE(twice.open_database(), Error(Error::AlreadyStarted, QString()));
    QVERIFY(twice.is_open());
    QVERIFY(DatabaseTemplate::table_exists(QStringLiteral("items"), twice.database()));
    QCOMPARE(twice.createCalls, 1);
    twice.close();

    // A path that cannot be a file.
    TestDatabase folder(QStringLiteral("folder"), tree.mkdir(QStringLiteral("a-folder")));
    // SQLite cannot open a folder as a database. The message carries the path and then the
    // driver's text, of which only the fixed start is compared.
    const Error error = folder.open_database();
    QCOMPARE(error.code(), Error::InvalidState);
    QVERIFY2(error.message().startsWith(
                 QStringLiteral("Unable to open database ") + tree.path("a-folder") + " - "),
        qPrintable(error.message()));
    QVERIFY(!folder.is_open());
}

void TestDatabaseTemplate::failingSchemaStepLeavesNothing_data()
{
    QTest::addColumn<bool>("inTransaction");
    QTest::newRow("in a transaction") << true;
    // The connection set-up leaves a transaction open, so none can begin.
    QTest::newRow("without a transaction") << false;
}

void TestDatabaseTemplate::failingSchemaStepLeavesNothing()
{
    QFETCH(bool, inTransaction);
    TempTree tree;
    const QString path = makeDatabase(tree);
    const QByteArray before = fileBytes(path);

    const Error boom(Error::DatabaseError, QStringLiteral("boom"));
    // Makes two real changes before it fails, so there is something to undo. Their results are
    // ignored because the step reports its own error in either case.
    Step halfway = [boom](const QSqlDatabase &db) {
        (void)DatabaseTemplate::exec(db, QStringLiteral("CREATE TABLE added (x)"));
        (void)DatabaseTemplate::exec(db, QStringLiteral("DELETE FROM items"));
        return boom;
    };
    Step configure;
    // SQLite does not nest transactions, so after this BEGIN the one that open_database() wants to
    // start is refused, and the open carries on inside the one already there.
    if (!inTransaction)
        configure
            = [](const QSqlDatabase &db) { return DatabaseTemplate::exec(db, QStringLiteral("BEGIN")); };
    TestDatabase db(QStringLiteral("fails"), path, halfway, configure);
    // The schema step's error reaches the caller unchanged, with no text put in front of it.
    QCOMPARE(db.open_database(), boom);
    QVERIFY(!db.is_open());
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("fails")));
    // Closing the connection drops the unfinished work as well.
    QCOMPARE(fileBytes(path), before);
    // A journal left behind would mean that changes were still waiting to be rolled back at the
    // next open.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
}

void TestDatabaseTemplate::badFilesAreRefusedUntouched_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("driverText");

    QByteArray garbage(8192, Qt::Uninitialized);
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator random(42);
    for (char &byte : garbage)
        byte = char(random.bounded(256));
    QTest::newRow("garbage") << garbage << "file is not a database";
    QTest::newRow("text") << QByteArray("just some notes\n") << "file is not a database";

    TempTree tree;
    // The temporary tree goes away with this function, so the rows carry the bytes and not a path.
    const QByteArray whole = fileBytes(makeDatabase(tree, QStringLiteral("big.db"), 400));
    // Guards the next row: the file must exceed 32768 bytes, so that cutting it in half really
    // removes whole pages.
    QVERIFY(whole.size() > 8 * 4096);
    // The start of the file is intact and still describes the full size, so the damage shows only
    // when SQLite compares it with what is there.
    QTest::newRow("truncated") << whole.left(whole.size() / 2) << "malformed";
    // SQLite's file header is 100 bytes long, so this is a header without even one complete page.
    QTest::newRow("header only") << whole.left(100) << "";
}

void TestDatabaseTemplate::badFilesAreRefusedUntouched()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, driverText);
    TempTree tree;
    const QString path = tree.write(QStringLiteral("bad.db"), content);

    TestDatabase db(QStringLiteral("bad"), path);
    const Error error = db.open_database();
    QCOMPARE(error.code(), Error::InvalidState);
    QVERIFY2(
        error.message().startsWith(QStringLiteral("Unable to read database ") + path + QStringLiteral(" - ")),
        qPrintable(error.message()));
    QVERIFY2(error.message().contains(driverText), qPrintable(error.message()));
    // The file is refused while being checked, before the schema step could write to it.
    QCOMPARE(db.createCalls, 0);
    QVERIFY(!db.is_open());
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("bad")));
    // An open that failed must leave even a damaged file as it was, so that its content is not
    // lost to a new schema.
    QCOMPARE(fileBytes(path), content);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
}

void TestDatabaseTemplate::lockedDatabaseFailsWithoutHanging_data()
{
    QTest::addColumn<QStringList>("lock");
    QTest::addColumn<QString>("failedStep");
    QTest::addColumn<int>("code");
    // An exclusive lock stops the first read, a reserved one the first write,
    // and a reader's shared lock the commit. The open sequence fails with
    // InvalidState; the schema step's own error comes back as it is.
    QTest::newRow("exclusive") << QStringList { "BEGIN EXCLUSIVE" } << "Unable to read database"
                               << int(Error::InvalidState);
    QTest::newRow("reserved") << QStringList { "BEGIN IMMEDIATE" } << "Unable to fetch row"
                              << int(Error::DatabaseError);
    QTest::newRow("shared") << QStringList { "BEGIN", "SELECT count(*) FROM items" } << "Unable to commit"
                            << int(Error::InvalidState);
}

// A second connection holds the lock for the whole open, so the blocked step has to give up with
// an error. Comparing the bytes at the end shows that a failure at any of the three stages leaves
// nothing behind.
void TestDatabaseTemplate::lockedDatabaseFailsWithoutHanging()
{
    QFETCH(QStringList, lock);
    QFETCH(QString, failedStep);
    QFETCH(int, code);
    TempTree tree;
    const QString path = makeDatabase(tree);
    const QByteArray before = fileBytes(path);
    {
        // The handle and its query live in this block because removeDatabase() below needs all
        // users of the connection to be gone.
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(path);
        QVERIFY(locker.open());
        QSqlQuery hold(locker);
        for (const QString &statement : lock) {
            QVERIFY2(hold.exec(statement), qPrintable(hold.lastError().text()));
            // Reads the SELECT to its end. The lock outlives the last row because the transaction
            // begun before it is still open.
            while (hold.next()) { }
        }

        TestDatabase db(QStringLiteral("locked"), path, [](const QSqlDatabase &connection) {
            // The table is not in the file, so this step has to write; with one that was already
            // there, the reserved and shared rows would not reach their failing stage.
            return DatabaseTemplate::exec(connection, QStringLiteral("CREATE TABLE IF NOT EXISTS later (x)"));
        });
        // Set before the open, so that its steps wait only briefly for a lock that will not be
        // released.
        db.set_busy_timeout(50);
        const Error error = db.open_database();
        QCOMPARE(int(error.code()), code);
        QVERIFY2(error.message().contains(QStringLiteral("database is locked")), qPrintable(error.message()));
        QVERIFY2(error.message().contains(failedStep), qPrintable(error.message()));
        QVERIFY(!db.is_open());
        // The failed open also gives its connection name back, so a later attempt can use it.
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("locked")));

        // Ends the transaction and with it the lock, before the connection is closed.
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        locker.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    QCOMPARE(fileBytes(path), before);
}

void TestDatabaseTemplate::connectionNameInUse()
{
    TempTree tree;
    TestDatabase first(QStringLiteral("shared"), tree.path(QStringLiteral("first.db")));
    TestDatabase second(QStringLiteral("shared"), tree.path(QStringLiteral("second.db")));
    QCOMPARE(first.open_database(), Error());
    // QSqlDatabase::addDatabase() replaces an existing connection of the same name, which would
    // pull it from under the first object; the open has to refuse before that.
    QCOMPARE(second.open_database(),
        Error(Error::InvalidState, QStringLiteral("Database connection shared is already in use")));
    // The first owner's connection is untouched.
    QVERIFY(first.database().isOpen());
    QCOMPARE(first.database().databaseName(), tree.path(QStringLiteral("first.db")));
    first.close();
    // Once the first owner has closed, the name is free and the same object can try again.
    QCOMPARE(second.open_database(), Error());
    second.close();
}

void TestDatabaseTemplate::destructorClosesForgottenConnection()
{
    TempTree tree;
    // Held by pointer so that the destructor can run before the check, without a close() call.
    auto db = std::make_unique<TestDatabase>(QStringLiteral("forgotten"), tree.path(QStringLiteral("f.db")));
    QCOMPARE(db->open_database(), Error());
    db.reset();
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("forgotten")));
}

void TestDatabaseTemplate::schemaChecks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("table") << "table"
                           << "items"
                           << "" << true;
    QTest::newRow("table missing") << "table"
                                   << "missing"
                                   << "" << false;
    QTest::newRow("an index is no table") << "table"
                                          << "items_by_name"
                                          << "" << false;
    QTest::newRow("a view is no table") << "table"
                                        << "named"
                                        << "" << false;
    // Pasted into the query between quotes, this text would turn the condition into one that holds
    // for every row; bound as a value, it is merely the name of no table.
    QTest::newRow("hostile table name is only a value") << "table"
                                                        << "items' OR '1'='1"
                                                        << "" << false;
    QTest::newRow("column") << "column"
                            << "items"
                            << "name" << true;
    // SQLite itself ignores case in column names, but this check compares exactly, so "size" does
    // not find "Size".
    QTest::newRow("column case matters") << "column"
                                         << "items"
                                         << "size" << false;
    QTest::newRow("column mixed case") << "column"
                                       << "items"
                                       << "Size" << true;
    // A missing table is an ordinary "no": the test also demands that the failed flag is clear for
    // this row.
    QTest::newRow("column of missing table") << "column"
                                             << "missing"
                                             << "name" << false;
    QTest::newRow("index") << "index"
                           << "items"
                           << "items_by_name" << true;
    // The index exists, but on items, so both the table and the index name have to fit.
    QTest::newRow("index of another table") << "index"
                                            << "others"
                                            << "items_by_name" << false;
    QTest::newRow("index missing") << "index"
                                   << "items"
                                   << "missing" << false;
}

void TestDatabaseTemplate::schemaChecks()
{
    QFETCH(QString, kind);
    QFETCH(QString, table);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    TempTree tree;
    TestDatabase db(QStringLiteral("checks"), makeDatabase(tree));
    QCOMPARE(db.open_database(), Error());
    // Starts as true, so the check at the end proves that the function clears it when the query
    // works.
    bool failed = true;
    bool found = false;
    if (kind == QLatin1String("table"))
        found = DatabaseTemplate::table_exists(table, db.database(), &failed);
    else if (kind == QLatin1String("column"))
        found = DatabaseTemplate::table_has_column(table, name, db.database(), &failed);
    else
        found = DatabaseTemplate::table_has_index(table, name, db.database(), &failed);
    QCOMPARE(found, expected);
    QVERIFY(!failed);
    db.close();
}

void TestDatabaseTemplate::checksOnUnusableConnection()
{
    // A default-constructed QSqlDatabase has no driver, so no query on it can run.
    const QSqlDatabase none;
    // Starts as false and is reset before each call, so a true value must come from that call. The
    // flag is what separates "not there" from "could not ask", as both return false.
    bool failed = false;
    QVERIFY(!DatabaseTemplate::table_exists(QStringLiteral("items"), none, &failed));
    QVERIFY(failed);
    failed = false;
    QVERIFY(
        !DatabaseTemplate::table_has_column(QStringLiteral("items"), QStringLiteral("name"), none, &failed));
    QVERIFY(failed);
    failed = false;
    QVERIFY(!DatabaseTemplate::table_has_index(QStringLiteral("items"), QStringLiteral("i"), none, &failed));
    QVERIFY(failed);
    failed = false;
    // Only the flag matters here; the number returned with a failure is not used.
    DatabaseTemplate::user_version(none, &failed);
    QVERIFY(failed);

    const QSqlError error
        = DatabaseTemplate::ensure_column(QStringLiteral("items"), QStringLiteral("x"), none);
    QCOMPARE(error.type(), QSqlError::ConnectionError);
    // ensure_column() looks the column up first and stops when that fails, so it does not try to
    // add a column it knows nothing about.
    QCOMPARE(error.driverText(), QStringLiteral("Failed to call table_has_column"));
    QCOMPARE(DatabaseTemplate::exec(none, QStringLiteral("SELECT 1")).code(), Error::DatabaseError);
}

void TestDatabaseTemplate::ensureColumn()
{
    TempTree tree;
    TestDatabase db(QStringLiteral("ensure"), makeDatabase(tree));
    QCOMPARE(db.open_database(), Error());
    {
        // The inner block releases this copy of the handle before close() removes the connection.
        const QSqlDatabase connection = db.database();
        // sqlite_master keeps the CREATE statement of the table, so comparing its text reveals any
        // change to the columns.
        const auto schema = [&connection] {
            QSqlQuery query(connection);
            query.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'items'"));
            return query.next() ? query.value(0).toString() : QString();
        };
        const QString original = schema();

        QCOMPARE(DatabaseTemplate::ensure_column(QStringLiteral("items"), QStringLiteral("name"), connection)
                     .type(),
            QSqlError::NoError);
        // The column was there already, so nothing may be altered.
        QCOMPARE(schema(), original);

        QCOMPARE(DatabaseTemplate::ensure_column(QStringLiteral("items"), QStringLiteral("added"), connection)
                     .type(),
            QSqlError::NoError);
        QVERIFY(
            DatabaseTemplate::table_has_column(QStringLiteral("items"), QStringLiteral("added"), connection));
        const QString widened = schema();
        // SQLite appends a new column's text to the stored statement, just before the closing
        // bracket.
        QVERIFY(widened.endsWith(QStringLiteral(", added)")));
        QCOMPARE(DatabaseTemplate::ensure_column(QStringLiteral("items"), QStringLiteral("added"), connection)
                     .type(),
            QSqlError::NoError);
        // The second call finds the column and does nothing; a repeated ALTER TABLE would fail
        // with a duplicate name.
        QCOMPARE(schema(), widened);

        // Names are pasted into SQL, so only plain identifiers get there.
        for (const auto &[table, column] :
            { std::pair<QString, QString>("items", "late INTEGER"), { "items", "x); DROP TABLE others; --" },
                { "items; DROP TABLE others", "x" }, { "", "x" } }) {
            // Even "late INTEGER" is refused, because this function takes a bare name; a type or
            // default goes through add_column().
            const QSqlError refused = DatabaseTemplate::ensure_column(table, column, connection);
            QVERIFY2(refused.type() != QSqlError::NoError, qPrintable(table + " / " + column));
        }
        QCOMPARE(schema(), widened);
        // A DROP hidden in the names would have removed this table.
        QVERIFY(DatabaseTemplate::table_exists(QStringLiteral("others"), connection));
    }
    db.close();
}

void TestDatabaseTemplate::addColumnDefinitions_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("definition");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("bare name") << "items"
                               << "plain" << true;
    // SQLite accepts a NOT NULL column on an existing table only with a default that is not null,
    // so the two belong together.
    QTest::newRow("typed with default") << "items"
                                        << "count INTEGER NOT NULL DEFAULT 0" << true;
    QTest::newRow("negative real") << "items"
                                   << "ratio REAL DEFAULT -1.5" << true;
    // Comma and brackets are harmless inside the quotes, so the definition must be judged with its
    // literals in mind and not by single characters.
    QTest::newRow("quoted literal") << "items"
                                    << "label TEXT DEFAULT 'a, b (c)'" << true;
    // The definition is well formed; it is the existing column that makes the call fail.
    QTest::newRow("duplicate column") << "items"
                                      << "name TEXT" << false;
    QTest::newRow("missing table") << "missing"
                                   << "x" << false;
    QTest::newRow("table not an identifier") << "items x"
                                             << "x" << false;
    QTest::newRow("second statement") << "items"
                                      << "x; DROP TABLE others" << false;
    // An unclosed quote would swallow whatever SQL comes after the definition.
    QTest::newRow("open quote") << "items"
                                << "x TEXT DEFAULT 'a" << false;
    QTest::newRow("name not an identifier") << "items"
                                            << "\"x\" TEXT" << false;
}

void TestDatabaseTemplate::addColumnDefinitions()
{
    QFETCH(QString, table);
    QFETCH(QString, definition);
    QFETCH(bool, accepted);
    TempTree tree;
    TestDatabase db(QStringLiteral("add"), makeDatabase(tree));
    QCOMPARE(db.open_database(), Error());
    const QSqlError error = DatabaseTemplate::add_column(table, definition, db.database());
    // Accepted and refused rows share this check; the branches below then look at the effect on
    // the database.
    QCOMPARE(error.type() == QSqlError::NoError, accepted);
    if (accepted) {
        // The column name is the text up to the first space: "count" from "count INTEGER NOT NULL
        // DEFAULT 0".
        QVERIFY(DatabaseTemplate::table_has_column(
            table, definition.section(QLatin1Char(' '), 0, 0), db.database()));
    } else {
        // A refusal has to bring a readable reason, whether it comes from the check of the text or
        // from SQLite.
        QVERIFY(!error.text().isEmpty());
        QVERIFY(DatabaseTemplate::table_exists(QStringLiteral("others"), db.database()));
    }
    db.close();
}

void TestDatabaseTemplate::queryTextWritesBoundValues()
{
    TempTree tree;
    TestDatabase db(QStringLiteral("text"), makeDatabase(tree));
    QCOMPARE(db.open_database(), Error());
    QSqlQuery query(db.database());
    // Made to trip a simple search and replace: :name is also the beginning of :name2, it occurs
    // twice, and its value contains ":id".
    query.prepare(
        QStringLiteral("SELECT * FROM items WHERE name = :name OR name = :name2 OR id = :id OR id = :name"));
    query.bindValue(QStringLiteral(":name"), QStringLiteral("a :id b"));
    query.bindValue(QStringLiteral(":name2"), QStringLiteral("second"));
    query.bindValue(QStringLiteral(":id"), 7);
    QVERIFY(query.exec());
    // Replacing one name after another could give "a :id b2" for :name2, or turn the ":id" inside
    // the value into 7. The values stand without quotes, so this text is for reading, not for
    // running.
    QCOMPARE(DatabaseTemplate::query_text(query),
        QStringLiteral(
            "SELECT * FROM items WHERE name = a :id b OR name = second OR id = 7 OR id = a :id b"));

    QSqlQuery plain(db.database());
    QVERIFY(plain.exec(QStringLiteral("SELECT count(*) FROM items")));
    // A query without placeholders comes back as it was written.
    QCOMPARE(DatabaseTemplate::query_text(plain), QStringLiteral("SELECT count(*) FROM items"));
    db.close();
}

void TestDatabaseTemplate::userVersion()
{
    TempTree tree;
    const QString path = makeDatabase(tree);
    {
        TestDatabase db(QStringLiteral("version"), path, [](const QSqlDatabase &connection) {
            bool failed = true;
            // 0 is what SQLite reports for a file whose version was not set; the flag makes sure
            // that it was really read.
            if (DatabaseTemplate::user_version(connection, &failed) != 0 || failed)
                return Error(QStringLiteral("fresh file has a version"));
            // Written in the schema step, so the version is committed together with the tables it
            // describes.
            return DatabaseTemplate::set_user_version(connection, 3);
        });
        QCOMPARE(db.open_database(), Error());
        QCOMPARE(DatabaseTemplate::user_version(db.database()), 3);
        QCOMPARE(DatabaseTemplate::check_user_version(db.database(), 3), Error());
        // The number passed in is the newest version the caller knows, so version 3 is fine for 3
        // and 4 and is refused for 2.
        QCOMPARE(DatabaseTemplate::check_user_version(db.database(), 4), Error());
        db.close();
    }

    // An owner that knows only version 2 refuses the file and leaves it alone.
    const QByteArray before = fileBytes(path);
    TestDatabase older(QStringLiteral("older"), path, [](const QSqlDatabase &connection) {
        // The check has to come before any change to the tables: here it returns early, so the
        // DROP below is not reached.
        const Error newer = DatabaseTemplate::check_user_version(connection, 2);
        if (newer.code() != Error::NoError)
            return newer;
        return DatabaseTemplate::exec(connection, QStringLiteral("DROP TABLE items"));
    });
    const Error error = older.open_database();
    QCOMPARE(error.code(), Error::DatabaseError);
    QCOMPARE(error.message(), QStringLiteral("Database %1 has version 3, newer than the known 2").arg(path));
    QVERIFY(!older.is_open());
    // The refused file is the same to the byte, so a newer owner can still use it.
    QCOMPARE(fileBytes(path), before);
}

QTEST_GUILESS_MAIN(TestDatabaseTemplate)
#include "tst_databasetemplate.moc"
