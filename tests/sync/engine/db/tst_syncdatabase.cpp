/*
 * Opens sync databases in each condition a file can be in: absent, written by an older client,
 * already current, from a newer version, damaged or locked. The HSyncDatabase under test does the
 * opening through load(), and the fixture looks at the same file through a side connection of its
 * own, so what is checked is what reached the file. An opened file must end with one fixed set of
 * tables and columns. A refused one must be left as it was, with no connection behind it.
 */
#include "syncdbfixture.h"

#include <QFile>
#include <QtTest>

class tst_SyncDatabase : public QObject
{
    Q_OBJECT

private slots:
    void createsSchema();
    void loadsTwiceAndAgainAfterUnload();
    void migratesOldFile();
    void refusesFile_data();
    void refusesFile();
    void refusesSchemaStepItCannotWrite();
    void connectionsAreUnique();
};

namespace {

// Compared as a list, so order counts. The last three columns are missing from the old file below.
// The same list is expected of new and migrated files, so added columns have to come at the end.
const QStringList kFolderColumns { "hcc_id", "hcc_stateid", "hcc_remotepath", "hcc_localpath", "hcc_basepath",
    "hcc_relativepath", "hcc_state", "hcc_parent", "hcc_newpath" };
// The old file has the first 14 of these 16. The folder id and the new path are added by the
// migration.
const QStringList kFileColumns { "hcc_id", "hcc_remotepath", "hcc_remotesize", "hcc_localpath",
    "hcc_localsize", "hcc_relativepath", "hcc_created", "hcc_modified", "hcc_updated", "hcc_status",
    "hcc_checksum", "hcc_state", "hcc_uuid", "hcc_revision", "hcc_folderid", "hcc_newpath" };
// In name order, because the test compares whole lists.
const QStringList kIndexes { "hct_files_checksum", "hct_files_folder_idx", "hct_folders_parent_idx",
    "hct_lpath_idx", "hct_lpath_idx_folders", "hct_rpath_idx", "hct_rpath_idx_folders", "hct_unique_event",
    "hct_unique_shares" };

// A file of the older client: deprecated tables and indexes, the first
// columns only, and two rows on one local path.
const QStringList kOldFile {
    "CREATE TABLE hct_folders (hcc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, hcc_stateid, hcc_remotepath, "
    "hcc_localpath, hcc_basepath, hcc_relativepath )",
    "CREATE TABLE hct_files (hcc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, hcc_remotepath, hcc_remotesize "
    "INTEGER, "
    "hcc_localpath, hcc_localsize INTEGER, hcc_relativepath, hcc_created INTEGER, hcc_modified INTEGER, "
    "hcc_updated "
    "INTEGER, hcc_status, hcc_checksum, hcc_state, hcc_uuid, hcc_revision )",
    "CREATE TABLE hct_states (id INTEGER)",
    "CREATE TABLE hct_syncqueues (id INTEGER, hash)",
    "CREATE INDEX hct_lhash_index ON hct_syncqueues (hash)",
    "CREATE INDEX hct_folder_localpathhash ON hct_folders (hcc_localpath)",
    "INSERT INTO hct_folders (hcc_remotepath, hcc_localpath, hcc_basepath) VALUES ('/u/Harvo/Sync', "
    "'/home/u/Sync', '/home/u/Sync')",
    "INSERT INTO hct_files (hcc_remotepath, hcc_localpath, hcc_localsize, hcc_state, hcc_uuid, hcc_revision) "
    "VALUES "
    "('/u/Harvo/Sync/a.txt', '/home/u/Sync/a.txt', 3, 'UpdatedFileState', "
    "'{6f1c1e5a-0f0e-11ee-8000-000000000001}', 7)",
    // 11 is what the older client wrote after every upload, not a revision.
    "INSERT INTO hct_files (hcc_remotepath, hcc_localpath, hcc_localsize, hcc_state, hcc_revision) VALUES "
    "('/u/Harvo/Sync/b.txt', "
    "'/home/u/Sync/a.txt', 4, 'UpdatedFileState', 11)",
};

} // namespace

void tst_SyncDatabase::createsSchema()
{
    SyncDbFixture fixture;
    bool ok = false;
    auto db = fixture.open(&ok);
    QVERIFY(ok);
    QVERIFY(db->isLoaded());
    QCOMPARE(fixture.names(QStringLiteral("table")),
        QStringList({ "hct_blockingevents", "hct_files", "hct_folders", "hct_shares" }));
    QCOMPARE(fixture.names(QStringLiteral("index")), kIndexes);
    QCOMPARE(fixture.columns(QStringLiteral("hct_folders")), kFolderColumns);
    QCOMPARE(fixture.columns(QStringLiteral("hct_files")), kFileColumns);
    // The version is stored in the file itself, where a later load can tell an old file from a
    // current or newer one.
    QCOMPARE(
        fixture.value(QStringLiteral("PRAGMA user_version")).toInt(), HDao::HSyncDatabase::SchemaVersion);
    // WAL mode is kept in the file, so the side connection sees it too. It lets a second
    // connection read while the owner writes.
    QCOMPARE(fixture.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
}

// One object goes through load, load again, unload and load. It keeps its connection name
// throughout, while Qt's registry holds that name only as long as the database is loaded.
void tst_SyncDatabase::loadsTwiceAndAgainAfterUnload()
{
    SyncDbFixture fixture;
    bool ok = false;
    auto db = fixture.open(&ok);
    QVERIFY(ok);
    const QString name = db->connectionName();
    QCOMPARE(name.size(), 32);
    // Loading an open database succeeds and does nothing harmful to it.
    QVERIFY(db->load());
    QVERIFY(db->unload());
    QVERIFY(!db->isLoaded());
    // The name has to leave Qt's registry too, or the next load would add a connection under a
    // name still in use.
    QVERIFY(!QSqlDatabase::contains(name));
    // A closed database answers as a failed statement would.
    QVERIFY(!db->getFolderByLocalPath(fixture.local(QString())).isValid());
    QVERIFY(db->load());
    QCOMPARE(db->connectionName(), name);
    SyncFolder root(
        QFileInfo(QStringLiteral("/home/u/Sync")), fixture.config(), QStringLiteral("/u/Harvo/Sync"));
    // Proves that the reopened connection can write and read, not just that load() returned true.
    QVERIFY(db->insertFolder(root));
    QVERIFY(db->getFolderByLocalPath(QStringLiteral("/home/u/Sync")).isValid());
}

void tst_SyncDatabase::migratesOldFile()
{
    SyncDbFixture fixture;
    QVERIFY(fixture.exec(kOldFile));
    // The side connection lets go of the file before the migration starts, so no other connection
    // can get in its way. The fixture's later queries go through it again.
    fixture.closeSide();

    bool ok = false;
    auto db = fixture.open(&ok);
    // The duplicate local path keeps the unique index from being made, which
    // does not stop the file from opening.
    QVERIFY(ok);
    // The two deprecated tables are gone, and the tables the old file lacked have been made.
    QCOMPARE(fixture.names(QStringLiteral("table")),
        QStringList({ "hct_blockingevents", "hct_files", "hct_folders", "hct_shares" }));
    QVERIFY(!fixture.names(QStringLiteral("index")).contains(QStringLiteral("hct_lhash_index")));
    QVERIFY(!fixture.names(QStringLiteral("index")).contains(QStringLiteral("hct_folder_localpathhash")));
    // The two file rows on /home/u/Sync/a.txt rule out this unique index. Their remote paths
    // differ, so the one on the remote path can be made.
    QVERIFY(!fixture.names(QStringLiteral("index")).contains(QStringLiteral("hct_lpath_idx")));
    QVERIFY(fixture.names(QStringLiteral("index")).contains(QStringLiteral("hct_rpath_idx")));
    QCOMPARE(fixture.columns(QStringLiteral("hct_folders")), kFolderColumns);
    QCOMPARE(fixture.columns(QStringLiteral("hct_files")), kFileColumns);

    const SyncFolder root = db->getFolderByLocalPath(QStringLiteral("/home/u/Sync"));
    QVERIFY(root.isValid());
    // The old file had no parent and no state column, so its rows read back with 0 and NotUpdated.
    QCOMPARE(root.parent(), 0);
    QCOMPARE(root.state(), int(SyncFolder::NotUpdated));
    const HSyncFile file = db->getFileByRemotePath(QStringLiteral("/u/Harvo/Sync/a.txt"));
    QVERIFY(file.isValid());
    // This row has a uuid and keeps its revision 7. The row for b.txt has none, and its 11 reads
    // back as 0 further down.
    QCOMPARE(file.revision(), 7);
    QCOMPARE(file.uuid(), QUuid(QStringLiteral("{6f1c1e5a-0f0e-11ee-8000-000000000001}")));
    QCOMPARE(file.state(), UpdatedFileState);
    // The migration keeps both rows of the duplicate path and does not choose between them.
    QCOMPARE(db->getAllFiles().size(), 2);
    QCOMPARE(db->getFileByRemotePath(QStringLiteral("/u/Harvo/Sync/b.txt")).revision(), 0);

    // Opening again changes nothing.
    db.reset();
    // Joins the SQL text of the whole schema into one value. A table, column or index added by the
    // second load would change it.
    const QVariant schema
        = fixture.column(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master"));
    db = fixture.open(&ok);
    QVERIFY(ok);
    QCOMPARE(fixture.column(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master")), schema);
}

void tst_SyncDatabase::refusesFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("newer version") << "newer";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("in a missing folder") << "missing";
}

// Each case prepares something at the path, keeps its bytes, and expects load() to fail without a
// trace in the file, in Qt's connection list or on disk.
void tst_SyncDatabase::refusesFile()
{
    QFETCH(QString, kind);
    SyncDbFixture fixture;
    QString path = fixture.path();
    QByteArray before;
    if (kind == QLatin1String("newer")) {
        // The table is foreign to this schema, so tables made before the version check would show
        // up next to it.
        QVERIFY(fixture.exec(
            { QStringLiteral("CREATE TABLE hct_future (x)"), QStringLiteral("PRAGMA user_version = 9") }));
        fixture.closeSide();
    } else if (kind == QLatin1String("garbage")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        // SQLite creates a missing file but not a missing directory, and load() must not make the
        // directory either.
        path = QFileInfo(path).absolutePath() + QStringLiteral("/nothere/dlsq.db");
    }
    {
        // In the folder and missing cases the open fails, and the later comparison is skipped for
        // the same reason. The block closes the file again before the load.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            before = file.readAll();
    }

    HDao::HSyncDatabase db(path, fixture.config());
    QVERIFY(!db.load());
    QVERIFY(!db.isLoaded());
    QVERIFY(!QSqlDatabase::contains(db.connectionName()));
    QFile file(path);
    // The version has to be checked before anything is written. Even a switch of the journal mode
    // would change bytes in the file.
    if (file.open(QIODevice::ReadOnly))
        QCOMPARE(file.readAll(), before);
    if (kind == QLatin1String("newer"))
        QCOMPARE(fixture.names(QStringLiteral("table")), QStringList { "hct_future" });
    if (kind == QLatin1String("missing"))
        QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
}

void tst_SyncDatabase::refusesSchemaStepItCannotWrite()
{
    SyncDbFixture fixture;
    QVERIFY(fixture.exec(kOldFile));
    // WAL comes first, so that the lock stops writers but not readers. BEGIN IMMEDIATE takes the
    // write lock at once instead of at the first write, so load() can read the old schema and
    // fails when it has to change it.
    QVERIFY(fixture.exec({ QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("BEGIN IMMEDIATE") }));

    // Another connection holds the write lock for longer than the busy wait.
    HDao::HSyncDatabase db(fixture.path(), fixture.config());
    QVERIFY(!db.load());
    QVERIFY(fixture.exec({ QStringLiteral("ROLLBACK") }));
    // Still the 14 old columns and the deprecated table: a migration that fails leaves no
    // half-changed schema behind.
    QCOMPARE(fixture.columns(QStringLiteral("hct_files")).size(), 14);
    QVERIFY(fixture.names(QStringLiteral("table")).contains(QStringLiteral("hct_syncqueues")));

    // Once the lock is gone the same object opens and migrates.
    QVERIFY(db.load());
    QCOMPARE(fixture.columns(QStringLiteral("hct_files")), kFileColumns);
}

// Qt replaces a connection when another is added under the same name. Two objects on one file
// therefore need different names, or the second load would pull the connection from under the
// first.
void tst_SyncDatabase::connectionsAreUnique()
{
    SyncDbFixture fixture;
    HDao::HSyncDatabase first(fixture.path());
    HDao::HSyncDatabase second(fixture.path());
    QVERIFY(first.connectionName() != second.connectionName());
    QVERIFY(first.load());
    QVERIFY(second.load());
}

QTEST_GUILESS_MAIN(tst_SyncDatabase)
#include "tst_syncdatabase.moc"
