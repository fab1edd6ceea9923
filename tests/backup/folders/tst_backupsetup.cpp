/*
 * Runs BackupSetup against the fixture's service and a temporary home folder, then checks what it
 * leaves in three places: the folders on the service, the rows of the new mm.db and the database
 * files of an earlier installation. init() lays out those old files before each test, and run()
 * takes one set-up from start() to its completion. Afterwards storedFolders() reads the new
 * database and requests() counts what the service was asked. The tests cover successful runs, runs
 * that end with a folder not created, and refusals that must leave the disk and the service
 * untouched.
 */
#include "../../api/hfstestfixture.h"
#include "folders/backupsetup.h"
#include "folders/mountpointdatabase.h"

#include <QtTest>

namespace {

// The routes in the tests below spell this name out in their paths, so the two have to change
// together.
const QString kUser = QStringLiteral("alice");
// mm.db has to stay first: a successful run writes a new one, so tests use mid(1) to check that
// the other files are gone.
const QStringList kDatabases = { "mm.db", "sm.db", "um.db", "dlc.db", "dlq.db", "dl.db", "jobs.db" };

DefaultFolder chosen(const QString &name, const QString &path)
{
    DefaultFolder folder;
    folder.name = name;
    folder.path = path;
    return folder;
}

} // namespace

class tst_BackupSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void createsFoldersOnTheService();
    void emptyChoiceStillStoresExcludes();
    void missingFolderIsSkipped();
    void deletedFolderIsRestored();
    void restoresAreBounded();
    void failedCreationIsReported();
    void refusedBeforeAnythingIsDeleted_data();
    void refusedBeforeAnythingIsDeleted();
    void undeletableDatabaseEndsTheRun();

private:
    // Runs a set-up to its one completion.
    Error run(const QList<DefaultFolder> &folders, const QMultiHash<int, DefaultExclude> &excludes = {},
        const QString &device = QStringLiteral("PC1"), bool engineActive = false);
    QList<Mountpoint> storedFolders();
    QString dbFolder() const { return m_home->path() + QStringLiteral("/db"); }
    int requests(const QString &query) const;

    hfstest::Fixture m_fx;
    std::unique_ptr<QTemporaryDir> m_home;
};

void tst_BackupSetup::initTestCase()
{
    QVERIFY(m_fx.start());
}

void tst_BackupSetup::init()
{
    m_fx.reset();
    // Replacing the pointer deletes the folder of the test before, so no files carry over.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(dbFolder()));
    // What an earlier installation left behind.
    for (const QString &name : kDatabases) {
        // The content is no database at all, just three known bytes, so a test can tell an
        // untouched file from one that was written anew.
        QFile file(dbFolder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // SQLite takes a file of this name beside mm.db for that database's log, so a leftover one
    // does not belong with a newly made mm.db.
    QFile wal(dbFolder() + QStringLiteral("/mm.db-wal"));
    QVERIFY(wal.open(QIODevice::WriteOnly));
    wal.write("stale");
}

Error tst_BackupSetup::run(const QList<DefaultFolder> &folders,
    const QMultiHash<int, DefaultExclude> &excludes, const QString &device, bool engineActive)
{
    BackupSetup setup(device, dbFolder());
    // Lets a test claim a running engine without having one.
    setup.setEngineActiveCheck([engineActive] { return engineActive; });
    QSignalSpy completed(&setup, &BackupSetup::completed);
    setup.start(folders, excludes);
    // A refusal may complete inside start(). The spy is looked at first because wait() waits for a
    // further signal and would run into its time limit.
    if (completed.isEmpty() && !completed.wait(20000))
        return Error(QStringLiteral("no completion"));
    // Gives a wrong second completion time to arrive. With two, the caller gets an error reading
    // "2 completions" in place of the result.
    QTest::qWait(20);
    if (completed.count() != 1)
        return Error(QStringLiteral("%1 completions").arg(completed.count()));
    return completed.first().first().value<Error>();
}

QList<Mountpoint> tst_BackupSetup::storedFolders()
{
    MountpointDatabase db(dbFolder() + QStringLiteral("/mm.db"), QStringLiteral("check"));
    // A database that does not open gives the same empty list as one without folders. A test that
    // has to tell them apart opens it again itself, as emptyChoiceStillStoresExcludes does.
    if (db.open().code() != Error::NoError)
        return {};
    return db.list();
}

int tst_BackupSetup::requests(const QString &query) const
{
    int count = 0;
    // An empty query counts all requests. Otherwise only those with a query item of that name
    // count, so "rs" matches a POST ending in ?rs=true whatever the value is.
    for (const FakeRequest &request : m_fx.service.requests())
        count += (query.isEmpty() || request.query.hasQueryItem(query)) ? 1 : 0;
    return count;
}

void tst_BackupSetup::createsFoldersOnTheService()
{
    const QString papers = m_home->path() + QStringLiteral("/Papers");
    const QString pics = m_home->path() + QStringLiteral("/Pics");
    QVERIFY(QDir().mkpath(papers));
    QVERIFY(QDir().mkpath(pics));
    QVERIFY(QFile::link(pics, m_home->path() + QStringLiteral("/PicsLink")));
    QMultiHash<int, DefaultExclude> excludes;
    excludes.insert(0, { QStringLiteral("*.tmp") });
    excludes.insert(1, { QStringLiteral("cache/") });
    // An empty pattern, which must not reach the database.
    excludes.insert(2, { QString() });

    // The second folder is given through a link and with a slash at the end, while the row
    // expected below holds the path of the link's target.
    const Error err
        = run({ chosen("Papers", papers), chosen("Pics", m_home->path() + "/PicsLink/") }, excludes);
    QCOMPARE(err.code(), Error::NoError);

    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Papers"), QStringLiteral("live"));
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Pics"), QStringLiteral("live"));
    for (const QString &name : kDatabases.mid(1))
        QVERIFY2(!QFile::exists(dbFolder() + QLatin1Char('/') + name), qPrintable(name));

    // One string per row lets a single comparison cover the number of rows, their order and four
    // fields, including the Ready status a folder has once it was created.
    QStringList rows;
    for (const Mountpoint &mp : storedFolders())
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(mp.name, mp.path, mp.device, mountpointStatusName(mp.status));
    QCOMPARE(rows, QStringList({ "Papers|" + papers + "|PC1|Ready", "Pics|" + pics + "|PC1|Ready" }));

    // Uses the same connection name as storedFolders(), whose own database object is gone by now.
    MountpointDatabase db(dbFolder() + QStringLiteral("/mm.db"), QStringLiteral("check"));
    QCOMPARE(db.open().code(), Error::NoError);
    // The patterns went in under the keys 0, 1 and 2 and are all looked up under -1. Only the
    // presence of each is checked, so the database may hold others.
    QStringList patterns = db.excludes().values(-1);
    QVERIFY(patterns.contains("*.tmp"));
    QVERIFY(patterns.contains("cache/"));
    QVERIFY(!patterns.contains(QString()));
}

void tst_BackupSetup::emptyChoiceStillStoresExcludes()
{
    QMultiHash<int, DefaultExclude> excludes;
    excludes.insert(5, { QStringLiteral("*.bak") });
    QCOMPARE(run({}, excludes).code(), Error::NoError);
    // With nothing to create the service is not asked at all, yet the old databases are still
    // removed and a new mm.db is written.
    QCOMPARE(requests(QString()), 0);
    for (const QString &name : kDatabases.mid(1))
        QVERIFY(!QFile::exists(dbFolder() + QLatin1Char('/') + name));
    QVERIFY(storedFolders().isEmpty());
    MountpointDatabase db(dbFolder() + QStringLiteral("/mm.db"), QStringLiteral("check"));
    QCOMPARE(db.open().code(), Error::NoError);
    QVERIFY(db.excludes().values(-1).contains("*.bak"));
}

void tst_BackupSetup::missingFolderIsSkipped()
{
    // A folder that is not on the disk is no error: it gets neither a row nor a request.
    QCOMPARE(run({ chosen("Gone", m_home->path() + "/gone") }).code(), Error::NoError);
    QVERIFY(storedFolders().isEmpty());
    QCOMPARE(requests(QString()), 0);
}

void tst_BackupSetup::deletedFolderIsRestored()
{
    // The service already has this folder, marked as deleted, so creating it is not enough and the
    // set-up has to ask for a restore.
    m_fx.model->addMountpoint(kUser, "PC1", "Old", true);
    const QString old = m_home->path() + QStringLiteral("/Old");
    QVERIFY(QDir().mkpath(old));

    QCOMPARE(run({ chosen("Old", old) }).code(), Error::NoError);
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Old"), QStringLiteral("live"));
    QCOMPARE(requests("rs"), 1);
    const QList<Mountpoint> rows = storedFolders();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(int(rows.first().status), int(Mountpoint::Ready));
}

void tst_BackupSetup::restoresAreBounded()
{
    m_fx.model->addMountpoint(kUser, "PC1", "Old", true);
    // This fixed reply says the folder is deleted however often it is restored, so only the
    // set-up's own limit ends the attempts.
    m_fx.service.route("POST", "/hfs/alice/PC1/Old?rs=true",
        FakeReply::xml("<mountPoint><name>Old</name><deleted/></mountPoint>"));
    const QString old = m_home->path() + QStringLiteral("/Old");
    QVERIFY(QDir().mkpath(old));

    const Error err = run({ chosen("Old", old) });
    QCOMPARE(err.code(), Error::Incomplete);
    QVERIFY(err.message().contains("Old"));
    QCOMPARE(requests("rs"), BackupSetup::MaxRestores);
    const QList<Mountpoint> rows = storedFolders();
    QCOMPARE(rows.size(), 1);
    // The folder keeps its row, but as Added and not Ready, since the service never reported it
    // restored.
    QCOMPARE(int(rows.first().status), int(Mountpoint::Added));
}

void tst_BackupSetup::failedCreationIsReported()
{
    // Only this path is refused. Pics is still handled by the service's model and succeeds.
    m_fx.service.route("POST", "/hfs/alice/PC1/Papers", FakeReply::withStatus(403));
    const QString papers = m_home->path() + QStringLiteral("/Papers");
    const QString pics = m_home->path() + QStringLiteral("/Pics");
    QVERIFY(QDir().mkpath(papers));
    QVERIFY(QDir().mkpath(pics));

    const Error err = run({ chosen("Papers", papers), chosen("Pics", pics) });
    QVERIFY(err.code() != Error::NoError);
    QVERIFY(err.message().contains("Papers"));
    // The other folder is created; the failed one waits for the engine to try again.
    QCOMPARE(m_fx.model->mountpointState(kUser, "PC1", "Pics"), QStringLiteral("live"));
    QStringList rows;
    for (const Mountpoint &mp : storedFolders())
        rows << mp.name + QLatin1Char('|') + mountpointStatusName(mp.status);
    QCOMPARE(rows, QStringList({ "Papers|Added", "Pics|Ready" }));
}

void tst_BackupSetup::refusedBeforeAnythingIsDeleted_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("engineActive");
    QTest::addColumn<int>("code");
    // How the second folder relates to the first: "" its own folder, "link" a
    // link to the first, "inner" a link to a folder inside the first.
    QTest::addColumn<QString>("second");

    QTest::newRow("engine running") << QStringList({ "Papers" }) << "PC1" << true << int(Error::InvalidState)
                                    << "";
    // The names differ only in case, which is enough to count as one name.
    QTest::newRow("one name twice") << QStringList({ "Papers", "papers" }) << "PC1" << false
                                    << int(Error::InvalidRequest) << "";
    QTest::newRow("no device") << QStringList({ "Papers" }) << "" << false << int(Error::InvalidRequest)
                               << "";
    // A name of nothing but a space counts as no name.
    QTest::newRow("no name") << QStringList({ " " }) << "PC1" << false << int(Error::InvalidRequest) << "";
    QTest::newRow("a folder and a link to it")
        << QStringList({ "Papers", "Link" }) << "PC1" << false << int(Error::InvalidRequest) << "link";
    QTest::newRow("a link into another folder")
        << QStringList({ "Papers", "Inner" }) << "PC1" << false << int(Error::InvalidRequest) << "inner";
}

void tst_BackupSetup::refusedBeforeAnythingIsDeleted()
{
    QFETCH(QStringList, names);
    QFETCH(QString, device);
    QFETCH(bool, engineActive);
    QFETCH(QString, second);
    QList<DefaultFolder> folders;
    for (const QString &name : names) {
        // The index keeps the paths apart even where the names clash: "Papers" and "papers" become
        // 0-Papers and 1-papers, different also on a file system that ignores case.
        const QString path
            = m_home->path() + QStringLiteral("/%1-%2").arg(folders.size()).arg(name.trimmed());
        // Holds for the second folder only, as the list has one entry by then. For "inner" the
        // link points to 0-Papers/inner, for "link" to 0-Papers itself, which mkpath accepts as
        // already there.
        if (folders.size() == 1 && !second.isEmpty()) {
            const QString target = folders.first().path + (second == "inner" ? "/inner" : "");
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, path));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        folders << chosen(name, path);
    }

    // QTEST compares with the value in the row's "code" column, which is why that column is not
    // fetched above.
    QTEST(int(run(folders, {}, device, engineActive).code()), "code");
    QCOMPARE(requests(QString()), 0);
    // All the files count here, mm.db included: a refused run must leave each with its old bytes.
    for (const QString &name : kDatabases) {
        QFile file(dbFolder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("old"));
    }
}

void tst_BackupSetup::undeletableDatabaseEndsTheRun()
{
    const QString sm = dbFolder() + QStringLiteral("/sm.db");
    // The file from init() has to go first, because a folder cannot be made where a file of that
    // name is. A folder with something in it then resists removal as a file, whatever the
    // permissions are.
    QVERIFY(QFile::remove(sm));
    QVERIFY(QDir().mkpath(sm + QStringLiteral("/inside")));
    const QString papers = m_home->path() + QStringLiteral("/Papers");
    QVERIFY(QDir().mkpath(papers));

    const Error err = run({ chosen("Papers", papers) });
    QCOMPARE(err.code(), Error::AlreadyExists);
    QCOMPARE(err.message(), QStringLiteral("Unable to remove existing database %1").arg(sm));
    // The old databases are dealt with before the service is asked, so a run that fails here
    // creates nothing there.
    QCOMPARE(requests(QString()), 0);
    QVERIFY(QFileInfo(sm).isDir());
}

QTEST_GUILESS_MAIN(tst_BackupSetup)
#include "tst_backupsetup.moc"
