/*
 * Checks the SQLite store of scanned files and folders, from opening and replacing its file to the
 * state changes a backup makes. Most tests write seed rows into the file first, open the database
 * on it, call one operation and read the rows back, partly with plain SQL. The seed's ids and
 * sizes are therefore shared knowledge: 10 to 19 are files of backup folder 1, 30 and 31 of backup
 * folder 2. The states seen as numbers are 1 added, 2 removed, 3 cancelled, 5 updated, 6 persisted
 * and 7 failed.
 */
#include "permissionsbind.h"
#include "scan/scanmanagermessage.h"
#include "scandbfixture.h"

#include <QFile>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

using Scan::Database;

namespace {

// Gives an empty array if the file can't be opened, so callers read it only while the permissions
// allow that.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the list type that ScanDbFixture::column returns, so that a whole column can be compared
// at once.
QVariantList ints(std::initializer_list<int> values)
{
    QVariantList list;
    for (int v : values)
        list << v;
    return list;
}

// What a full count of the table says: "files/bytes" of a backup folder's persisted rows.
QString countedInTable(Database &db, int mountpoint)
{
    // IFNULL matters for a folder without persisted rows: SUM is then NULL, and joining NULL to
    // text would turn the whole answer into NULL instead of "0/0".
    return ScanDbFixture::column(db,
        QStringLiteral("SELECT COUNT(*) || '/' || IFNULL(SUM(size), 0) FROM files WHERE mountpoint = %1 AND "
                       "state = 6")
            .arg(mountpoint))
        .value(0)
        .toString();
}

// The count the database keeps, written in the same form as countedInTable so that the two can be
// compared as text.
QString counted(Database &db, int mountpoint)
{
    const ScanCounts::Counts counts = db.persistedCounts(mountpoint);
    return QStringLiteral("%1/%2").arg(counts.files).arg(counts.bytes);
}

struct CountedWrite
{
    const char *name;
    // Gets the fixture as well, for writes that must not go through the tested database.
    std::function<void(Database &, ScanDbFixture &)> write;
    // Counted before the write, so that the write only changes what was counted.
    bool countedBefore = true;
};

// Marks uploads as finished; the last argument would mark them as failed.
void persist(Database &db, std::initializer_list<int> ids)
{
    for (int id : ids)
        db.setFilePersisted(id, QStringLiteral("md5"), false);
}

// The writes that can change what is persisted. The list is built once, and the table refers to
// its entries by index, so the data function and the test must both read it from here.
const std::vector<CountedWrite> &countedWrites()
{
    static const std::vector<CountedWrite> writes {
        { "upload finished",
            [](Database &db, ScanDbFixture &) {
                // Row 10 belongs to backup folder 1 and row 30 to backup folder 2, so two separate
                // counts have to move.
                persist(db, { 10, 30 });
            } },
        { "upload failed", [](Database &db, ScanDbFixture &) { db.setFilePersisted(12, QString(), true); } },
        { "persisted file changed",
            [](Database &db, ScanDbFixture &) {
                Database::FilesTableRecord record;
                record.id = 12;
                record.size = 31;
                db.updateFile(record);
            } },
        { "persisted file's size",
            [](Database &db, ScanDbFixture &) { db.updateFileMetadata(14, 77, 1, 2); } },
        { "persisted file marked removed", [](Database &db, ScanDbFixture &) { db.markFileRemoved(12); } },
        { "persisted row deleted", [](Database &db, ScanDbFixture &) { db.removeFile(14); } },
        { "new row persisted at once",
            [](Database &db, ScanDbFixture &) {
                // insertFile stores a pending row and returns its id, which is then persisted like
                // a finished upload.
                persist(db, { db.insertFile({ 0, -1, "/r/a/new", 2, 999, 5, 6, {}, 1 }) });
            } },
        { "backup folder's rows deleted",
            [](Database &db, ScanDbFixture &) { db.removeMountpointFiles(1); } },
        { "removed rows persisted again",
            [](Database &db, ScanDbFixture &) { db.replaceFileState(2, 6, 1); } },
        { "persisted rows failed with a size",
            [](Database &db, ScanDbFixture &) { db.replaceFileStateAndSize(6, 7, 0, 1); } },
        { "persisted rows deleted by state",
            [](Database &db, ScanDbFixture &) { db.removeFilesInState(6, 1); } },
        { "tree removed and taken back",
            [](Database &db, ScanDbFixture &) {
                // Removing and restoring do not cancel out: files that were never uploaded come
                // back as failed, so the count is checked after both steps.
                QVERIFY(db.markFolderRemoved(2).ok);
                db.restoreFolder(2);
            } },
        { "tree deleted", [](Database &db, ScanDbFixture &) { db.removeFolder(3); } },
        { "persisted file reset",
            [](Database &db, ScanDbFixture &) {
                QCOMPARE(db.resetFile("/r/a/b/persisted").code(), Error::NoError);
            } },
        { "row moved to another backup folder",
            [](Database &db, ScanDbFixture &) {
                // Goes to the connection directly and not through a Database method. The row stays
                // persisted but changes its backup folder, so one count must drop and the other
                // rise.
                QVERIFY(QSqlQuery(db.database()).exec("UPDATE files SET mountpoint = 2 WHERE id = 12"));
            } },
        { "batch rolled back",
            [](Database &db, ScanDbFixture &) {
                // Never committed, so the batch is rolled back when it goes out of scope at the
                // end of the lambda. The counts must go back with it.
                Database::Transaction batch(db);
                persist(db, { 10, 30 });
                db.removeFile(14);
            } },
        { "savepoint rolled back in a committed batch",
            [](Database &db, ScanDbFixture &) {
                Database::Transaction batch(db);
                persist(db, { 10 });
                {
                    // A transaction inside another can be undone alone: rows 11 and 30 are rolled
                    // back here, while row 10 is kept by the outer commit.
                    Database::Transaction inner(db);
                    persist(db, { 11, 30 });
                }
                QVERIFY(batch.commit());
            } },
        { "first count inside a batch rolled back",
            [](Database &db, ScanDbFixture &) {
                Database::Transaction batch(db);
                persist(db, { 10, 30 });
                // The first count is made while the batch is open and includes its uncommitted
                // rows. After the rollback those numbers are wrong, so they must not be kept.
                QCOMPARE(counted(db, 1), countedInTable(db, 1));
                QCOMPARE(counted(db, 2), countedInTable(db, 2));
            },
            false },
        { "another connection's write",
            [](Database &, ScanDbFixture &fixture) {
                // The fixture writes to the file itself, so the tested database sees none of these
                // statements and has to notice the change in another way.
                QVERIFY(fixture.exec({ "UPDATE files SET state = 6 WHERE id IN (10, 30)",
                    "DELETE FROM files WHERE id = 14" }));
            } },
    };
    return writes;
}

} // namespace

class tst_ScanDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void createsSchema();
    void replacesInvalidFile_data();
    void replacesInvalidFile();
    void keepsFileItCannotUse_data();
    void keepsFileItCannotUse();
    void checksumResetOncePerProcess();
    void lists_data();
    void lists();
    void lookups();
    void insertConflicts();
    void insertFilesAsOneByOne_data();
    void insertFilesAsOneByOne();
    void rowWrites();
    void persistedCountsFollowEveryWrite_data();
    void persistedCountsFollowEveryWrite();
    void dropPendingWork();
    void markFolderRemoved();
    void restoreFolderKeepsUnuploadedFilesPending();
    void removeFolderDeepestFirst();
    void resetFile();
    void resetFailedFolders();
    void resetUnpersistedFilesStaysInItsFolder();
    void ensureRootFolder();
    void batchRollsBack();
    void waitsForAnotherWriter();
    void givesUpOnAHeldLock();
    void invalidatedDoesNothing();
};

void tst_ScanDatabase::initTestCase()
{
    // Spend the once-per-process checksum reset so that seeded digests stay.
    ScanDbFixture fixture;
    // Other tests rely on this having run: lookups, for one, expects folder 2 to still have the
    // digest "d2" after opening.
    bool ok = false;
    fixture.open(&ok);
    QVERIFY(ok);
}

void tst_ScanDatabase::createsSchema()
{
    ScanDbFixture fixture;
    bool ok = false;
    auto db = fixture.open(&ok);
    QVERIFY(ok);
    // A second initialize on an open database must succeed as well.
    QVERIFY(db->initialize());
    // sqlite_sequence is left out because SQLite creates it by itself for AUTOINCREMENT columns.
    QCOMPARE(ScanDbFixture::column(*db,
                 "SELECT name FROM sqlite_master WHERE type='table' AND name != "
                 "'sqlite_sequence' ORDER BY name"),
        QVariantList({ "files", "folders", "mountpoint_status" }));
    // The name filter passes over the indexes SQLite makes for UNIQUE columns, whose names end in
    // a number.
    QCOMPARE(ScanDbFixture::column(*db,
                 "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE '%_index' "
                 "ORDER BY name"),
        QVariantList({ "files_parent_index", "folder_parent_index", "folder_path_index" }));
    QCOMPARE(ScanDbFixture::column(*db, "PRAGMA journal_mode").value(0).toString(), QStringLiteral("wal"));
}

// Files that can't be used as they are. A row has either SQL statements, which build a real
// database with the wrong layout, or raw bytes, which are written as the file itself.
void tst_ScanDatabase::replacesInvalidFile_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("foreign table") << (ScanDbFixture::schema() << "CREATE TABLE extra (x)") << QByteArray();
    // Keeps only the first two statements of the schema, so the status table is never created.
    QTest::newRow("no status table") << QStringList(ScanDbFixture::schema().mid(0, 2)) << QByteArray();
    QStringList old = ScanDbFixture::schema();
    old[1]
        = QStringLiteral("CREATE TABLE files (id integer primary key, path text UNIQUE, parent integer, size "
                         "integer, state integer)");
    QTest::newRow("old layout of files") << old << QByteArray();
    QTest::newRow("not a database") << QStringList() << QByteArray(8192, 'x');
    // The length is given so that the closing zero byte, part of SQLite's 16-byte signature, is
    // kept. With 4080 more bytes the file is 4096 long and looks like a database only at its
    // start.
    QByteArray header("SQLite format 3\0", 16);
    QTest::newRow("damaged header") << QStringList() << (header + QByteArray(4080, '\xff'));
}

void tst_ScanDatabase::replacesInvalidFile()
{
    QFETCH(QStringList, statements);
    QFETCH(QByteArray, bytes);
    ScanDbFixture fixture;
    if (!bytes.isEmpty()) {
        fixture.tree().write(QStringLiteral("db/sm.db"), bytes);
    } else {
        QVERIFY(fixture.exec(statements));
        // A marker row: if the old file were still in use, the folder count further down would be
        // 1 and not 0.
        QVERIFY(fixture.exec({ "INSERT INTO folders (path) VALUES ('/kept')" }));
    }
    // Read before opening, since opening moves the file aside and puts a new one in its place.
    const QByteArray before = fileBytes(fixture.path());
    bool ok = false;
    auto db = fixture.open(&ok);
    QVERIFY(ok);
    // The old file is kept beside, the new one is empty and complete.
    QCOMPARE(fileBytes(fixture.path() + ".old"), before);
    QCOMPARE(ScanDbFixture::column(*db, "SELECT count(*) FROM folders").value(0).toInt(), 0);
    QCOMPARE(
        ScanDbFixture::column(*db, "SELECT count(*) FROM sqlite_master WHERE name='extra'").value(0).toInt(),
        0);
    // An insert that returns a real id shows that the new file has a working table, not only the
    // right names.
    QVERIFY(db->insertFile({ 0, -1, "/x/f", 1, 2, 3, 4, {}, 1 }) > 0);
}

void tst_ScanDatabase::keepsFileItCannotUse_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("newer version") << "newer";
    QTest::newRow("no permission") << "unreadable";
}

// In contrast to an invalid file, one from a newer version or without read permission must stay
// where it is, byte for byte, with no ".old" copy beside it. The database then stays closed, and
// writes to it answer -1.
void tst_ScanDatabase::keepsFileItCannotUse()
{
    QFETCH(QString, kind);
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed() << "PRAGMA user_version = 99"));
    const bool unreadable = kind == QLatin1String("unreadable");
    // Goes back to version 1 for the permission case, so that the version can't be the reason for
    // the refusal.
    if (unreadable)
        QVERIFY(fixture.exec({ "PRAGMA user_version = 1" }));
    const QByteArray before = fileBytes(fixture.path());
    if (unreadable) {
        QVERIFY(QFile::setPermissions(fixture.path(), QFileDevice::Permissions()));
        // A process with full rights can read the file in spite of its permissions, and the case
        // can't be set up then.
        if (QFile(fixture.path()).open(QIODevice::ReadOnly))
            QSKIP("running with rights that ignore file permissions");
    }
    // Starts as true, so the check below fails if open does not report its failure.
    bool ok = true;
    auto db = fixture.open(&ok);
    // The rights have to come back before the bytes are compared, because fileBytes would read
    // nothing otherwise.
    QFile::setPermissions(fixture.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(!ok);
    QVERIFY(!db->isOpen());
    QCOMPARE(fileBytes(fixture.path()), before);
    QVERIFY(!QFile::exists(fixture.path() + ".old"));
    QCOMPARE(db->insertFile({ 0, -1, "/x/f", 1, 2, 3, 4, {}, 1 }), -1);
}

// The first opening in a process clears the folder digests and later ones leave them alone. The
// first database is closed before the second opens, as the two share a connection name.
void tst_ScanDatabase::checksumResetOncePerProcess()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    // Makes the next opening count as the first of the process again, since initTestCase has
    // already used that up.
    Database::resetProcessStartForTests();
    {
        auto db = fixture.open();
        QCOMPARE(
            ScanDbFixture::column(*db, "SELECT count(*) FROM folders WHERE checksum != ''").value(0).toInt(),
            0);
        // Rows are kept: the file was valid.
        QCOMPARE(ScanDbFixture::column(*db, "SELECT count(*) FROM files").value(0).toInt(), 12);
        // The digest is given as raw bytes and stored as hex text. The same call moves the folder
        // to the updated state, which is checked after reopening.
        db->updateChecksum(QByteArray::fromHex("00ff"), 2);
    }
    auto again = fixture.open();
    QCOMPARE(ScanDbFixture::column(*again, "SELECT checksum FROM folders WHERE id=2").value(0).toString(),
        QStringLiteral("00ff"));
    QCOMPARE(ScanDbFixture::column(*again, "SELECT state FROM folders WHERE id=2").value(0).toInt(),
        int(ScanManagerMessage::Updated));
}

// A parent of -1 lists everything, across backup folders. Otherwise only direct children count:
// folder 1 has two subfolders, one of them removed, and no files of its own, although there are
// files deeper down.
void tst_ScanDatabase::lists_data()
{
    QTest::addColumn<int>("parent");
    QTest::addColumn<bool>("includeRemoved");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("folders");

    QTest::newRow("all") << -1 << true << 12 << 5;
    QTest::newRow("all live") << -1 << false << 11 << 4;
    QTest::newRow("of folder") << 3 << true << 6 << 0;
    QTest::newRow("of folder live") << 3 << false << 5 << 0;
    QTest::newRow("subfolders") << 1 << true << 0 << 2;
    QTest::newRow("subfolders live") << 1 << false << 0 << 1;
}

void tst_ScanDatabase::lists()
{
    QFETCH(int, parent);
    QFETCH(bool, includeRemoved);
    QFETCH(int, files);
    QFETCH(int, folders);
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    QCOMPARE(db->files(parent, includeRemoved).size(), files);
    QCOMPARE(db->folders(parent, includeRemoved).size(), folders);
}

void tst_ScanDatabase::lookups()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    // A path lookup without a second argument searches everywhere. With one it must also match the
    // parent folder, so 3 finds nothing and 2 finds the row.
    const Database::FileEntry entry = db->fileByPath("/r/a/updated");
    QCOMPARE(entry.id, 11);
    QCOMPARE(entry.size, qint64(20));
    QCOMPARE(entry.checksum, QStringLiteral("c11"));
    QCOMPARE(entry.state, 5);
    QCOMPARE(db->fileByPath("/r/a/updated", 3).id, -1);
    QCOMPARE(db->fileByPath("/r/a/updated", 2).id, 11);
    QCOMPARE(db->fileByPath("/nope").id, -1);
    QCOMPARE(db->folderIdByPath("/r/a/b"), 3);
    // Paths are compared with their case, so "/r/a/B" is not the folder "/r/a/b".
    QCOMPARE(db->folderIdByPath("/r/a/B"), -1);
    QCOMPARE(db->folderPathById(2), QStringLiteral("/r/a"));
    QCOMPARE(db->fileById(14)->path, QStringLiteral("/r/a/b/persisted"));
    // An unknown id still returns a record that can be read, with the id -1 to show that nothing
    // was found.
    QCOMPARE(db->fileById(999)->id, -1);
    const auto folder = db->folderByPath("/r/a");
    QCOMPARE(folder->id, 2);
    QCOMPARE(folder->parent, 1);
    QCOMPARE(folder->checksum, QByteArray("d2"));
    QCOMPARE(db->folderById(999)->id, -1);
}

// Inserting a path that already has a row reuses the row and its id instead of failing. For files
// the given size, times and checksum are dropped; a folder keeps the digest it was given.
void tst_ScanDatabase::insertConflicts()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    // A file path with a row becomes a pending update of that row, emptied.
    QCOMPARE(db->insertFile({ 0, -1, "/r/a/persisted", 2, 999, 5, 6, "x", 1 }), 12);
    const auto file = db->fileById(12);
    QCOMPARE(file->state, int(ScanManagerMessage::Updated));
    QCOMPARE(file->size, qint64(0));
    QCOMPARE(file->created, 0u);
    QCOMPARE(file->modified, 0u);
    QCOMPARE(file->checksum, QString());
    // A folder path with a row is taken over as a new folder.
    QCOMPARE(db->insertFolder({ 0, -1, "/r/c", 1, 1, "abc", 0, {} }), 4);
    const auto folder = db->folderById(4);
    QCOMPARE(folder->state, int(ScanManagerMessage::Added));
    QCOMPARE(folder->checksum, QByteArray("abc"));
    const int fresh = db->insertFile({ 0, -1, "/r/new", 1, 7, 8, 9, {}, 1 });
    // 31 is the highest file id in the seed, so a larger one proves that a new row was made.
    QVERIFY(fresh > 31);
    QCOMPARE(db->fileById(fresh)->state, int(ScanManagerMessage::Added));
    QCOMPARE(db->fileById(fresh)->created, 8u);
    QCOMPARE(db->fileById(fresh)->modified, 9u);
}

void tst_ScanDatabase::insertFilesAsOneByOne_data()
{
    // Positions among the new files that take a path with a row already
    // (the seed's, or one given earlier in the same call).
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("seeded");
    QTest::addColumn<QList<int>>("repeated");
    QTest::newRow("one") << 1 << QList<int>() << QList<int>();
    QTest::newRow("a full statement and one") << 65 << QList<int>() << QList<int>();
    QTest::newRow("many statements") << 203 << QList<int>() << QList<int>();
    QTest::newRow("a recorded path amid a statement") << 100 << QList<int>({ 40 }) << QList<int>();
    QTest::newRow("recorded paths at both ends") << 130 << QList<int>({ 0, 129 }) << QList<int>();
    QTest::newRow("a path given twice") << 10 << QList<int>() << QList<int>({ 7 });
    QTest::newRow("a removed row's path") << 70 << QList<int>({ 66 }) << QList<int>();
}

// Many rows to a statement store what one insertFile per row stores: the same
// rows, ids, sequence and answers, also where a path has a row already.
void tst_ScanDatabase::insertFilesAsOneByOne()
{
    QFETCH(int, count);
    QFETCH(QList<int>, seeded);
    QFETCH(QList<int>, repeated);
    const QStringList recorded { "/r/a/persisted", "/r/a/b/removed", "/r/a/added" };
    std::vector<Database::FilesTableRecord> records;
    for (int i = 0; i < count; ++i) {
        Database::FilesTableRecord record;
        record.path = QStringLiteral("/r/a/b/new-%1").arg(i, 3, 10, QLatin1Char('0'));
        // Gives the chosen positions a path from the seed, in the order they are listed: with 0
        // and 129, file 0 takes the first recorded path and file 129 the second.
        if (seeded.contains(i))
            record.path = recorded.at(seeded.indexOf(i) % recorded.size());
        // Copies the first file's path. Position 0 can't be in this list, since there is no first
        // record yet at that point.
        if (repeated.contains(i))
            record.path = records.front().path;
        record.parent = 3;
        record.size = 1000 + i;
        record.created = uint(2000 + i);
        record.modified = uint(3000 + i);
        record.mountpoint = 1;
        records.push_back(record);
    }
    // Writes all rows as text, with NULL spelled out so that it differs from an empty string. The
    // last line is the id counter, which can differ even when the rows are equal and would then
    // change the ids of later files.
    const auto dump = [](Database &db) {
        QStringList rows;
        QSqlQuery query(db.database());
        query.exec(QStringLiteral("SELECT id, path, parent, size, modified, created, checksum, state, "
                                  "mountpoint FROM files ORDER BY id"));
        while (query.next()) {
            QStringList row;
            for (int column = 0; column < 9; ++column)
                row << (query.isNull(column) ? QStringLiteral("NULL") : query.value(column).toString());
            rows << row.join(QLatin1Char('|'));
        }
        query.exec(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'files'"));
        rows << (query.next() ? query.value(0).toString() : QString());
        return rows;
    };

    // One database at a time: they share the connection's name.
    const auto write = [&](bool together, std::vector<int> *ids, QStringList *rows) {
        ScanDbFixture fixture;
        QVERIFY(fixture.exec(ScanDbFixture::seed()));
        auto db = fixture.open();
        // As a scan writes them, inside its batch.
        Database::Transaction batch(*db);
        // Only this branch differs between the two runs; seed, batch and checks are the same.
        if (together) {
            *ids = db->insertFiles(records);
        } else {
            for (const auto &record : records)
                ids->push_back(db->insertFile(record));
        }
        QVERIFY(batch.commit());
        // Every returned id must lead to the path given at that position. A path given twice
        // therefore answers with the same id twice.
        for (size_t i = 0; i < records.size(); ++i)
            QCOMPARE(db->fileById(ids->at(i))->path, records[i].path);
        *rows = dump(*db);
    };
    std::vector<int> expected;
    QStringList expectedRows;
    write(false, &expected, &expectedRows);
    // The checks inside the lambda only leave the lambda when they fail, so the test has to stop
    // itself here.
    if (QTest::currentTestFailed())
        return;
    std::vector<int> ids;
    QStringList rows;
    write(true, &ids, &rows);
    if (QTest::currentTestFailed())
        return;
    // Without this check two runs that both failed with -1 would compare as equal.
    QVERIFY(std::find(expected.cbegin(), expected.cend(), -1) == expected.cend());
    QCOMPARE(ids, expected);
    QCOMPARE(rows, expectedRows);
}

// Goes through the writes that touch a single row, one after another on the same database, and
// reads the row back after each. The second half covers what is stored about a folder's file
// system.
void tst_ScanDatabase::rowWrites()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    db->setFilePersisted(10, "md5", false);
    QCOMPARE(db->fileById(10)->state, 6);
    QCOMPARE(db->fileById(10)->checksum, QStringLiteral("md5"));
    db->setFilePersisted(11, QString(), true);
    QCOMPARE(db->fileById(11)->state, 7);
    db->setFolderPersisted(3, true);
    QCOMPARE(db->folderById(3)->state, 7);
    db->markFileRemoved(12);
    QCOMPARE(db->fileById(12)->state, 2);
    Database::FilesTableRecord cancel;
    cancel.id = 13;
    cancel.state = ScanManagerMessage::CancelUpload;
    db->updateFileState(cancel);
    QCOMPARE(db->fileById(13)->state, 3);
    // Changes size and times only: the row stays persisted.
    db->updateFileMetadata(14, 77, 1, 2);
    QCOMPARE(db->fileById(14)->size, qint64(77));
    QCOMPARE(db->fileById(14)->state, 6);
    db->removeFile(14);
    QCOMPARE(db->fileById(14)->id, -1);

    // A file of the first schema gains each folder's file system, not known yet.
    QCOMPARE(
        ScanDbFixture::column(*db, "PRAGMA user_version").value(0).toInt(), int(Database::SchemaVersion));
    QCOMPARE(db->folderById(2)->device, qint64(0));
    QVERIFY(db->folderById(2)->mount.isEmpty());
    // The last number is larger than a double can hold exactly, so it has to travel as a 64-bit
    // integer all the way to be read back unchanged.
    QVERIFY(db->setFolderDevice(1, 2049, QStringLiteral("/media/usb"), 1700000000123456789));
    QVERIFY(db->setFolderDevice(2, 2049, QString()));
    QCOMPARE(db->folderByPath(QStringLiteral("/r"))->device, qint64(2049));
    QCOMPARE(db->folderByPath(QStringLiteral("/r"))->mount, QStringLiteral("/media/usb"));
    QCOMPARE(db->folderByPath(QStringLiteral("/r"))->birth, qint64(1700000000123456789));
    QCOMPARE(db->folderById(2)->birth, qint64(0));
    QCOMPARE(db->folders(1, false).first()->device, qint64(2049));
    // A null mount is stored as NULL in the table, though it reads back as an empty string.
    QVERIFY(ScanDbFixture::column(*db, "SELECT mount FROM folders WHERE id=2").value(0).isNull());
    // A row taken back for a new folder forgets it.
    Database::FoldersTableRecord again;
    again.path = QStringLiteral("/r/a");
    again.parent = 1;
    again.mountpoint = 1;
    // Inserting "/r/a" again returns the existing id 2, and the device set above must not survive
    // in that row.
    QCOMPARE(db->insertFolder(again), 2);
    QCOMPARE(db->folderById(2)->device, qint64(0));
}

void tst_ScanDatabase::persistedCountsFollowEveryWrite_data()
{
    QTest::addColumn<int>("write");
    QTest::addColumn<bool>("countedBefore");
    for (int i = 0; i < int(countedWrites().size()); ++i)
        QTest::newRow(countedWrites()[size_t(i)].name) << i << countedWrites()[size_t(i)].countedBefore;
}

// Counted once, the persisted files of each backup folder follow every write
// that makes a row persisted or takes it away, as a full count of the table.
void tst_ScanDatabase::persistedCountsFollowEveryWrite()
{
    QFETCH(int, write);
    QFETCH(bool, countedBefore);
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    if (countedBefore) {
        // The seed has two persisted files in backup folder 1, row 12 with 30 bytes and row 14
        // with 50. Asking here makes the database start keeping the count, so the write below has
        // something to update.
        QCOMPARE(counted(*db, 1), QStringLiteral("2/80"));
        QCOMPARE(counted(*db, 2), QStringLiteral("0/0"));
    }
    countedWrites()[size_t(write)].write(*db, fixture);
    // Backup folder 3 has no rows at all and must still answer "0/0".
    for (int mountpoint : { 1, 2, 3 })
        QCOMPARE(counted(*db, mountpoint), countedInTable(*db, mountpoint));
    // And so after the next write too.
    persist(*db, { 11, 31 });
    // Rows 11 and 31 may be gone by now, for instance after the rows of backup folder 1 were
    // deleted. Persisting a row that does not exist must then count nothing.
    for (int mountpoint : { 1, 2 })
        QCOMPARE(counted(*db, mountpoint), countedInTable(*db, mountpoint));
}

// Throws away the pending work of one backup folder: added files lose their rows, removed ones
// count as persisted again, and updated ones become persisted with a size or digest that can't
// match the disk.
void tst_ScanDatabase::dropPendingWork()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed() << "UPDATE folders SET state=5 WHERE id=3"));
    auto db = fixture.open();
    db->removeFilesInState(ScanManagerMessage::Added, 1);
    db->replaceFileState(ScanManagerMessage::Removed, ScanManagerMessage::Persisted, 1);
    // A size of -1 can't belong to a real file, so the row will differ from whatever is on disk.
    db->replaceFileStateAndSize(ScanManagerMessage::Updated, ScanManagerMessage::Persisted, -1, 1);
    db->replaceFolderState(ScanManagerMessage::Removed, ScanManagerMessage::Persisted, 1);
    db->replaceFolderStateAndChecksum(ScanManagerMessage::Updated, ScanManagerMessage::Persisted, {}, 1);
    QCOMPARE(db->fileById(10)->id, -1);
    QCOMPARE(db->fileById(11)->size, qint64(-1));
    QCOMPARE(db->fileById(11)->state, 6);
    QCOMPARE(db->fileById(15)->state, 6);
    QCOMPARE(db->folderById(4)->state, 6);
    QCOMPARE(db->folderById(3)->checksum, QByteArray());
    // The other backup folder keeps its pending work.
    QCOMPARE(db->fileById(30)->state, 1);
    QCOMPARE(db->fileById(31)->state, 5);
    // Deletes everything of backup folder 2, whatever its state, and must leave the root of backup
    // folder 1 in place.
    db->removeMountpointFiles(2);
    db->removeMountpointFolders(2);
    QCOMPARE(db->fileById(31)->id, -1);
    QCOMPARE(db->folderById(20)->id, -1);
    QCOMPARE(db->folderById(1)->id, 1);
}

// Removing folder 2 marks its whole tree and reports two sums: the uploads that were still
// pending, and all files that were not removed before.
void tst_ScanDatabase::markFolderRemoved()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    const Database::FolderRemoval removal = db->markFolderRemoved(2);
    QVERIFY(removal.ok);
    QList<int> pending = removal.pending;
    // The ids are sorted here, so their order in the answer does not matter.
    std::sort(pending.begin(), pending.end());
    QCOMPARE(pending, QList<int>({ 10, 11 }));
    // Row 10 with 10 bytes was added and row 11 with 20 was updated, which makes 2 files and 30
    // bytes.
    QCOMPARE(removal.pendingCount, Count(2, 30));
    // Every file not already removed: 10..14 and 16..19.
    QCOMPARE(removal.totalCount, Count(9, 10 + 20 + 30 + 40 + 50 + 70 + 80 + 90 + 100));
    // One distinct state means that no file of the backup folder was passed over. Folder 4 in the
    // next list was removed in the seed already; only 2 and 3 are new.
    QCOMPARE(ScanDbFixture::column(*db, "SELECT DISTINCT state FROM files WHERE mountpoint=1"), ints({ 2 }));
    QCOMPARE(
        ScanDbFixture::column(*db, "SELECT id FROM folders WHERE state=2 ORDER BY id"), ints({ 2, 3, 4 }));
    QCOMPARE(db->folderById(1)->state, 6);
}

// Every file of the backup folder ends in one of two lists, six as persisted and four as failed,
// including row 15, which was removed before the folder was.
void tst_ScanDatabase::restoreFolderKeepsUnuploadedFilesPending()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    QVERIFY(db->markFolderRemoved(2).ok);
    db->restoreFolder(2);
    // Files the service has a version of are persisted again; the others fail,
    // so the next scan uploads them.
    QCOMPARE(ScanDbFixture::column(*db, "SELECT id FROM files WHERE mountpoint=1 AND state=6 ORDER BY id"),
        ints({ 11, 12, 14, 15, 16, 19 }));
    QCOMPARE(ScanDbFixture::column(*db, "SELECT id FROM files WHERE mountpoint=1 AND state=7 ORDER BY id"),
        ints({ 10, 13, 17, 18 }));
    QCOMPARE(db->folderById(2)->state, 6);
    QCOMPARE(db->folderById(3)->state, 6);
    // The old digest "d2" is gone, so it can't make the restored folder look unchanged.
    QCOMPARE(db->folderById(2)->checksum, QByteArray());
}

void tst_ScanDatabase::removeFolderDeepestFirst()
{
    ScanDbFixture fixture;
    // Adds a third level, /r/a/b/d below folder 3, so that the order of deletion can be seen.
    QVERIFY(fixture.exec(ScanDbFixture::seed() << "INSERT INTO folders VALUES (5, '/r/a/b/d', 6, 3, 1, '')"));
    auto db = fixture.open();
    // The table and trigger are temporary and exist only on this connection, so they have to be
    // made through the database under test. The trigger notes each deleted folder, and the rowid
    // gives the order.
    QSqlQuery(db->database()).exec("CREATE TEMP TABLE gone (id)");
    QSqlQuery(db->database())
        .exec("CREATE TEMP TRIGGER note AFTER DELETE ON main.folders BEGIN INSERT INTO gone "
              "VALUES (old.id); END");
    db->removeFolder(2);
    // Children go before their parents, so an interruption can't leave a folder whose parent row
    // is already gone.
    QCOMPARE(ScanDbFixture::column(*db, "SELECT id FROM gone ORDER BY rowid"), ints({ 5, 3, 2 }));
    QCOMPARE(
        ScanDbFixture::column(*db, "SELECT count(*) FROM files WHERE parent IN (2, 3)").value(0).toInt(), 0);
    QCOMPARE(ScanDbFixture::column(*db, "SELECT id FROM folders ORDER BY id"), ints({ 1, 4, 20 }));
    // No journal file may be left beside the database once the tree is deleted.
    QVERIFY(QDir(fixture.tree().path("db")).entryList({ "folder-journal-*.hdb" }).isEmpty());
}

void tst_ScanDatabase::resetFile()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    // An unknown path is reported as such and changes nothing: the one failed file of the seed
    // stays the only one.
    QCOMPARE(db->resetFile("/nope").code(), Error::NotAvailiable);
    QCOMPARE(ScanDbFixture::column(*db, "SELECT count(*) FROM files WHERE state=7").value(0).toInt(), 1);
    QCOMPARE(db->resetFile("/r/a/b/persisted").code(), Error::NoError);
    const auto file = db->fileById(14);
    QCOMPARE(file->state, 7);
    QCOMPARE(file->size, qint64(0));
    QCOMPARE(file->checksum, QString());
    // Only the folder that holds the file loses its digest. The folder above keeps "d2".
    QCOMPARE(db->folderById(3)->checksum, QByteArray());
    QCOMPARE(db->folderById(2)->checksum, QByteArray("d2"));
}

// Marks the folders that directly hold a failed file, here only folder 2 and neither its parent
// nor its subfolder. Row 31 fails as well but belongs to backup folder 2, so folder 20 is not
// touched.
void tst_ScanDatabase::resetFailedFolders()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed() << "UPDATE files SET state=7 WHERE id=31"));
    auto db = fixture.open();
    db->resetFailedFolders(1);
    QCOMPARE(ScanDbFixture::column(*db, "SELECT id FROM folders WHERE state=7 ORDER BY id"), ints({ 2 }));
}

void tst_ScanDatabase::resetUnpersistedFilesStaysInItsFolder()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    db->resetUnpersistedFiles(1);
    // Only the two files that were persisted keep their state. Pending, cancelled and removed ones
    // all become failed.
    QCOMPARE(ScanDbFixture::column(*db, "SELECT id FROM files WHERE mountpoint=1 AND state!=7 ORDER BY id"),
        ints({ 12, 14 }));
    QCOMPARE(ScanDbFixture::column(*db, "SELECT id FROM folders WHERE state=7 ORDER BY id"), ints({ 2, 3 }));
    // Backup folder 2 may be running: its pending uploads stay pending.
    QCOMPARE(db->fileById(30)->state, 1);
    QCOMPARE(db->fileById(31)->state, 5);
    QCOMPARE(db->folderById(20)->state, 6);

    // A stop that arrives meanwhile leaves the rows as they were.
    db.reset();
    ScanDbFixture stopping;
    QVERIFY(stopping.exec(ScanDbFixture::seed()));
    auto second = stopping.open();
    // The database asks the fixture whether to stop. With the answer yes, the reset must not write
    // even a part of its changes.
    stopping.aborting = true;
    second->resetUnpersistedFiles(1);
    QCOMPARE(second->fileById(10)->state, 1);
}

// Gives the id of a backup folder's root and creates the row if needed, persisted and with parent
// -1. A row that belongs to another backup folder is refused with -1.
void tst_ScanDatabase::ensureRootFolder()
{
    ScanDbFixture fixture;
    // Puts the root of backup folder 2 into the removed state, to see it brought back below.
    QVERIFY(fixture.exec(ScanDbFixture::seed() << "UPDATE folders SET state=2 WHERE id=20"));
    auto db = fixture.open();
    QCOMPARE(db->ensureRootFolder("/r", 1), 1);
    const int fresh = db->ensureRootFolder("/t", 3);
    QVERIFY(fresh > 20);
    QCOMPARE(db->folderById(fresh)->state, 6);
    QCOMPARE(db->folderById(fresh)->parent, -1);
    // Its own removed root comes back; another folder's row is never taken over.
    QCOMPARE(db->ensureRootFolder("/s", 2), 20);
    QCOMPARE(db->folderById(20)->state, 6);
    QCOMPARE(db->ensureRootFolder("/r/a", 5), -1);
    QCOMPARE(db->folderById(2)->mountpoint, 1);
}

void tst_ScanDatabase::batchRollsBack()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    {
        Database::Transaction batch(*db);
        QVERIFY(batch.isActive());
        QVERIFY(db->insertFile({ 0, -1, "/r/a/one", 2, 1, 1, 1, {}, 1 }) > 0);
        {
            // A tree operation inside a batch keeps its own all-or-nothing step.
            QVERIFY(db->markFolderRemoved(3).ok);
        }
    }
    QCOMPARE(db->fileByPath("/r/a/one").id, -1);
    // The outer batch ended without a commit, which also undid the tree operation that had already
    // reported success.
    QCOMPARE(db->folderById(3)->state, 6);
    {
        Database::Transaction batch(*db);
        QVERIFY(db->insertFile({ 0, -1, "/r/a/two", 2, 1, 1, 1, {}, 1 }) > 0);
        QVERIFY(batch.commit());
    }
    QVERIFY(db->fileByPath("/r/a/two").id > 0);
}

namespace {

// Holds the write lock of the file on a thread of its own for a while.
class LockHolder
{
public:
    // Starts at once and returns before the lock is taken, so a test has to wait for locked()
    // first.
    LockHolder(const QString &path, int holdMs)
    {
        // Qt allows a connection to be used only on the thread that created it, so it is opened,
        // used and closed in here.
        m_thread.reset(QThread::create([this, path, holdMs] {
            {
                QSqlDatabase db
                    = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
                db.setDatabaseName(path);
                // BEGIN IMMEDIATE takes the write lock right away; a plain BEGIN would wait for
                // the first write.
                if (db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"))) {
                    m_locked = true;
                    QThread::msleep(ulong(holdMs));
                    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                }
                db.close();
            }
            // The inner scope has destroyed the connection object by now. Removing a connection
            // that is still in use makes Qt complain.
            QSqlDatabase::removeDatabase(QStringLiteral("holder"));
            // Also set when the lock could not be taken, so that a waiting test ends early instead
            // of running into its timeout.
            m_done = true;
        }));
        m_thread->start();
    }
    // The thread writes to members of this object, so it must end before they are destroyed.
    ~LockHolder() { m_thread->wait(30000); }
    bool locked() const { return m_locked; }
    bool done() const { return m_done; }

private:
    std::unique_ptr<QThread> m_thread;
    // Stays true after the lock is released: it says that the lock was held once, not that it is
    // held now. Both flags are atomic because another thread sets them.
    std::atomic<bool> m_locked { false };
    std::atomic<bool> m_done { false };
};

} // namespace

void tst_ScanDatabase::waitsForAnotherWriter()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = std::make_unique<Database>(fixture.path(), [] { return false; });
    // One wait of 100 ms is shorter than the 500 ms the lock is held, so the write only succeeds
    // if it is tried again.
    db->set_busy_timeout(100);
    db->setRetryPause(50);
    QVERIFY(db->initialize());
    LockHolder holder(fixture.path(), 500);
    // Without this wait the write could run before the lock is taken and would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(holder.locked() || holder.done(), 10000);
    QVERIFY(holder.locked());
    db->setFilePersisted(10, "md5", false);
    QCOMPARE(db->fileById(10)->state, 6);
}

void tst_ScanDatabase::givesUpOnAHeldLock()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = std::make_unique<Database>(fixture.path(), [] { return false; });
    // With such short waits the attempts run out long before the 1500 ms are over.
    db->set_busy_timeout(20);
    db->setRetryPause(10);
    QVERIFY(db->initialize());
    LockHolder holder(fixture.path(), 1500);
    QTRY_VERIFY_WITH_TIMEOUT(holder.locked() || holder.done(), 10000);
    QVERIFY(holder.locked());
    // Nothing of the tree is written when the lock never goes away.
    QVERIFY(!db->markFolderRemoved(2).ok);
    // The rows are read after the other connection has let go, so they show what the failed call
    // left behind and not an effect of the lock.
    QTRY_VERIFY_WITH_TIMEOUT(holder.done(), 10000);
    QCOMPARE(db->folderById(2)->state, 6);
    QCOMPARE(db->fileById(10)->state, 1);
}

// After invalidate the calls fail quietly with their usual empty answers: -1 for ids, an empty
// list, or an error code. A later initialize opens the same file again.
void tst_ScanDatabase::invalidatedDoesNothing()
{
    ScanDbFixture fixture;
    QVERIFY(fixture.exec(ScanDbFixture::seed()));
    auto db = fixture.open();
    db->invalidate();
    QVERIFY(!db->isOpen());
    QSqlQuery query;
    QVERIFY(!db->execute(query));
    QCOMPARE(db->fileByPath("/r/a/added").id, -1);
    QCOMPARE(db->insertFile({ 0, -1, "/r/z", 2, 1, 1, 1, {}, 1 }), -1);
    QVERIFY(db->files(-1, true).isEmpty());
    // The row exists in the file, so the error has to say that the database is unavailable, not
    // that the path is unknown.
    QCOMPARE(db->resetFile("/r/a/added").code(), Error::DatabaseError);
    QVERIFY(db->initialize());
    QCOMPARE(db->fileByPath("/r/a/added").id, 10);
    // The insert made while the database was closed was dropped, not kept for later.
    QCOMPARE(db->fileByPath("/r/z").id, -1);
}

// Qt loads its SQL drivers as plugins and needs a QCoreApplication for that, which this macro
// creates.
QTEST_GUILESS_MAIN(tst_ScanDatabase)
#include "tst_scandatabase.moc"
