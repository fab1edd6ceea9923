// c.db: created with its table and indexes, left as it is when it exists,
// rows identified by path and time.
#include "crash/cachedatabase.h"
#include "databasetemplate.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using Crashreporter::CacheDatabase;
using Crashreporter::CacheItem;

// Checks the crash reporter's cache against real SQLite files. Each test makes its own temporary
// directory, opens a CacheDatabase on it and reads the outcome from the returned Error or from the
// rows. open() has to succeed before any statement, and close() ends the use of the connection.
// Where a test needs a state the class does not produce itself, it writes to the database directly
// through QSqlQuery.
class tst_CrashCache : public QObject
{
    Q_OBJECT
private slots:
    void openCreatesTheTableAndIndexes();
    void anExistingTableIsLeftAsItIs();
    void rowsAreIdentifiedByPathAndTime();
    void nullColumnsReadAsEmpty();
    void twoCachesOpenAtOnce();
};

namespace {

// Makes a complete item in which only path and time usually differ between tests. The fixed size
// of 1234 turns up again in the expected text of a failed update.
CacheItem item(const QString &path, uint time, int kind = Crashreporter::LogFile)
{
    CacheItem i;
    i.kind = kind;
    i.path = path;
    i.time = time;
    i.size = 1234;
    i.valid = true;
    return i;
}

} // namespace

void tst_CrashCache::openCreatesTheTableAndIndexes()
{
    QTemporaryDir dir;
    CacheDatabase cache(dir.path());
    QCOMPARE(cache.open().code(), Error::NoError);
    QVERIFY(QFileInfo::exists(dir.path() + "/c.db"));
    const QSqlDatabase db = cache.connection();
    QVERIFY(HDao::DatabaseTemplate::table_exists("c", db));
    // The index over path and time is what makes a second insert of the same item fail.
    QVERIFY(HDao::DatabaseTemplate::table_has_index("c", "unique_file_path_time", db));
    QVERIFY(HDao::DatabaseTemplate::table_has_index("c", "file_path_idx", db));
    cache.close();
    // After close() the connection is no longer registered, so asking for it gives an invalid one.
    QVERIFY(!cache.connection().isValid());
}

void tst_CrashCache::anExistingTableIsLeftAsItIs()
{
    QTemporaryDir dir;
    {
        // The handle lives in a block of its own because removeDatabase() must not run while a
        // QSqlDatabase for that connection still exists.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "seed");
        db.setDatabaseName(dir.path() + "/c.db");
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec("CREATE TABLE c (id INTEGER PRIMARY KEY, type integer, time integer, size "
                                   "integer, attempts integer, checksum string, path string, known)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("seed");
    CacheDatabase cache(dir.path());
    QCOMPARE(cache.open().code(), Error::NoError);
    // The table made by hand has no indexes. Their absence after open() shows that an existing
    // table is accepted without being altered.
    QVERIFY(!HDao::DatabaseTemplate::table_has_index("c", "unique_file_path_time", cache.connection()));
}

void tst_CrashCache::rowsAreIdentifiedByPathAndTime()
{
    QTemporaryDir dir;
    CacheDatabase cache(dir.path());
    QCOMPARE(cache.open().code(), Error::NoError);
    CacheItem a = item("/data/log/app.log", 100);
    QCOMPARE(cache.insert(a).code(), Error::NoError);
    const Error twice = cache.insert(a);
    // The second insert hits the unique index, and the error names the path it could not add.
    QCOMPARE(twice.code(), Error::DatabaseError);
    QCOMPARE(twice.message(), QStringLiteral("Error adding /data/log/app.log"));
    QVERIFY(cache.contains(a));
    // One second more is a different row, so a log file that changed since then does not count as
    // cached.
    QVERIFY(!cache.contains(item("/data/log/app.log", 101)));

    const Error missing = cache.update(item("/data/log/other.log", 100));
    // An update that matches no row is reported as an error, with path, time and size in the text.
    QCOMPARE(missing.message(), QStringLiteral("No rows updated /data/log/other.log 100 1234"));

    a.known = true;
    a.attempts = 2;
    a.checksum = "abc";
    // Path and time are left as they were, since they pick out the row; the changed fields are the
    // ones written to it.
    QCOMPARE(cache.update(a).code(), Error::NoError);
    Error err;
    const QList<CacheItem> rows = cache.all(&err);
    QCOMPARE(err.code(), Error::NoError);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().path, a.path);
    QCOMPARE(rows.first().time, 100u);
    QCOMPARE(rows.first().attempts, 2);
    QVERIFY(rows.first().known);
    QCOMPARE(rows.first().size, qint64(1234));
    QVERIFY(rows.first().checksum.isEmpty()); // written, never read back

    cache.close();
    QCOMPARE(cache.update(a).code(), Error::DatabaseError); // a closed cache fails every statement
}

void tst_CrashCache::nullColumnsReadAsEmpty()
{
    QTemporaryDir dir;
    CacheDatabase cache(dir.path());
    QCOMPARE(cache.open().code(), Error::NoError);
    // Only the path is given, so the other columns are NULL. They must read as 0 and false, and
    // the row must still count as valid.
    QVERIFY(QSqlQuery(cache.connection()).exec("INSERT INTO c (path) VALUES ('/x')"));
    Error err;
    const QList<CacheItem> rows = cache.all(&err);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().attempts, 0);
    QCOMPARE(rows.first().size, qint64(0));
    QVERIFY(!rows.first().known);
    QVERIFY(rows.first().valid);
}

void tst_CrashCache::twoCachesOpenAtOnce()
{
    QTemporaryDir dir;
    CacheDatabase first(dir.path());
    // Both caches use the same file, so each needs a connection of its own; with a shared one,
    // closing the first would cut off the second.
    CacheDatabase second(dir.path());
    QCOMPARE(first.open().code(), Error::NoError);
    QCOMPARE(second.open().code(), Error::NoError);
    QCOMPARE(first.insert(item("/a", 1)).code(), Error::NoError);
    // The row is visible through the other connection at once, so the insert has been committed by
    // the time it returns.
    QVERIFY(second.contains(item("/a", 1)));
    first.close();
    QVERIFY(second.contains(item("/a", 1)));
}

QTEST_GUILESS_MAIN(tst_CrashCache)
#include "tst_crashcache.moc"
