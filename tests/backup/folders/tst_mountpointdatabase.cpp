/*
 * Runs MountpointDatabase against real SQLite files: opening, upgrading and refusing them, storing
 * folder records, excludes and schedules, and coping with a full disk, a damaged file and a dead
 * network mount. Before each test init() makes a new temporary directory, so no test sees the rows
 * of another. RawFile prepares or inspects the same file over a second connection where the class
 * under test would not show what is stored. Excludes read back mix stored rows with computed ones
 * under the key -1, which storedOnly() drops before a comparison.
 */
#include "damagedmm.h"
#include "deadmount.h"
#include "folders/mountpointdatabase.h"
#include "mounts.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <unistd.h>

namespace {

// Statements on a connection of the test's own, beside the one under test.
class RawFile
{
public:
    // Qt keeps connections in a process-wide list by name, and adding one under a name in use
    // replaces the earlier one, so the counter gives each object its own. The handle stays local
    // because removeDatabase() wants no copies left. If the open fails, exec() returns false
    // later.
    explicit RawFile(const QString &path)
        : m_name(QStringLiteral("raw-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    // The handle used for closing is a temporary and is gone before the connection is removed.
    // Tests that need the file released first put their RawFile in a block of its own.
    ~RawFile()
    {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning() << sql << query.lastError().text();
        return ok;
    }
    // Returns the first column of the first row. A failing statement and an empty result both give
    // an invalid QVariant, which toInt() turns into 0, so a check for a count of zero would not
    // tell them apart.
    QVariant value(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }

private:
    static int s_count;
    QString m_name;
};
int RawFile::s_count = 0;

// Runs from 8:30 on the start day to 17:00 on the end day. Days are numbers from 1 for Monday to 7
// for Sunday; values outside that range are passed through unchanged so that tests can store a
// period without a proper day.
HScheduler::HSchedulerPeriod period(int mountpoint, int startDay, int endDay)
{
    HScheduler::HSchedulerPeriod p;
    p.mountpoint = mountpoint;
    p.start = { startDay, 8, 30 };
    p.end = { endDay, 17, 0 };
    return p;
}

// Works on a copy and removes everything under -1, including rows a test saved under that key. The
// computed excludes there depend on the user and the mounted volumes, so no fixed expectation
// could match them.
QMultiMap<int, QString> storedOnly(QMultiMap<int, QString> excludes)
{
    excludes.remove(-1);
    return excludes;
}

} // namespace

class tst_MountpointDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshFile();
    void olderFileIsUpgraded();
    void refusedFiles_data();
    void refusedFiles();
    void rows();
    void listResetsWorkInProgress_data();
    void listResetsWorkInProgress();
    void listRepairsWindowsRows();
    void excludesOfTwoFolders();
    void failedRewriteKeepsPreviousRows();
    void schedules();
    void deadRootDoesNotHoldUpRecords();
    void damagedFileTakesNoWrites();
    void volumeExcludesFollowTheMountTable();

private:
    // Has to agree with the directories made in init(). The two levels below the temporary
    // directory matter as well: freshFile() expects the directory above App among the hard
    // excludes.
    QString dbPath() const { return m_dir->path() + QStringLiteral("/App/db/mm.db"); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and again for each data row. Replacing the pointer
// deletes the previous directory with its database. Only the directories are made, leaving the
// file to open() or to the test.
void tst_MountpointDatabase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/App/db")));
}

void tst_MountpointDatabase::freshFile()
{
    MountpointDatabase db(dbPath());
    QCOMPARE(db.open().code(), Error::NoError);
    QVERIFY(db.isOpen());
    // Opening a database that is already open is allowed and reports no error.
    QCOMPARE(db.open().code(), Error::NoError);

    {
        // The handle and the query live in this block so that both are gone before close() at the
        // end of the test.
        QSqlDatabase handle = db.database();
        QVERIFY(HDao::DatabaseTemplate::table_has_column("mountpoints", "hcc_suspended", handle));
        // These two tables do not exist after open(), so the reads further down have to treat a
        // missing table as an empty result and not as an error.
        QVERIFY(!HDao::DatabaseTemplate::table_exists("excludes", handle));
        QVERIFY(!HDao::DatabaseTemplate::table_exists("backup_schedule", handle));
        QCOMPARE(HDao::DatabaseTemplate::user_version(handle), int(MountpointDatabase::SchemaVersion));
        QSqlQuery pragma(handle);
        QVERIFY(pragma.exec("PRAGMA journal_mode") && pragma.next());
        QCOMPARE(pragma.value(0).toString(), QStringLiteral("wal"));
        QVERIFY(pragma.exec("PRAGMA synchronous") && pragma.next());
        // 0 would be OFF, where SQLite does not wait for data to reach the disk and a power cut
        // can damage the file; 1 is NORMAL.
        QVERIFY(pragma.value(0).toInt() >= 1);
    }

    // The marker text shows that a successful read leaves the caller's error as it was. It is not
    // cleared, so an old error passed in would still be there afterwards.
    Error err(QStringLiteral("untouched"));
    const QMultiMap<int, QString> excludes = db.excludes(&err);
    QCOMPARE(err.message(), QStringLiteral("untouched"));
    QVERIFY(storedOnly(excludes).isEmpty());
    const QStringList hard = excludes.values(-1);
    // The folder above the data folder, the system folders and the trash of this user.
    QVERIFY(hard.contains(m_dir->path()));
    for (const char *system : { "/proc", "/sys", "/dev", "/run", "/lost+found" })
        QVERIFY2(hard.contains(QLatin1String(system)), system);
    QVERIFY(hard.contains(QStringLiteral("/.Trash-%1").arg(getuid())));
    QVERIFY(db.schedules(&err).isEmpty());
    QVERIFY(db.list(&err).isEmpty());
    QCOMPARE(err.code(), Error::NoError);
    QCOMPARE(db.close().code(), Error::NoError);
    QVERIFY(!db.isOpen());
}

void tst_MountpointDatabase::olderFileIsUpgraded()
{
    {
        RawFile raw(dbPath());
        // An older layout, without the hcc_suspended column. The upgrade has to add the column and
        // keep the row, which then reads as not suspended.
        QVERIFY(raw.exec("CREATE TABLE mountpoints(hcc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,hcc_name,"
                         "hcc_path,hcc_device,hcc_description,hcc_status,hcc_location,hcc_type,hcc_ip)"));
        QVERIFY(raw.exec("INSERT INTO mountpoints(hcc_name,hcc_path,hcc_status,hcc_location,hcc_type) "
                         "VALUES('Docs','/home/a/Docs','AllGood','Local',0)"));
        QVERIFY(raw.exec("CREATE TABLE backup_schedule(id INTEGER PRIMARY KEY, mountpoint INTEGER, start_day "
                         "TEXT, start_hour INTEGER, start_minute INTEGER, end_day TEXT, end_hour INTEGER, "
                         "end_minute INTEGER)"));
        // The end day is NULL. After the upgrade it reads as 7, so a period with no end day lasts
        // until Sunday, while the start day "Monday" becomes 1.
        QVERIFY(raw.exec("INSERT INTO backup_schedule VALUES(1, 1, 'Monday', 8, 0, NULL, 18, 0)"));
    }
    MountpointDatabase db(dbPath());
    QCOMPARE(db.open().code(), Error::NoError);
    QVERIFY(HDao::DatabaseTemplate::table_has_column("mountpoints", "hcc_suspended", db.database()));
    const QList<Mountpoint> rows = db.list();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().name, QStringLiteral("Docs"));
    QCOMPARE(int(rows.first().status), int(Mountpoint::AllGood));
    QVERIFY(!rows.first().suspended);
    const auto periods = db.schedules();
    QCOMPARE(periods.size(), 1);
    QCOMPARE(periods.first().end.day, 7);
    QCOMPARE(periods.first().start.day, 1);
}

void tst_MountpointDatabase::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");

    // A file the open itself refuses is InvalidState; a schema the database refuses is its own error.
    QTest::newRow("not a database") << QByteArray("this is no database, just text\n").repeated(200)
                                    << QString() << int(Error::InvalidState);
    // Version 2 is above the SchemaVersion that a new file gets. The file is a proper database, so
    // it is the check of the schema that turns it down.
    QTest::newRow("newer schema") << QByteArray() << QStringLiteral("PRAGMA user_version = 2")
                                  << int(Error::DatabaseError);
}

void tst_MountpointDatabase::refusedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, setup);
    QFETCH(int, code);
    // A row with content is written as plain bytes; otherwise SQL builds a small database and the
    // row's setup statement then alters it.
    if (!content.isEmpty()) {
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    } else {
        RawFile raw(dbPath());
        QVERIFY(raw.exec("CREATE TABLE mountpoints(hcc_id INTEGER PRIMARY KEY)"));
        QVERIFY(raw.exec(setup));
    }
    // Read once the writer above has gone out of scope, so these bytes are the complete file and
    // can be compared after the refused open.
    QFile file(dbPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    MountpointDatabase db(dbPath());
    const Error err = db.open();
    QCOMPARE(int(err.code()), code);
    QVERIFY(!db.isOpen());
    // Nothing writes into a file the open refused.
    Mountpoint mp(QStringLiteral("Docs"), QStringLiteral("/home/a/Docs"), Mountpoint::BackupFolder);
    // A refused add() has to leave the id at -1, or the caller would take the record for a stored
    // one.
    QVERIFY(db.add(mp).code() != Error::NoError);
    QCOMPARE(mp.id, -1);
    QVERIFY(db.saveExcludes({ { 1, QStringLiteral("/home/a/Docs/x") } }).code() != Error::NoError);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // An empty write-ahead log is accepted, since SQLite may create one without writing any data;
    // only content in it would mean a write.
    QVERIFY(!QFile::exists(dbPath() + QStringLiteral("-wal"))
        || QFileInfo(dbPath() + QStringLiteral("-wal")).size() == 0);
}

void tst_MountpointDatabase::rows()
{
    MountpointDatabase db(dbPath(), QStringLiteral("rows"));
    QCOMPARE(db.open().code(), Error::NoError);

    Mountpoint docs(QStringLiteral("Docs"), QStringLiteral("/home/a/Docs"), Mountpoint::BackupFolder);
    docs.suspended = true;
    docs.device = QStringLiteral("PC1");
    QCOMPARE(db.add(docs).code(), Error::NoError);
    QVERIFY(docs.id > 0);
    QCOMPARE(docs.counters().owner, docs.id);
    // add() does not store the suspension: docs has the flag set, yet the new row reads as not
    // suspended. It reaches the file through update() below.
    QVERIFY(!db.findByPath(docs.path).suspended);

    docs.status = Mountpoint::ScheduleWaiting;
    // update() writes the status and the suspension but not the type, so the row read back is
    // still a backup folder although docs now says sync folder.
    docs.type = Mountpoint::SyncFolder;
    QCOMPARE(db.update(docs).code(), Error::NoError);
    const Mountpoint found = db.findByPath(docs.path);
    QCOMPARE(found.id, docs.id);
    QVERIFY(found.suspended);
    QCOMPARE(int(found.status), int(Mountpoint::ScheduleWaiting));
    QCOMPARE(found.type, int(Mountpoint::BackupFolder));
    QCOMPARE(found.device, QStringLiteral("PC1"));
    QVERIFY(db.contains(docs.path));
    // Paths are compared by case, so "docs" does not find "Docs". A lookup that finds nothing
    // gives a record with id -1.
    QVERIFY(!db.contains(QStringLiteral("/home/a/docs")));
    QCOMPARE(db.findByPath(QStringLiteral("/other")).id, -1);

    // Rows are found by id and not by path: ghost has the path of a stored row, but with the
    // unknown id 999 both update() and remove() report that it does not exist.
    Mountpoint ghost = docs;
    ghost.id = 999;
    QCOMPARE(db.update(ghost).code(), Error::DoesNotExist);
    QCOMPARE(db.update(ghost).message(), QStringLiteral("No such mountpoint existed"));
    QCOMPARE(db.remove(ghost).code(), Error::DoesNotExist);
    QCOMPARE(db.remove(docs).code(), Error::NoError);
    QVERIFY(!db.contains(docs.path));

    // Ids are never reused.
    Mountpoint next(QStringLiteral("Next"), QStringLiteral("/n"), 0);
    QCOMPARE(db.add(next).code(), Error::NoError);
    QVERIFY(next.id > docs.id);
}

void tst_MountpointDatabase::listResetsWorkInProgress_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("listed");

    // Work that was under way is listed as the state it can start from again: scans and uploads as
    // Ready, a deletion as queued, an unfinished add as Added. Settled states pass through
    // unchanged.
    QTest::newRow("uploading") << "Uploading" << int(Mountpoint::Ready);
    QTest::newRow("scanning") << "Scanning" << int(Mountpoint::Ready);
    QTest::newRow("queued") << "QueuedForScan" << int(Mountpoint::Ready);
    QTest::newRow("stopping") << "Stopping" << int(Mountpoint::Ready);
    QTest::newRow("deleting") << "Deleting" << int(Mountpoint::DeleteQueue);
    QTest::newRow("add error") << "AddError" << int(Mountpoint::Added);
    QTest::newRow("adding remotely") << "AddingRemotely" << int(Mountpoint::Added);
    QTest::newRow("paused stays") << "Paused" << int(Mountpoint::Paused);
    QTest::newRow("all good stays") << "AllGood" << int(Mountpoint::AllGood);
}

void tst_MountpointDatabase::listResetsWorkInProgress()
{
    QFETCH(QString, stored);
    MountpointDatabase db(dbPath());
    QCOMPARE(db.open().code(), Error::NoError);
    Mountpoint mp(QStringLiteral("Docs"), QStringLiteral("/home/a/Docs"), 0);
    mp.status = mountpointStatusFromName(stored);
    QCOMPARE(db.add(mp).code(), Error::NoError);

    const QList<Mountpoint> rows = db.list();
    QCOMPARE(rows.size(), 1);
    QTEST(int(rows.first().status), "listed");
    // Only the listed records are reset. The row itself keeps its stored status, so findByPath()
    // still returns "Uploading" where list() said Ready.
    QCOMPARE(mountpointStatusName(db.findByPath(mp.path).status), stored);
}

void tst_MountpointDatabase::listRepairsWindowsRows()
{
    MountpointDatabase db(dbPath());
    QCOMPARE(db.open().code(), Error::NoError);
    // Pairs of name and path as they are stored. list() is expected to return them in the order
    // they were added.
    const QList<QPair<QString, QString>> stored = { { "D:", "D:" }, { "Users", "C:\\Users\\a" },
        { "E:", "E:\\" }, { "odd:", "/mnt/odd:" }, { "Back", "/home/a/back\\slash" } };
    for (const auto &entry : stored) {
        Mountpoint mp(entry.first, entry.second, 0);
        QCOMPARE(db.add(mp).code(), Error::NoError);
    }

    QStringList listed;
    for (const Mountpoint &mp : db.list())
        listed << mp.name + QLatin1Char('|') + mp.path;
    // Backslashes become slashes only in paths that begin with a drive letter; in
    // /home/a/back\slash the backslash is an ordinary character of a file name and has to stay. A
    // name loses its colon only for the bare path "D:", while "E:" with "E:/" and "odd:" keep
    // theirs.
    QCOMPARE(listed,
        QStringList({ "D|D:", "Users|C:/Users/a", "E:|E:/", "odd:|/mnt/odd:", "Back|/home/a/back\\slash" }));
    // The repaired spelling also finds the row, so a path taken from list() can be used for a
    // lookup.
    QCOMPARE(db.findByPath(QStringLiteral("C:/Users/a")).name, QStringLiteral("Users"));
}

void tst_MountpointDatabase::excludesOfTwoFolders()
{
    MountpointDatabase db(dbPath());
    QCOMPARE(db.open().code(), Error::NoError);
    QMultiMap<int, QString> excludes;
    excludes.insert(3, QStringLiteral("*.tmp"));
    excludes.insert(3, QStringLiteral("*.tmp"));
    excludes.insert(5, QStringLiteral("*.tmp"));
    excludes.insert(-1, QStringLiteral("cache/"));
    QCOMPARE(db.saveExcludes(excludes).code(), Error::NoError);
    RawFile raw(dbPath());
    // Four entries went in and three rows came out: the repeat for folder 3 is written once,
    // folder 5 keeps its own row for the same pattern, and the one under -1 is stored too.
    QCOMPARE(raw.value("SELECT count(*) FROM excludes").toInt(), 3);

    // A repeat written by an older client for one folder is cleaned up; the
    // same pattern of another folder stays.
    QVERIFY(raw.exec("INSERT INTO excludes(mountpoint, pattern) VALUES(5, '*.tmp')"));
    QMultiMap<int, QString> expected;
    expected.insert(3, QStringLiteral("*.tmp"));
    expected.insert(5, QStringLiteral("*.tmp"));
    QCOMPARE(storedOnly(db.excludes()), expected);
    // The pattern stored under -1 comes back among the computed excludes, which is why it is
    // missing from the comparison above.
    QVERIFY(db.excludes().values(-1).contains(QStringLiteral("cache/")));
    // Reading has deleted the repeat from the file as well: four rows after the raw insert, three
    // again now.
    QCOMPARE(raw.value("SELECT count(*) FROM excludes").toInt(), 3);

    // The previous rows are kept beside the new ones.
    QCOMPARE(db.saveExcludes({ { 4, QStringLiteral("new") } }).code(), Error::NoError);
    // A save replaces the whole set, not just the folders it names. The three old rows end up in
    // excludes_copy, and the one for folder 4 is all that remains current.
    QCOMPARE(raw.value("SELECT count(*) FROM excludes_copy").toInt(), 3);
    QCOMPARE(storedOnly(db.excludes()), (QMultiMap<int, QString> { { 4, QStringLiteral("new") } }));
}

void tst_MountpointDatabase::failedRewriteKeepsPreviousRows()
{
    MountpointDatabase db(dbPath());
    QCOMPARE(db.open().code(), Error::NoError);
    QMultiMap<int, QString> old { { 1, QStringLiteral("keep-me") }, { 2, QStringLiteral("me-too") } };
    QCOMPARE(db.saveExcludes(old).code(), Error::NoError);
    QMultiMap<int, HScheduler::HSchedulerPeriod> oldPeriods { { 1, period(1, 1, 5) } };
    QCOMPARE(db.saveSchedules(oldPeriods).code(), Error::NoError);

    // A full disk half-way through the new rows: the file may not grow.
    QSqlQuery limit(db.database());
    QVERIFY(limit.exec("PRAGMA page_count") && limit.next());
    const int pages = limit.value(0).toInt();
    // With the limit at the present page count the file cannot grow by a single page, so SQLite
    // fails as it would on a full disk.
    QVERIFY(limit.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
    QMultiMap<int, QString> big;
    QMultiMap<int, HScheduler::HSchedulerPeriod> many;
    for (int i = 0; i < 2000; ++i) {
        // Some 2000 patterns of more than 200 characters need over 400 kB, far more than the free
        // space in the pages of a file this small, so the failure comes after some rows have gone
        // in.
        big.insert(i, QStringLiteral("pattern-%1-").arg(i) + QString(200, QLatin1Char('x')));
        // Both days stay within 1 to 7, the end being the day after the start: i = 6 gives start 7
        // and wraps to end 1.
        many.insert(i, period(i, 1 + i % 7, 1 + (i + 1) % 7));
    }
    QVERIFY(db.saveExcludes(big).code() != Error::NoError);
    QVERIFY(db.saveSchedules(many).code() != Error::NoError);

    // Comparing the full maps catches both ways to fail: old rows deleted before the error, and
    // new rows left behind by it.
    QCOMPARE(storedOnly(db.excludes()), old);
    QCOMPARE(db.schedules(), oldPeriods);
}

void tst_MountpointDatabase::schedules()
{
    MountpointDatabase db(dbPath());
    QCOMPARE(db.open().code(), Error::NoError);
    QCOMPARE(db.saveSchedules({}).code(), Error::NoError);
    QVERIFY(db.schedules().isEmpty());

    QMultiMap<int, HScheduler::HSchedulerPeriod> periods;
    periods.insert(1, period(1, 6, 7));
    // Stored under the period's own folder, whatever the key.
    periods.insert(9, period(2, 9, -1));
    QCOMPARE(db.saveSchedules(periods).code(), Error::NoError);

    RawFile raw(dbPath());
    // Day 9 is no weekday, so its start day is written as NULL. The other period has a proper day,
    // stored as an English name: 6 becomes "Saturday".
    QCOMPARE(raw.value("SELECT count(*) FROM backup_schedule WHERE start_day IS NULL").toInt(), 1);
    QCOMPARE(raw.value("SELECT start_day FROM backup_schedule WHERE mountpoint = 1").toString(),
        QStringLiteral("Saturday"));

    auto read = db.schedules();
    QCOMPARE(read.values(1), QList<HScheduler::HSchedulerPeriod>({ period(1, 6, 7) }));
    QCOMPARE(read.value(2).start.day, -1);
    QCOMPARE(read.value(2).end.day, -1);

    QCOMPARE(db.close().code(), Error::NoError);
    QCOMPARE(db.open().code(), Error::NoError);
    read = db.schedules();
    // Opening again fills in the missing end day, which was -1 before the close and is now 7, as
    // for an upgraded file. A missing start day is left alone and still reads as -1.
    QCOMPARE(read.value(2).start.day, -1);
    QCOMPARE(read.value(2).end.day, 7);
}

void tst_MountpointDatabase::deadRootDoesNotHoldUpRecords()
{
    // A folder on a share whose server is gone: a stat of it never returns.
    deadmount::Installed dead;
    // Declared after the dead mount, so the database is destroyed first, while the mount is still
    // in place.
    MountpointDatabase db(dbPath());
    QCOMPARE(db.open().code(), Error::NoError);
    QElapsedTimer clock;
    clock.start();
    Mountpoint share(QStringLiteral("Share"), deadmount::root(), Mountpoint::BackupFolder);
    QCOMPARE(db.add(share).code(), Error::NoError);
    const QList<Mountpoint> rows = db.list();
    QCOMPARE(rows.size(), 1);
    QVERIFY(!rows.first().present);
    QCOMPARE(db.findByPath(deadmount::root()).id, share.id);
    QCOMPARE(db.update(share).code(), Error::NoError);
    // Records never look at the disk: presence comes from the probe.
    QCOMPARE(deadmount::looks().load(), 0);
    // The count covers looks made through the hook; the time limit is there for one that goes
    // another way and blocks for a while.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void tst_MountpointDatabase::damagedFileTakesNoWrites()
{
    QVERIFY(makeDamagedMountpointDb(dbPath()));
    MountpointDatabase db(dbPath());
    // This file opens without an error, and the damage comes to light only when list() reads the
    // rows. The test therefore reads before it tries to write.
    QCOMPARE(db.open().code(), Error::NoError);
    Error err;
    QVERIFY(db.list(&err).isEmpty());
    QVERIFY(err.code() != Error::NoError);
    // Gives the size of the database or, with a suffix, of a file beside it; one that does not
    // exist counts as 0. Both sizes are taken after the failed read, so only later writes can
    // change them.
    const auto size = [this](const QString &suffix) { return QFileInfo(dbPath() + suffix).size(); };
    const qint64 file = size(QString());
    const qint64 wal = size(QStringLiteral("-wal"));
    // Reported damaged: nothing more goes into it.
    Mountpoint mp(QStringLiteral("Docs"), QStringLiteral("/home/a/Docs"), Mountpoint::BackupFolder);
    QCOMPARE(db.add(mp).code(), Error::DatabaseError);
    QCOMPARE(mp.id, -1);
    // With a plausible id, the refusals below have to be DatabaseError: the damage must be noticed
    // before the search for the row, which would end in DoesNotExist.
    mp.id = 3;
    QCOMPARE(db.update(mp).code(), Error::DatabaseError);
    QCOMPARE(db.remove(mp).code(), Error::DatabaseError);
    QCOMPARE(db.saveExcludes({ { 1, QStringLiteral("/x") } }).code(), Error::DatabaseError);
    QCOMPARE(db.saveSchedules({}).code(), Error::DatabaseError);
    QCOMPARE(size(QStringLiteral("-wal")), wal);
    QCOMPARE(size(QString()), file);
    QCOMPARE(db.close().code(), Error::NoError);
}

void tst_MountpointDatabase::volumeExcludesFollowTheMountTable()
{
    const QString table = m_dir->path() + QStringLiteral("/mountinfo");
    // Rewrites the whole table in the format of Linux's mountinfo. The root has id 20 and each
    // further point takes the next number, used for its id, its minor device number and its device
    // name: the first one gives "21 20 8:21 / /media/first". The file is closed on return, so the
    // next reader sees all of it.
    const auto writeTable = [&table](const QStringList &points) {
        QFile file(table);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        int id = 20;
        file.write("20 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        for (const QString &point : points)
            file.write(
                QStringLiteral("%1 20 8:%1 / %2 rw - ext4 /dev/sdb%1 rw\n").arg(++id).arg(point).toUtf8());
        return true;
    };
    QVERIFY(writeTable({ QStringLiteral("/media/first") }));
    platform::setMountInfoPath(table);
    MountpointDatabase db(dbPath());
    QCOMPARE(db.open().code(), Error::NoError);
    QVERIFY(db.hardExcludes().contains(QStringLiteral("/media/first/lost+found")));
    // A drive mounted later gets its own.
    QVERIFY(writeTable({ QStringLiteral("/media/first"), QStringLiteral("/media/later") }));
    // The database stays open between the two tables, so the mount points cannot have been read
    // just once in open().
    const QStringList hard = db.excludes().values(-1);
    // The path is set for the whole process, so it is changed back before the checks: a failing
    // QVERIFY leaves the function at once and would skip a reset placed after them.
    platform::setMountInfoPath(QString());
    QVERIFY(hard.contains(QStringLiteral("/media/later/lost+found")));
    QVERIFY(hard.contains(QStringLiteral("/media/later/.Trash-%1").arg(getuid())));
}

QTEST_GUILESS_MAIN(tst_MountpointDatabase)
#include "tst_mountpointdatabase.moc"
