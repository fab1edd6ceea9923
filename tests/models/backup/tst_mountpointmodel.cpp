/*
 * Drives a MountpointModel through its slots and checks its rows, its column texts and the signals
 * it sends back. Most tests call the slots directly, as a manager would, and look at the result at
 * once; managerInAnotherThread() instead connects a fake manager and waits for queued signals.
 * Each test function gets a new model from init(), watched by Qt's model tester, so a wrong row or
 * column signal fails the test even where no check names it. Columns are addressed by number: 0 is
 * the name, 3 the status text, 24 the share done and 25 the next window.
 */
#include "mountpointmodel.h"
#include "producerthread.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// The backup-folder manager's side, in its own thread: what it reports, and
// what it was asked.
class FakeFolderManager : public QObject
{
    Q_OBJECT
signals:
    void added(Mountpoint mp, Error err);
    void list(QList<Mountpoint> mpl);
    void deleted(Mountpoint mp, Error err);
    void error(Mountpoint mp, Error err);
    void updated(Mountpoint mp);
    void addedExcludes(int id, QStringList paths, bool immediate);
    void schedules(QList<HScheduler::HSchedulerPeriod> intervals, Error error);

public slots:
    // The request is kept as text, so a test can compare the whole sequence at once. An empty name
    // leaves a blank at the end of the entry.
    void add(QString path, QString name) { asked << QStringLiteral("add %1 %2").arg(path, name); }
    void del(Mountpoint mp) { asked << QStringLiteral("del %1").arg(mp.id); }
    void addExcludes(int id, QStringList paths, bool)
    {
        asked << QStringLiteral("exclude %1 %2").arg(id).arg(paths.join(','));
    }

public:
    QStringList asked;
};

namespace {

// The name comes from the id, so folder(2, "/b") is called "Folder 2". Tests that send the same
// folder again build it with the same id and path.
Mountpoint folder(int id, const QString &path, Mountpoint::StatusName status = Mountpoint::AllGood)
{
    Mountpoint mp(QStringLiteral("Folder %1").arg(id), path, Mountpoint::BackupFolder);
    mp.id = id;
    mp.status = status;
    mp.present = true;
    return mp;
}

} // namespace

class TestMountpointModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void managerInAnotherThread();
    void emptyModelShowsOnePlaceholderRow();
    void syncFolderNeverBecomesARow();
    void updatesAnnounceTheChangedColumns_data();
    void updatesAnnounceTheChangedColumns();
    void pathsMatchAsTheFileSystemDoes();
    void statusAndPercent();
    void pausedFolderSaysStopped_data();
    void pausedFolderSaysStopped();
    void idleRule_data();
    void idleRule();
    void errorsKeepFoldersThatStillExist();
    void schedules();
    void excludesCommitOnceAndConfirmQuietly();

private:
    // Both are made by init() and deleted by cleanup(), around each test function.
    MountpointModel *m_model = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
};

void TestMountpointModel::init()
{
    m_model = new MountpointModel;
    // The QtTest mode turns a broken model rule into a test failure instead of a mere log message.
    m_tester = new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestMountpointModel::cleanup()
{
    // The tester watches the model, so it goes first.
    delete m_tester;
    delete m_model;
}

void TestMountpointModel::managerInAnotherThread()
{
    ProducerThread thread;
    // The manager object itself lives in the test thread, and only its signals are emitted from
    // the producer thread. Qt therefore queues them to the model, and they arrive when the waiting
    // checks below run the event loop. Their argument types must be known to Qt's meta-type system
    // for that.
    FakeFolderManager manager;
    connect(m_model, &MountpointModel::add, &manager, &FakeFolderManager::add);
    connect(m_model, &MountpointModel::del, &manager, &FakeFolderManager::del);
    connect(&manager, &FakeFolderManager::list, m_model, &MountpointModel::list);
    connect(&manager, &FakeFolderManager::added, m_model, &MountpointModel::added);
    connect(&manager, &FakeFolderManager::deleted, m_model, &MountpointModel::deleted);
    FakeFolderManager *m = &manager;
    thread.post([m] {
        emit m->list(
            { folder(1, QStringLiteral("/home/u/Docs")), folder(2, QStringLiteral("/home/u/Pics")) });
        // This second list names folder 1 only, yet folder 2 has to stay: deleteAt() below needs
        // it at row 1, and it goes only with deleted().
        emit m->list({ folder(1, QStringLiteral("/home/u/Docs")) });
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_model->localPaths(), (QStringList { "/home/u/Docs", "/home/u/Pics" }), 5000);
    m_model->drop(QStringLiteral("/home/u/Music"));
    m_model->deleteAt(m_model->index(1, 0));
    // Row 1 holds the folder with id 2, hence "del 2". The blank at the end of the first entry is
    // the empty name that drop() passes on.
    QTRY_COMPARE_WITH_TIMEOUT(manager.asked, (QStringList { "add /home/u/Music ", "del 2" }), 5000);
    thread.post([m] { emit m->deleted(folder(2, QStringLiteral("/home/u/Pics")), Error()); });
    QTRY_COMPARE_WITH_TIMEOUT(m_model->mountpoints().size(), 1, 5000);
}

void TestMountpointModel::emptyModelShowsOnePlaceholderRow()
{
    // The model reports one row both when it is empty and when it has one folder, so rowCount()
    // cannot tell the two apart. mountpointAt() can: it gives null for the placeholder.
    QCOMPARE(m_model->rowCount(), 1);
    const QModelIndex placeholder = m_model->index(0, 0);
    QVERIFY(placeholder.isValid());
    QVERIFY(!m_model->mountpointAt(placeholder));
    QVERIFY(m_model->data(placeholder).isNull());
    QCOMPARE(m_model->suspendAt(placeholder).code(), Error::DoesNotExist);
    QSignalSpy del(m_model, &MountpointModel::del);
    // Actions on the placeholder must do nothing, as there is no folder behind it to name in a
    // request.
    m_model->deleteAt(placeholder);
    m_model->scanAt(placeholder);
    QCOMPARE(del.size(), 0);
    m_model->added(folder(1, QStringLiteral("/a")), Error());
    QCOMPARE(m_model->rowCount(), 1);
    QVERIFY(m_model->mountpointAt(m_model->index(0, 0)));
    // Removing the last folder has to bring the placeholder back, so the count stays 1 while
    // mountpointAt() turns null again.
    m_model->deleted(folder(1, QStringLiteral("/a")), Error());
    QCOMPARE(m_model->rowCount(), 1);
    QVERIFY(!m_model->mountpointAt(m_model->index(0, 0)));
}

void TestMountpointModel::syncFolderNeverBecomesARow()
{
    Mountpoint sync(QStringLiteral("Sync"), QStringLiteral("/home/u/Harvo"), Mountpoint::SyncFolder);
    sync.id = 9;
    // Each of the four slots that carry a single folder has to filter by type on its own, as a
    // manager reports the sync folder through the same signals.
    m_model->added(sync, Error());
    m_model->updated(sync);
    m_model->error(sync, Error(Error::DatabaseError, QStringLiteral("x")));
    m_model->deleted(sync, Error());
    QVERIFY(m_model->mountpoints().isEmpty());
}

void TestMountpointModel::updatesAnnounceTheChangedColumns_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("name") << "name" << 0 << 0;
    // One signal covers the span from the first to the last changed column: the status is in
    // column 3 and the counters reach up to the share done in column 24. Both words are found by
    // contains() below, so this row changes both.
    QTest::newRow("status and counters") << "status+counters" << 3 << 24;
    QTest::newRow("next window") << "window" << 25 << 25;
}

void TestMountpointModel::updatesAnnounceTheChangedColumns()
{
    QFETCH(QString, change);
    QFETCH(int, first);
    QFETCH(int, last);
    Mountpoint mp = folder(1, QStringLiteral("/a"));
    m_model->added(mp, Error());
    if (change == QLatin1String("name"))
        mp.name = QStringLiteral("Renamed");
    if (change.contains(QLatin1String("status")))
        mp.status = Mountpoint::Scanning;
    if (change.contains(QLatin1String("counters")))
        mp.setCounter(5, Count(10, 100));
    if (change == QLatin1String("window"))
        mp.nextWindowStart = QDateTime::fromSecsSinceEpoch(86400, Qt::UTC);
    QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);
    m_model->updated(mp);
    QCOMPARE(changed.size(), 1);
    // The first argument of dataChanged is the top left index and the second the bottom right one,
    // so their columns give the announced span.
    QCOMPARE(changed.at(0).at(0).toModelIndex().column(), first);
    QCOMPARE(changed.at(0).at(1).toModelIndex().column(), last);
    // The same folder again changes nothing, so the count of signals must stay at 1.
    m_model->updated(mp);
    QCOMPARE(changed.size(), 1);
}

void TestMountpointModel::pathsMatchAsTheFileSystemDoes()
{
    m_model->added(folder(1, QStringLiteral("/home/u/Docs")), Error());
    m_model->added(folder(2, QStringLiteral("/home/u/docs")), Error());
    // Adding a known folder a second time must not make a second row.
    m_model->added(folder(2, QStringLiteral("/home/u/docs")), Error());
    QCOMPARE(m_model->mountpoints().size(), 2);
    Mountpoint renamed = folder(2, QStringLiteral("/home/u/docs"));
    renamed.name = QStringLiteral("lower");
    m_model->updated(renamed);
    // On Linux letter case tells the two apart.
    QCOMPARE(m_model->data(m_model->index(0, 0)).toString(), QStringLiteral("Folder 1"));
    QCOMPARE(m_model->data(m_model->index(1, 0)).toString(), QStringLiteral("lower"));
}

void TestMountpointModel::statusAndPercent()
{
    Mountpoint mp = folder(1, QStringLiteral("/a"));
    mp.setCounter(1, Count(4, 40));
    mp.setCounter(2, Count(1, 10));
    mp.setCounter(5, Count(10, 1000));
    m_model->added(mp, Error());
    // The folder's own status is AllGood, but the 4 files in counter 1 make the text say that it
    // is uploading.
    QCOMPARE(m_model->data(m_model->index(0, 3)).toString(), QStringLiteral("Uploading"));
    // The share goes by files, not bytes: counters 1 and 2 hold 4 + 1 = 5 of the 10 files in
    // counter 5, which gives 0.5. By bytes, 50 of 1000 would give 0.95.
    QCOMPARE(m_model->data(m_model->index(0, 24)).toDouble(), 0.5);
    QCOMPARE(m_model->data(m_model->index(0, 10)).toInt(), 4);
    QCOMPARE(m_model->data(m_model->index(0, 7), Qt::ToolTipRole).toString(), QStringLiteral("1000 bytes"));
    Mountpoint empty = folder(2, QStringLiteral("/b"));
    m_model->added(empty, Error());
    QCOMPARE(m_model->data(m_model->index(1, 3)).toString(), QStringLiteral("All Good :)"));
    // No files: nothing to do, not a division by zero.
    QCOMPARE(m_model->data(m_model->index(1, 24)).toDouble(), 0.0);
    QCOMPARE(m_model->headerData(22, Qt::Horizontal).toString(), QStringLiteral("Upload Error Files"));
    QVERIFY(m_model->headerData(26, Qt::Horizontal).isNull());
}

void TestMountpointModel::pausedFolderSaysStopped_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("newFiles");
    QTest::addColumn<QString>("running");
    // The last column is the text expected before the pause and again after it ends; in between
    // every row must say "Stopped".
    QTest::newRow("uploading") << int(Mountpoint::Uploading) << 3 << "Uploading";
    QTest::newRow("all good with new files") << int(Mountpoint::AllGood) << 3 << "Uploading";
    QTest::newRow("uploading, nothing left") << int(Mountpoint::Uploading) << 0 << "Uploading";
    QTest::newRow("scanning") << int(Mountpoint::Scanning) << 0 << "Scanning";
    QTest::newRow("running on schedule") << int(Mountpoint::ScheduleRunning) << 0 << "Running on schedule";
}

void TestMountpointModel::pausedFolderSaysStopped()
{
    QFETCH(int, status);
    QFETCH(int, newFiles);
    QFETCH(QString, running);
    Mountpoint mp = folder(1, QStringLiteral("/a"), Mountpoint::StatusName(status));
    mp.setCounter(1, Count(newFiles, newFiles * 10));
    m_model->added(mp, Error());
    QCOMPARE(m_model->data(m_model->index(0, 3)).toString(), running);
    // The manager pauses the folder and leaves its status as it was.
    QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);
    // Only this flag changes, so updated() has to compare it as well as the status. Otherwise no
    // signal would cover column 3 and a view would keep the old text.
    mp.suspended = true;
    m_model->updated(mp);
    QCOMPARE(m_model->data(m_model->index(0, 3)).toString(), QStringLiteral("Stopped"));
    QCOMPARE(changed.size(), 1);
    // The span may be wider than the status column, so the test only asks that column 3 lies
    // within it.
    QVERIFY(changed.at(0).at(0).toModelIndex().column() <= 3);
    QVERIFY(changed.at(0).at(1).toModelIndex().column() >= 3);
    mp.suspended = false;
    m_model->updated(mp);
    QCOMPARE(m_model->data(m_model->index(0, 3)).toString(), running);
    QCOMPARE(changed.size(), 2);
    QVERIFY(changed.at(1).at(1).toModelIndex().column() >= 3);
}

void TestMountpointModel::idleRule_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("suspended");
    QTest::addColumn<bool>("idle");
    QTest::newRow("all good") << int(Mountpoint::AllGood) << false << true;
    QTest::newRow("waiting for schedule") << int(Mountpoint::ScheduleWaiting) << false << true;
    QTest::newRow("scanning") << int(Mountpoint::Scanning) << false << false;
    // Suspension outweighs the status: a scanning folder counts as busy, but as idle once it is
    // suspended.
    QTest::newRow("scanning but suspended") << int(Mountpoint::Scanning) << true << true;
}

void TestMountpointModel::idleRule()
{
    QFETCH(int, status);
    QFETCH(bool, suspended);
    QFETCH(bool, idle);
    QSignalSpy spy(m_model, &MountpointModel::idle);
    Mountpoint mp = folder(1, QStringLiteral("/a"), Mountpoint::StatusName(status));
    mp.suspended = suspended;
    m_model->added(mp, Error());
    // Reading the last signal relies on added() having sent idle at least once.
    QCOMPARE(spy.last().at(0).toBool(), idle);
}

void TestMountpointModel::errorsKeepFoldersThatStillExist()
{
    QSignalSpy addError(m_model, &MountpointModel::add_error);
    m_model->added(folder(1, QStringLiteral("/a")), Error());
    Mountpoint failing = folder(1, QStringLiteral("/a"), Mountpoint::DeleteQueue);
    // The error comes with the folder's present status. DeleteQueue means that the folder still
    // exists, so the row stays and takes over the new status text, and add_error stays silent.
    m_model->error(failing, Error(Error::DatabaseError, QStringLiteral("Unable to start deleting mp")));
    QCOMPARE(m_model->mountpoints().size(), 1);
    QCOMPARE(m_model->data(m_model->index(0, 3)).toString(), QStringLiteral("Preparing to delete"));
    QCOMPARE(addError.size(), 0);

    // A folder whose creation failed is gone.
    m_model->added(folder(2, QStringLiteral("/b"), Mountpoint::AddingRemotely), Error());
    // AddError is the status that removes the row and sends add_error, unlike the failed delete
    // above.
    m_model->error(
        folder(2, QStringLiteral("/b"), Mountpoint::AddError), Error(Error::DatabaseError, QString()));
    QCOMPARE(m_model->localPaths(), QStringList { "/a" });
    QCOMPARE(addError.size(), 1);
    // A failed add never makes a row.
    m_model->added(folder(3, QStringLiteral("/c")), Error(Error::AlreadyExists, QStringLiteral("exists")));
    QCOMPARE(addError.size(), 2);
    QCOMPARE(m_model->mountpoints().size(), 1);
}

void TestMountpointModel::schedules()
{
    QSignalSpy sent(m_model, &MountpointModel::set_schedules);
    QSignalSpy answered(m_model, &MountpointModel::schedules);
    HScheduler::HSchedulerPeriod night;
    night.start = { 1, 22, 0 };
    night.end = { 2, 6, 0 };
    m_model->setScheduleList({ night });
    QCOMPARE(sent.size(), 1);
    QVERIFY(m_model->isRefreshTimerRunning());
    // The empty list replaces the one with the night period, which the model must remember until
    // the manager has answered.
    m_model->setScheduleList({});
    // An answer with an error restores the list before the last one.
    m_model->gotschedules({}, Error(Error::DatabaseError, QStringLiteral("no")));
    QCOMPARE(m_model->scheduleList().size(), 1);
    // The signal has to carry the restored list of one period, not the empty list that came with
    // the error.
    QCOMPARE(answered.last().at(0).value<QList<HScheduler::HSchedulerPeriod>>().size(), 1);
    // Committing keeps what the user set.
    QVERIFY(m_model->commitSchedules());
    QCOMPARE(sent.last().at(0).value<QList<HScheduler::HSchedulerPeriod>>().size(), 1);
}

void TestMountpointModel::excludesCommitOnceAndConfirmQuietly()
{
    QSignalSpy added(m_model, &MountpointModel::excludesAdded);
    QSignalSpy removed(m_model, &MountpointModel::excludesRemoved);
    HExcluder::HExcludes toAdd;
    toAdd.insert(-1, QStringLiteral("/a/tmp"));
    // HExcludes keeps several paths under one key, so both stay under -1 and go out together in
    // one signal.
    toAdd.insert(-1, QStringLiteral("/a/cache"));
    m_model->updateExcludes(toAdd, {});
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(0).toInt(), -1);
    QCOMPARE(added.at(0).at(1).toStringList().size(), 2);
    QCOMPARE(added.at(0).at(2).toBool(), true);
    // The manager's confirmation finds the pairs recorded.
    m_model->addExclude(-1, { QStringLiteral("/a/tmp"), QStringLiteral("/a/cache") }, true);
    // updateExcludes() has already recorded both pairs, so the confirmation adds nothing and sends
    // no second signal. Without that rule each confirmation would be announced again as a new
    // change.
    QCOMPARE(added.size(), 1);
    QCOMPARE(m_model->currentExcludes().size(), 2);
    // A folder's own confirmation of a new path is passed on path by path.
    m_model->addExclude(4, { QStringLiteral("/b/x") }, false);
    QCOMPARE(added.size(), 2);
    HExcluder::HExcludes toRemove;
    toRemove.insert(-1, QStringLiteral("/a/tmp"));
    m_model->updateExcludes({}, toRemove);
    QCOMPARE(removed.size(), 1);
    // The pair left the record in updateExcludes(), so confirming the removal is quiet too.
    m_model->removeExclude(-1, { QStringLiteral("/a/tmp") }, true);
    QCOMPARE(removed.size(), 1);
}

// The moc output included below covers both Q_OBJECT classes of this file; without it the fake
// manager's signals would have no definition to link.
QTEST_GUILESS_MAIN(TestMountpointModel)
#include "tst_mountpointmodel.moc"
