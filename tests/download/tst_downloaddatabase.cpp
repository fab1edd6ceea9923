/*
 * Checks how DownloadDatabase keeps download requests in an SQLite table, from adding them through
 * taking to deleting. A request is stored as queued and handed out by takeQueued(), but its row
 * stays queued until a state update is put in line and flushed. The tests look from two sides:
 * through the object, and with rowCount() straight into the table, past the object's own count of
 * queued requests. Each test works in a temporary tree of its own, and open() has to come before
 * the calls that change the table.
 */
#include "queue/downloaddatabase.h"
#include "temptree.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {

// The fixed values are read back in takesQueuedRequestsOnlyWhenSomeAreCounted(), so a change here
// has to be made there too. The default size of 10 explains totals such as Count(2, 20) for two
// requests.
DownloadRecordPtr request(const QString &localPath, qint32 queue = -1, qint64 size = 10)
{
    auto record = std::make_shared<DownloadRecord>();
    record->callerid = 7;
    record->localpath = localPath;
    record->remotepath = QStringLiteral("/user/Harvo/Sync") + localPath;
    record->queue = queue;
    record->size = size;
    record->checksum = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    record->modified = 1700000000;
    record->created = 1600000000;
    record->revision = 3;
    record->flags = 4;
    return record;
}

int rowCount(const QString &where = QString())
{
    // Borrows the connection that the database object opened; the false keeps this lookup from
    // opening it. A failed query gives -1, so it cannot pass for an empty table.
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("downloaddb"), false));
    query.exec(QStringLiteral("SELECT count(1) FROM requests ") + where);
    return query.next() ? query.value(0).toInt() : -1;
}

} // namespace

class TestDownloadDatabase : public QObject
{
    Q_OBJECT

private slots:
    void opensIntoANewFolderAndEmptiesTheTable();
    void refusesASecondOpen();
    void keepsOneRequestPerLocalPathAndHandsTheDuplicatesBack();
    void takesQueuedRequestsOnlyWhenSomeAreCounted();
    void flushesStatesAndDeletes();
    void deletesAllButTheTakenOnes();
    void failsWithoutAConnection();
};

void TestDownloadDatabase::opensIntoANewFolderAndEmptiesTheTable()
{
    TempTree tree;
    const QString folder = tree.path(QStringLiteral("data/db"));
    {
        // The inner scope destroys the first object before the second one opens the same file, as
        // both use the connection name downloaddb.
        DownloadDatabase db(folder);
        QCOMPARE(db.open().code(), Error::NoError);
        QVERIFY(QFile::exists(folder + QStringLiteral("/dl.db")));
        QList<DownloadRecordPtr> batch { request(QStringLiteral("/s/a")), request(QStringLiteral("/s/b")) };
        QCOMPARE(db.addRequests(batch).total, Count(2, 20));
        QCOMPARE(rowCount(), 2);
    }
    DownloadDatabase again(folder);
    QCOMPARE(again.open().code(), Error::NoError);
    // Requests left from the earlier run are dropped on opening: two rows before, none now, and
    // the object's count agrees with the table.
    QCOMPARE(rowCount(), 0);
    QCOMPARE(again.queuedCount(), 0);
    // The indexes were made once and are found again.
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("downloaddb"), false));
    QVERIFY(query.exec(QStringLiteral("SELECT count(1) FROM sqlite_master WHERE type='index'")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 2);
}

void TestDownloadDatabase::refusesASecondOpen()
{
    TempTree tree;
    DownloadDatabase db(tree.root());
    QCOMPARE(db.open().code(), Error::NoError);
    const Error second = db.open();
    QCOMPARE(second.code(), Error::AlreadyStarted);
}

void TestDownloadDatabase::keepsOneRequestPerLocalPathAndHandsTheDuplicatesBack()
{
    TempTree tree;
    DownloadDatabase db(tree.root());
    QCOMPARE(db.open().code(), Error::NoError);

    // The two share a path but differ in size and caller, so the results show which was kept: the
    // total of 12 is 5 + 7, and the 9 of the second is counted nowhere.
    auto first = request(QStringLiteral("/s/a"), -1, 5);
    auto twin = request(QStringLiteral("/s/a"), -1, 9);
    twin->callerid = 8;
    QList<DownloadRecordPtr> batch { first, twin, request(QStringLiteral("/s/b"), 12, 7) };
    const DownloadDatabase::AddResult added = db.addRequests(batch);
    // Success leaves the batch empty, and a request that was not stored is then found in refused.
    // After a failure for want of a connection the batch keeps its requests.
    QVERIFY(batch.isEmpty());
    QCOMPARE(added.error.code(), Error::NoError);
    QCOMPARE(added.total, Count(2, 12));
    QCOMPARE(added.perQueue.value(-1), Count(1, 5));
    QCOMPARE(added.perQueue.value(12), Count(1, 7));
    // The dropped twin comes back so that its caller still gets an answer.
    QCOMPARE(added.refused.size(), 1);
    QCOMPARE(added.refused.first()->callerid, 8);
    QCOMPARE(rowCount(), 2);

    // Across batches too, whatever the queue.
    QList<DownloadRecordPtr> later { request(QStringLiteral("/s/b"), -1) };
    // The path is already stored for queue 12, and a request for queue -1 is refused all the same.
    // Nothing is added to the totals, and the queued count stays at 2.
    const DownloadDatabase::AddResult again = db.addRequests(later);
    QCOMPARE(again.total, Count(0, 0));
    QCOMPARE(again.refused.size(), 1);
    QCOMPARE(rowCount(), 2);
    QCOMPARE(db.queuedCount(), 2);
}

void TestDownloadDatabase::takesQueuedRequestsOnlyWhenSomeAreCounted()
{
    TempTree tree;
    DownloadDatabase db(tree.root());
    QCOMPARE(db.open().code(), Error::NoError);
    // A row written behind the object's back is not seen while nothing is counted.
    QSqlQuery(QSqlDatabase::database(QStringLiteral("downloaddb"), false))
        .exec(QStringLiteral("INSERT INTO requests (localpath, state, queue) VALUES ('/s/x', 1, -1)"));
    QVERIFY(db.takeQueued(10).records.isEmpty());

    QList<DownloadRecordPtr> batch { request(QStringLiteral("/s/a")), request(QStringLiteral("/s/b"), 3) };
    db.addRequests(batch);
    // Two requests are counted, but with the inserted row the table holds three. Taking leaves the
    // rows as they are, so the next call, for three, can return these two again. The record is
    // then searched by path, so the test does not lean on the order.
    const DownloadDatabase::RecordsResult taken = db.takeQueued(2);
    QCOMPARE(taken.error.code(), Error::NoError);
    QCOMPARE(taken.records.size(), 2);
    DownloadRecordPtr a;
    for (const DownloadRecordPtr &record : db.takeQueued(3).records) {
        if (record->localpath == QLatin1String("/s/a"))
            a = record;
    }
    QVERIFY(a);
    // The record handed out already says Taken, while its row is still a queued one until the
    // flush further down.
    QCOMPARE(a->state, int(DownloadDatabase::Taken));
    QCOMPARE(a->callerid, 7);
    QCOMPARE(a->modified, 1700000000u);
    QCOMPARE(a->created, 1600000000u);
    QCOMPARE(a->flags, 4);
    QCOMPARE(a->revision, 3);

    // The request for /s/a and the inserted row belong to queue -1 and stay out.
    QCOMPARE(db.queuedOfQueue(3).records.size(), 1);
    QCOMPARE(db.queuedOfQueue(3).records.first()->localpath, QStringLiteral("/s/b"));

    // Marking all three taken leaves nothing queued: the next take finds none and stops counting.
    for (const DownloadRecordPtr &record : db.takeQueued(10).records)
        db.queueStateUpdate(record);
    db.flushStateUpdates();
    QCOMPARE(rowCount(QStringLiteral("WHERE state = 1")), 0);
    QVERIFY(db.takeQueued(10).records.isEmpty());
    QCOMPARE(db.queuedCount(), 0);
}

void TestDownloadDatabase::flushesStatesAndDeletes()
{
    TempTree tree;
    DownloadDatabase db(tree.root());
    QCOMPARE(db.open().code(), Error::NoError);
    QList<DownloadRecordPtr> batch { request(QStringLiteral("/s/a")), request(QStringLiteral("/s/b")) };
    db.addRequests(batch);
    const auto records = db.takeQueued(5).records;
    QCOMPARE(records.size(), 2);
    // One request is deleted through the waiting line and its flush, the other directly by
    // deleteRequest(), so the rows go from 2 to 1 to 0.
    db.queueDelete(records.at(0)->id);
    db.flushDeletes();
    QCOMPARE(rowCount(), 1);
    // A request already gone is logged, not an error.
    QCOMPARE(db.deleteRequest(records.at(0)->id).code(), Error::NoError);
    QCOMPARE(db.deleteRequest(records.at(1)->id).code(), Error::NoError);
    QCOMPARE(rowCount(), 0);
}

void TestDownloadDatabase::deletesAllButTheTakenOnes()
{
    TempTree tree;
    DownloadDatabase db(tree.root());
    QCOMPARE(db.open().code(), Error::NoError);
    QList<DownloadRecordPtr> batch { request(QStringLiteral("/s/a")), request(QStringLiteral("/s/b")) };
    db.addRequests(batch);
    const auto taken = db.takeQueued(1).records;
    QCOMPARE(taken.size(), 1);
    // The new state is flushed first because the table is where a taken request differs from a
    // queued one. Without that step both rows would still have state 1.
    db.queueStateUpdate(taken.first());
    db.flushStateUpdates();
    QCOMPARE(db.deleteAllExcept(DownloadDatabase::Taken).code(), Error::NoError);
    QCOMPARE(rowCount(), 1);
    QCOMPARE(rowCount(QStringLiteral("WHERE state = 2")), 1);
}

void TestDownloadDatabase::failsWithoutAConnection()
{
    TempTree tree;
    DownloadDatabase db(tree.root());
    QList<DownloadRecordPtr> batch { request(QStringLiteral("/s/a")) };
    // The object was never opened. The request must stay in the batch, so that the caller still
    // has it and can answer for it.
    const DownloadDatabase::AddResult added = db.addRequests(batch);
    QCOMPARE(added.error.code(), Error::InvalidState);
    QCOMPARE(batch.size(), 1);
    QCOMPARE(db.deleteRequest(1).code(), Error::InvalidState);
    QCOMPARE(db.deleteAllExcept(2).code(), Error::InvalidState);

    // A folder that cannot be made: a file stands in its place.
    tree.write(QStringLiteral("blocked"), "x");
    DownloadDatabase blocked(tree.path(QStringLiteral("blocked/db")));
    QCOMPARE(blocked.open().code(), Error::DoesNotExist);
    QVERIFY(blocked.isOpened());
}

QTEST_GUILESS_MAIN(TestDownloadDatabase)
#include "tst_downloaddatabase.moc"
