/*
 * Checks that a store of list entries answers lookups by path and checksum alike while it holds
 * them in memory and after it has moved them to an SQLite file. The callback given to the store
 * receives the number of entries and decides when the move happens; later entries wait in
 * pending() and are written in batches. Some tests add entries directly, others feed XML pieces to
 * a ConfirmListReader that fills the store. Helpers derive path, checksum and XML from one
 * integer, so any entry can be recomputed and checked without keeping a list of what was added.
 */
#include "confirmfiledatabase.h"
#include "confirmfilestore.h"
#include "confirmlistreader.h"
#include "temptree.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace Hftp;

namespace {

std::shared_ptr<ConfirmFile> entry(const QString &path, const QString &checksum, qint64 size = 1)
{
    auto e = std::make_shared<ConfirmFile>();
    e->path = path;
    e->checksum = checksum;
    e->size = size;
    return e;
}

QString pathOf(int i)
{
    // The index in the file name keeps paths distinct although the folders repeat: 107 gives
    // "/Docs/d10/file 107.txt", since 107 % 97 is 10.
    return QStringLiteral("/Docs/d%1/file %2.txt").arg(i % 97).arg(i);
}

QString checksumOf(int i)
{
    // Hexadecimal padded to 32 digits, so distinct indexes give distinct checksums: 107 ends in
    // "6b" after 30 zeros.
    return QString::number(i, 16).rightJustified(32, QLatin1Char('0'));
}

QByteArray fileXml(int i)
{
    // Multiples of 3 are marked deleted, a rule the large test repeats when it checks what it
    // finds. Checksum and path go in through one arg() call, so neither text is searched for place
    // markers.
    return QStringLiteral("<File deleted=\"%1\"><size>%2</size><md5>%3</md5><path>%4</path></File>")
        .arg(i % 3 == 0 ? 1 : 0)
        .arg(i)
        .arg(checksumOf(i), pathOf(i).toHtmlEscaped())
        .toUtf8();
}

// Rows written to a spill file, read through a connection of the test's own.
int rowsIn(const QString &file)
{
    // Stays -1 if the file cannot be opened or has no "files" table, which no expected row count
    // can match.
    int rows = -1;
    {
        // The inner block destroys the query and the connection handle before removeDatabase(),
        // which otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT count(*) FROM files")) && q.next())
                rows = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return rows;
}

std::vector<std::shared_ptr<ConfirmFile>> readAll(const QList<QByteArray> &pieces, Error *error = nullptr)
{
    // Without a spill callback the list is expected to stay in memory, so pending() holds the
    // entries in the order they were read.
    auto store = std::make_shared<ConfirmfileStore>(QString(), nullptr);
    ConfirmListReader reader(store);
    for (const QByteArray &piece : pieces)
        reader.feed(piece);
    // A caller that passes no error pointer skips finish(), so a fault in the list goes unnoticed
    // there.
    if (error)
        *error = reader.finish();
    return store->pending();
}

} // namespace

class TestConfirmfileStore : public QObject
{
    Q_OBJECT

private slots:
    void spillWritesBatches();
    void readsEntries_data();
    void readsEntries();
    void anySplitGivesTheSameEntries();
    void faultyListsReportXmlError_data();
    void faultyListsReportXmlError();
    void duplicatePathsKeepTheFirst_data();
    void duplicatePathsKeepTheFirst();
    void existingFileIsLeftAlone();
    void unusableDatabaseKeepsTheListInMemory();
    void failedInsertsKeepTheirEntries();
    void manyEntriesSpillWithoutLosingLookups();

private:
    TempTree m_tree;
};

void TestConfirmfileStore::spillWritesBatches()
{
    const QString dbPath = m_tree.path(QStringLiteral("spill/confirm.db"));
    QString file;
    {
        // The count includes the entry being added: four calls leave the store in memory and the
        // fifth moves all five to the file.
        ConfirmfileStore store(dbPath, [](int count) { return count == 5; });
        for (int i = 1; i <= 4; ++i)
            store.add(entry(pathOf(i), checksumOf(i)));
        QVERIFY(!store.inDatabase());
        QCOMPARE(store.byPath().size(), 4);
        QCOMPARE(store.pending().size(), std::size_t(4));

        store.add(entry(pathOf(5), checksumOf(5)));
        QVERIFY(store.inDatabase());
        file = store.databaseFile();
        QCOMPARE(file, dbPath);
        // Counted through a second connection, which sees committed rows only, so this also proves
        // that the spill ended its transaction.
        QCOMPARE(rowsIn(file), 5);
        QVERIFY(store.pending().empty());
        // The lookup tables are emptied by the spill; from here on lookups must also go to the
        // file.
        QVERIFY(store.byPath().isEmpty());
        QVERIFY(store.byChecksum().isEmpty());

        // A batch is written once more than 100 entries wait. Entries 6 to 105 make exactly 100
        // and stay pending; number 106 makes 101, which brings the file from 5 rows to 106.
        for (int i = 6; i <= 105; ++i)
            store.add(entry(pathOf(i), checksumOf(i)));
        QCOMPARE(store.pending().size(), std::size_t(100));
        QCOMPARE(rowsIn(file), 5);
        store.add(entry(pathOf(106), checksumOf(106)));
        QCOMPARE(rowsIn(file), 106);
        QVERIFY(store.pending().empty());
        store.add(entry(pathOf(107), checksumOf(107)));

        // Written, pending and missing entries alike.
        for (int i : { 1, 5, 60, 106, 107 }) {
            QVERIFY2(store.findByPath(pathOf(i)), qPrintable(pathOf(i)));
            QCOMPARE(store.findByChecksum(checksumOf(i))->path, pathOf(i));
        }
        QVERIFY(!store.findByPath(QStringLiteral("/nowhere")));
        QVERIFY(!store.writeFailed());
        // The total covers both places: 106 rows in the file and one pending entry.
        QCOMPARE(store.count(), 107);
    }
    // The store owns its file and removes it on destruction, which is why the store lives in an
    // inner block.
    QVERIFY(!QFile::exists(file));
}

void TestConfirmfileStore::readsEntries_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<qint64>("size");
    // Each row supplies just the start of a File element; the test appends the other children and
    // the end tag. A deleted value counts when it is a number above zero, so "12" marks deletion
    // while "-1", "x" and a missing attribute do not.
    QTest::newRow("deleted 1") << QByteArray("<File deleted=\"1\"><size>7</size>") << true << qint64(7);
    QTest::newRow("deleted 12") << QByteArray("<File deleted=\"12\"><size>7</size>") << true << qint64(7);
    QTest::newRow("deleted 0") << QByteArray("<File deleted=\"0\"><size>7</size>") << false << qint64(7);
    QTest::newRow("deleted -1") << QByteArray("<File deleted=\"-1\"><size>7</size>") << false << qint64(7);
    QTest::newRow("deleted x") << QByteArray("<File deleted=\"x\"><size>7</size>") << false << qint64(7);
    // Too large for 32 bits, so a size narrowed to int on the way would show.
    QTest::newRow("no attribute") << QByteArray("<File><size>5000000000</size>") << false
                                  << qint64(5000000000);
    // A missing size is reported as -1, which keeps it apart from a real size of 0.
    QTest::newRow("no size") << QByteArray("<File deleted=\"1\">") << true << qint64(-1);
}

void TestConfirmfileStore::readsEntries()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, deleted);
    QFETCH(qint64, size);
    // The path holds an entity that must come out decoded, and the unknown element after it must
    // not disturb the entry.
    const QByteArray body = "<?xml version=\"1.0\"?><list>" + file
        + "<md5>abc</md5><path>/Docs/a &amp; b.txt</path><other>x</other></File></list>";
    Error error;
    const auto entries = readAll({ body }, &error);
    QCOMPARE(error.code(), Error::NoError);
    // QCOMPARE leaves the function on failure, so the indexing below is not reached with an empty
    // list.
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(entries[0]->deleted, deleted);
    QCOMPARE(entries[0]->size, size);
    QCOMPARE(entries[0]->checksum, QStringLiteral("abc"));
    QCOMPARE(entries[0]->path, QStringLiteral("/Docs/a & b.txt"));
    QCOMPARE(entries[0]->state, 0);
}

void TestConfirmfileStore::anySplitGivesTheSameEntries()
{
    QByteArray body = "<list>\n";
    for (int i = 1; i <= 3; ++i)
        body += fileXml(i) + "\n";
    body += "</list>";
    // The unsplit read is the reference. Entry 3 is deleted while 1 and 2 are not, so both values
    // of the flag are compared.
    const auto whole = readAll({ body });
    QCOMPARE(whole.size(), std::size_t(3));
    // The cut visits every inner byte offset, so it falls inside tags, attribute values and text
    // as well as between elements.
    for (int cut = 1; cut < body.size(); ++cut) {
        Error error;
        const auto split = readAll({ body.left(cut), body.mid(cut) }, &error);
        QCOMPARE(error.code(), Error::NoError);
        QCOMPARE(split.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            QCOMPARE(split[i]->path, whole[i]->path);
            QCOMPARE(split[i]->checksum, whole[i]->checksum);
            QCOMPARE(split[i]->size, whole[i]->size);
            QCOMPARE(split[i]->deleted, whole[i]->deleted);
        }
    }
}

void TestConfirmfileStore::faultyListsReportXmlError_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("entries");
    QTest::newRow("empty") << QByteArray() << int(Error::NoError) << 0;
    // A finished entry survives the fault that follows it, while the one still open at the cut is
    // not added.
    QTest::newRow("cut short") << "<list>" + fileXml(1) + "<File><size>1" << int(Error::XmlError) << 1;
    QTest::newRow("broken tag") << "<list>" + fileXml(1) + "<File <<>></list>" << int(Error::XmlError) << 1;
    QTest::newRow("not xml") << QByteArray("{\"files\": []}") << int(Error::XmlError) << 0;
}

void TestConfirmfileStore::faultyListsReportXmlError()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(int, entries);
    Error error;
    // readAll() has to run first, because it fills the error that the next line checks.
    QCOMPARE(int(readAll({ body }, &error).size()), entries);
    QCOMPARE(int(error.code()), code);
}

void TestConfirmfileStore::duplicatePathsKeepTheFirst_data()
{
    QTest::addColumn<bool>("spill");
    QTest::newRow("in memory") << false;
    QTest::newRow("in database") << true;
}

void TestConfirmfileStore::duplicatePathsKeepTheFirst()
{
    QFETCH(bool, spill);
    // When spilling, the first add moves "/a" to the file and the other two stay pending, well
    // below the batch limit. The lookups then have to prefer the row in the file over a later
    // pending entry with the same key.
    ConfirmfileStore store(m_tree.path(QStringLiteral("dup.db")), [spill](int) { return spill; });
    store.add(entry(QStringLiteral("/a"), QStringLiteral("first"), 1));
    store.add(entry(QStringLiteral("/a"), QStringLiteral("second"), 2));
    store.add(entry(QStringLiteral("/b"), QStringLiteral("first"), 3));
    QCOMPARE(store.inDatabase(), spill);
    QCOMPARE(store.findByPath(QStringLiteral("/a"))->checksum, QStringLiteral("first"));
    QCOMPARE(store.findByChecksum(QStringLiteral("first"))->path, QStringLiteral("/a"));
    // An entry whose path is a duplicate is still kept and can be found by its own checksum.
    QCOMPARE(store.findByChecksum(QStringLiteral("second"))->size, qint64(2));
    if (!spill) {
        QCOMPARE(store.pending().size(), std::size_t(3));
        QCOMPARE(store.byPath().value("/a")->checksum, QStringLiteral("first"));
    }
}

void TestConfirmfileStore::existingFileIsLeftAlone()
{
    // The wanted name is already taken by a file that is not a database, so the store has to
    // choose another name and later delete only the file it made.
    const QString dbPath = m_tree.write(QStringLiteral("taken.db"), "someone else's file");
    QString file;
    {
        ConfirmfileStore store(dbPath, [](int) { return true; });
        store.add(entry(QStringLiteral("/a"), QStringLiteral("x")));
        QVERIFY(store.inDatabase());
        file = store.databaseFile();
        QVERIFY(file != dbPath);
        QVERIFY(QFile::exists(file));
        QVERIFY(store.findByPath(QStringLiteral("/a")));
    }
    QVERIFY(!QFile::exists(file));
    QCOMPARE(m_tree.read(QStringLiteral("taken.db")), QByteArray("someone else's file"));
}

void TestConfirmfileStore::unusableDatabaseKeepsTheListInMemory()
{
    // Below a plain file no database can ever be made.
    const QString blocker = m_tree.write(QStringLiteral("blocker"), "x");
    // Counts the calls of the callback: after one failed attempt the store must stop asking, or
    // each of the 50 adds would try to create the file again.
    int asked = 0;
    ConfirmfileStore store(blocker + QStringLiteral("/confirm.db"), [&asked](int) {
        ++asked;
        return true;
    });
    for (int i = 1; i <= 50; ++i)
        store.add(entry(pathOf(i), checksumOf(i)));
    QVERIFY(!store.inDatabase());
    QCOMPARE(asked, 1);
    QCOMPARE(store.byPath().size(), 50);
    QCOMPARE(store.pending().size(), std::size_t(50));
    QCOMPARE(store.findByChecksum(checksumOf(50))->path, pathOf(50));
}

void TestConfirmfileStore::failedInsertsKeepTheirEntries()
{
    ConfirmfileStore store(m_tree.path(QStringLiteral("refusing.db")), [](int) { return true; });
    // This first add creates the file and its table, which the trigger below needs.
    store.add(entry(pathOf(0), checksumOf(0)));
    QVERIFY(store.inDatabase());
    {
        // From now on the file refuses every row.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("saboteur"));
        db.setDatabaseName(store.databaseFile());
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The trigger aborts each insert, so a write fails although the file opens normally.
        QVERIFY(q.exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'full'); END")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("saboteur"));
    // 101 entries are just enough to start one batch write; with 100 they would still be pending
    // and nothing would have failed.
    for (int i = 1; i <= 101; ++i)
        store.add(entry(pathOf(i), checksumOf(i)));
    QVERIFY(store.writeFailed());
    // The refused entries have left the pending list yet must still be found below. Entry 0 comes
    // from the file, while the others can only come from memory.
    QVERIFY(store.pending().empty());
    for (int i : { 0, 1, 50, 101 })
        QVERIFY2(store.findByPath(pathOf(i)), qPrintable(pathOf(i)));
    QCOMPARE(store.findByChecksum(checksumOf(101))->path, pathOf(101));
}

void TestConfirmfileStore::manyEntriesSpillWithoutLosingLookups()
{
    constexpr int total = 200000;
    auto store = std::make_shared<ConfirmfileStore>(
        m_tree.path(QStringLiteral("big.db")), [](int count) { return count > 1000; });
    {
        // The reader lives in this block so that it cannot keep the store alive when the removal
        // of the file is checked at the end.
        ConfirmListReader reader(store);
        QByteArray chunk = "<list>";
        for (int i = 0; i < total; ++i) {
            chunk += fileXml(i);
            // Pieces of 4093 bytes ignore element borders, so entries are regularly split between
            // two feeds. One entry is far shorter than a piece, so taking out one piece per turn
            // keeps the buffer small.
            if (chunk.size() > 4093) {
                reader.feed(chunk.left(4093));
                chunk = chunk.mid(4093);
            }
        }
        reader.feed(chunk + "</list>");
        QCOMPARE(reader.finish().code(), Error::NoError);
    }
    QCOMPARE(store->count(), total);
    QVERIFY(store->inDatabase());
    QVERIFY(!store->writeFailed());
    // The limit is the 100 entries that may wait plus the one that sets off the write.
    QVERIFY(store->pending().size() <= 101);
    // No entry may be lost or written twice, so rows and pending entries must add up to the total.
    QCOMPARE(rowsIn(store->databaseFile()) + int(store->pending().size()), total);

    // Indexes start at 0, so 1000 is the 1001st entry and the one that makes the callback return
    // true; its neighbours test both sides of the spill.
    QList<int> sample { 0, 1, 999, 1000, 1001, total - 1 };
    for (int i = 7; i < total; i += 997)
        sample.append(i);
    for (int i : qAsConst(sample)) {
        const auto found = store->findByPath(pathOf(i));
        QVERIFY2(found, qPrintable(pathOf(i)));
        QCOMPARE(found->checksum, checksumOf(i));
        QCOMPARE(found->size, qint64(i));
        QCOMPARE(found->deleted, i % 3 == 0);
        QCOMPARE(store->findByChecksum(checksumOf(i))->path, pathOf(i));
    }

    // The backup engine reads the store on a thread of its own and drops it there.
    const QString file = store->databaseFile();
    // Atomic: the join inside QThread::wait() is invisible to the thread checker.
    std::atomic<int> foundElsewhere { 0 };
    // The lambda becomes the sole owner of the store, and its reset() destroys the store inside
    // the thread instead of leaving that to the lambda's destructor. Qt allows a database
    // connection to be used only in the thread that created it, so lookups and cleanup here must
    // cope with a change of thread.
    std::unique_ptr<QThread> engine(
        QThread::create([&foundElsewhere, &sample, handed = std::move(store)]() mutable {
            for (int i : qAsConst(sample))
                foundElsewhere += handed->findByPath(pathOf(i)) ? 1 : 0;
            handed.reset();
        }));
    engine->start();
    QVERIFY(engine->wait(60000));
    QCOMPARE(foundElsewhere.load(), sample.size());
    QVERIFY(!QFile::exists(file));
}

QTEST_GUILESS_MAIN(TestConfirmfileStore)
#include "tst_confirmfilestore.moc"
