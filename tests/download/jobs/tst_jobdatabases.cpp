/*
 * Checks the SQLite storage of download jobs: the file list in a job's own database, the table of
 * jobs, and the committer that takes batches of files and stores them. insertFiles removes from
 * the caller's list what it stored, so the tests read from the rest what was refused or rolled
 * back. Qt registers connections by name for the whole process, which is why databases are closed
 * before their name or file is used again. Failures are provoked with a second connection's lock
 * or with a plain file placed where a folder must be created.
 */
#include "jobs/downloadjobcomitter.h"
#include "jobs/downloadjobdatabase.h"
#include "jobs/downloadjobstore.h"
#include "jobs/jobdatabase.h"
#include "logging.h"
#include "temptree.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

namespace {

// A pending record made from its uri: "/a/x" gives the filename "x" and the relativeuri "a/x".
DownloadJobDatabase::File file(const QString &uri, qint64 bytes = 10)
{
    DownloadJobDatabase::File f;
    f.filename = uri.section(QLatin1Char('/'), -1);
    f.uri = uri;
    f.relativeuri = uri.mid(1);
    f.checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    f.status = DownloadJobDatabase::Pending;
    f.bytes = bytes;
    f.modified = 1700000000;
    f.revision = 2;
    return f;
}

// The name doubles as the connection name. The db/jobs folder is not created here, which lets a
// test block it first.
DownloadJobDescription description(const QString &folder, const QString &name)
{
    DownloadJobDescription d;
    d.uri = QStringLiteral("/alice/PC/Docs");
    d.name = name;
    d.path = folder + QStringLiteral("/restore");
    d.databasepath = folder + QStringLiteral("/db/jobs/") + name + QStringLiteral(".db");
    return d;
}

// With the rollback journal a reader's lock makes a commit fail, which the
// write-ahead log would let pass.
class JournalJobDatabase : public DownloadJobDatabase
{
public:
    using DownloadJobDatabase::DownloadJobDatabase;

protected:
    // Reports success without setting anything, so SQLite stays with its default, the rollback
    // journal.
    Error configure_connection() override { return Error(); }
};

// Needs the named connection to be open already, since false keeps database() from opening it.
// Gives -1 when the query fails.
int indexCount(const QString &connection)
{
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.exec(QStringLiteral("SELECT count(1) FROM sqlite_master WHERE type='index'"));
    return q.next() ? q.value(0).toInt() : -1;
}

} // namespace

class TestJobDatabases : public QObject
{
    Q_OBJECT

private slots:
    void jobFileLifecycle();
    void duplicateUriStaysInTheList();
    void failedCommitKeepsTheBatch();
    void jobsTableReadsByColumnName();
    void removesOnlyAClosedPlainFile();
    void notOpenRefusesEverything();
    void committerKeepsOrDeletes_data();
    void committerKeepsOrDeletes();
    void committerReportsAMissingFolder();
    void failedFinalCommitIsNoCompletion();
};

void TestJobDatabases::jobFileLifecycle()
{
    TempTree tree;
    const QString path = tree.path(QStringLiteral("job.db"));
    {
        // Lives in a block of its own, so it is gone before the same connection name is used for
        // the second opening.
        DownloadJobDatabase db(QStringLiteral("job1"), path);
        QCOMPARE(db.open_database().code(), Error::NoError);
        QList<DownloadJobDatabase::File> batch { file("/a/x", 3), file("/a/y", 4), file("/a/z", 0) };
        const auto inserted = db.insertFiles(batch);
        QCOMPARE(inserted.count, 3);
        // 3 + 4 + 0 bytes.
        QCOMPARE(inserted.bytes, qint64(7));
        QVERIFY(batch.isEmpty());

        auto pending = db.pendingFiles(2, 42);
        // The limit of 2 holds back the third file, and the 42 comes back as the jobid.
        QCOMPARE(pending.count, 2);
        QCOMPARE(pending.files.at(0).jobid, 42);
        QCOMPARE(pending.files.at(0).uri, QStringLiteral("/a/x"));
        pending.files[0].localpath = QStringLiteral("/r/a/x");
        QCOMPARE(db.setStatusAndPath(pending.files, DownloadJobDatabase::Pushed).rows, 2);
        QCOMPARE(db.setStatusAndAttempts(pending.files.at(0).id, 1, DownloadJobDatabase::Completed).rows, 1);

        Count remaining;
        QCOMPARE(db.countRemaining(&remaining).code(), Error::NoError);
        // /a/x is completed and drops out. Left are /a/y, pushed with 4 bytes, and /a/z, pending
        // with 0.
        QCOMPARE(remaining, Count(2, 4));
        // Everything not completed goes back to pending.
        QCOMPARE(db.resetStatuses().rows, 2);
        QCOMPARE(db.pendingFiles(10, 1).count, 2);
        QCOMPARE(indexCount(QStringLiteral("job1")), 2); // statusindex and uniqueuriindex
        db.close(false);
    }
    // Reopening adds nothing twice.
    DownloadJobDatabase again(QStringLiteral("job1"), path);
    QCOMPARE(again.open_database().code(), Error::NoError);
    QCOMPARE(indexCount(QStringLiteral("job1")), 2);
    // Pending are /a/y and /a/z. The one local path was given to /a/x, which is completed and so
    // not listed.
    QCOMPARE(again.pendingFiles(10, 1).files.at(0).localpath, QString());
    again.close(false);
}

void TestJobDatabases::duplicateUriStaysInTheList()
{
    TempTree tree;
    DownloadJobDatabase db(QStringLiteral("dup"), tree.path(QStringLiteral("dup.db")));
    QCOMPARE(db.open_database().code(), Error::NoError);
    // The second "/a" breaks the unique index on the uri. It must not stop the batch: "/c" after
    // it is still stored, no error is reported, and the refused record alone stays in the list.
    QList<DownloadJobDatabase::File> batch { file("/a"), file("/b"), file("/a"), file("/c") };
    const auto inserted = db.insertFiles(batch);
    QCOMPARE(inserted.error.code(), Error::NoError);
    QCOMPARE(inserted.count, 3);
    QCOMPARE(batch.size(), 1);
    QCOMPARE(batch.at(0).uri, QStringLiteral("/a"));
    QCOMPARE(db.pendingFiles(10, 1).count, 3);
    db.close(false);
}

void TestJobDatabases::failedCommitKeepsTheBatch()
{
    TempTree tree;
    const QString path = tree.path(QStringLiteral("locked.db"));
    JournalJobDatabase db(QStringLiteral("locked"), path);
    // Without a wait the commit fails at once instead of waiting for the reader to finish.
    db.set_busy_timeout(0);
    QCOMPARE(db.open_database().code(), Error::NoError);
    // A reader in the middle of its transaction makes the commit fail (busy).
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        other.setDatabaseName(path);
        other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN")));
        // BEGIN alone takes no lock in SQLite. The SELECT takes the shared one and the open
        // transaction holds it, which denies the commit the exclusive lock it needs.
        QVERIFY(lock.exec(QStringLiteral("SELECT count(1) FROM files")));
        QVERIFY(lock.next());
        QList<DownloadJobDatabase::File> batch { file("/a"), file("/b") };
        const auto inserted = db.insertFiles(batch);
        QCOMPARE(inserted.error.code(), Error::DatabaseError);
        QCOMPARE(inserted.count, 0);
        QCOMPARE(batch.size(), 2); // nothing lost
        // The statement is ended first, then the transaction, so the shared lock is gone before
        // the second attempt.
        lock.finish();
        lock.exec(QStringLiteral("ROLLBACK"));
        other.close();
    }
    // Comes after the block because Qt wants no QSqlDatabase or QSqlQuery object using a
    // connection when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    QList<DownloadJobDatabase::File> batch { file("/a"), file("/b") };
    // Also proves the rollback: had rows of the failed attempt remained, the unique uri would
    // refuse these two.
    QCOMPARE(db.insertFiles(batch).count, 2);
    db.close(false);
}

void TestJobDatabases::jobsTableReadsByColumnName()
{
    TempTree tree;
    JobDatabase jobs(tree.path(QStringLiteral("jobs.db")));
    QCOMPARE(jobs.open_database().code(), Error::NoError);
    JobDatabase::Job job = JobDatabase::Job::from(description(tree.path(QString()), QStringLiteral("n1")));
    // Two different numbers, so that a count and a size read from each other's column would be
    // noticed.
    job.total = Count(5, 500);
    QCOMPARE(jobs.addJob(job).code(), Error::NoError);
    // addJob writes the new row's id back into the job passed to it.
    QVERIFY(job.id >= 1);
    const JobDatabase::Job read = jobs.jobById(job.id);
    QCOMPARE(read.uri, QStringLiteral("/alice/PC/Docs"));
    QCOMPARE(read.path, job.path);
    QCOMPARE(read.name, QStringLiteral("n1"));
    QCOMPARE(read.databasepath, job.databasepath);
    QCOMPARE(read.total, Count(5, 500));
    QCOMPARE(jobs.allJobs().jobs.size(), 1);
    // A missing row gives a job with id 0, a value stored jobs do not have.
    QCOMPARE(jobs.jobById(job.id + 7).id, 0);
    QCOMPARE(jobs.removeJob(job.id).code(), Error::NoError);
    QVERIFY(jobs.allJobs().jobs.isEmpty());
    jobs.close(false);
}

void TestJobDatabases::removesOnlyAClosedPlainFile()
{
    TempTree tree;
    const QString path = tree.path(QStringLiteral("f.db"));
    DownloadJobDatabase db(QStringLiteral("f"), path);
    QCOMPARE(db.open_database().code(), Error::NoError);
    // Refused while the connection is open, and the file must survive the attempt.
    QCOMPARE(db.removeDatabaseFile().code(), Error::AlreadyStarted);
    QVERIFY(QFile::exists(path));
    db.close(false);
    QCOMPARE(db.removeDatabaseFile().code(), Error::NoError);
    QVERIFY(!QFile::exists(path));

    // A row naming a folder never removes a tree.
    const QString folder = tree.path(QStringLiteral("keep"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
    DownloadJobDatabase wrong(QStringLiteral("g"), folder);
    QCOMPARE(wrong.removeDatabaseFile().code(), Error::CannotCreate);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/inner")));
}

void TestJobDatabases::notOpenRefusesEverything()
{
    DownloadJobDatabase db;
    QList<DownloadJobDatabase::File> batch { file("/a") };
    QCOMPARE(db.insertFiles(batch).error.code(), Error::NotOpen);
    // Nothing was stored, so the caller keeps the record and can try again.
    QCOMPARE(batch.size(), 1);
    QCOMPARE(db.pendingFiles(10, 1).error.code(), Error::NotOpen);
    Count c;
    QCOMPARE(db.countRemaining(&c).code(), Error::NotOpen);
    JobDatabase jobs(QStringLiteral("/nowhere/jobs.db"));
    // jobById returns no error code, so a database that is not open looks the same as a missing
    // row: id 0.
    QCOMPARE(jobs.jobById(1).id, 0);
}

void TestJobDatabases::committerKeepsOrDeletes_data()
{
    QTest::addColumn<bool>("keep");
    QTest::newRow("kept") << true;
    QTest::newRow("cancelled") << false;
}

// Runs the committer in a thread of its own. The calls are queued to that thread's event loop,
// which takes them in the order posted, so stop comes after the three batches.
void TestJobDatabases::committerKeepsOrDeletes()
{
    QFETCH(bool, keep);
    TempTree tree;
    const DownloadJobDescription d = description(tree.path(QString()), QStringLiteral("dljdb.1.db"));
    QThread thread;
    thread.start();
    auto *committer = new DownloadJobComitter(std::make_unique<DownloadJobStore>(d));
    committer->moveToThread(&thread);
    QSignalSpy finished(committer, &DownloadJobComitter::finished);
    QSignalSpy failed(committer, &DownloadJobComitter::failure);
    QList<DownloadJobDatabase::File> first { file("/a"), file("/b") };
    QMetaObject::invokeMethod(
        committer, [c = committer, first] { c->add(first); }, Qt::QueuedConnection);
    // An empty batch between two full ones must neither fail nor end the job.
    QMetaObject::invokeMethod(
        committer, [c = committer, arg = QList<DownloadJobDatabase::File> {}] { c->add(arg); },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        committer, [c = committer, arg = QList<DownloadJobDatabase::File> { file("/c") }] { c->add(arg); },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        committer, [c = committer, keep] { c->stop(keep); }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(QFile::exists(d.databasepath), keep);
    // The connection shares the fate of the file: a kept job leaves it registered under its name,
    // a cancelled one removes it.
    QCOMPARE(QSqlDatabase::contains(d.name), keep);
    if (keep) {
        DownloadJobDatabase db(d.name, d.databasepath);
        QCOMPARE(db.open_database().code(), Error::NoError);
        // Both batches arrived: /a and /b from the first, /c from the last.
        QCOMPARE(db.pendingFiles(10, 1).count, 3);
        db.close(false);
    }
    // The committer belongs to this thread, so it is deleted from here once the thread has
    // stopped.
    thread.quit();
    thread.wait();
    delete committer;
}

void TestJobDatabases::committerReportsAMissingFolder()
{
    TempTree tree;
    // With a plain file named db, the folder db/jobs cannot be created, whatever rights the user
    // running the test has.
    QFile blocker(tree.path(QStringLiteral("db")));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder must go
    blocker.close();
    DownloadJobComitter committer(
        std::make_unique<DownloadJobStore>(description(tree.path(QString()), QStringLiteral("n"))));
    ;
    QSignalSpy failed(&committer, &DownloadJobComitter::failure);
    // Called directly in the test's own thread, so the failure signal has arrived by the time add
    // returns.
    committer.add({ file("/a") });
    QCOMPARE(failed.count(), 1);
    const Error err = failed.at(0).at(0).value<Error>();
    QCOMPARE(err.code(), Error::DoesNotExist);
    QCOMPARE(err.message(), QStringLiteral("The database folder did not exist"));
    committer.add({});
    QCOMPARE(failed.count(), 2); // the pending record is tried again
}

// A job whose last records never reached its file is told as failed before
// the committer finishes, and is neither logged as completed nor kept.
void TestJobDatabases::failedFinalCommitIsNoCompletion()
{
    TempTree tree;
    const QString logPath = tree.path(QStringLiteral("log/djc.log"));
    QVERIFY(setup_logging(1, 10485760, logPath, 64, hlog::RollingFileAppender));
    QFile blocker(tree.path(QStringLiteral("db")));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder must go
    blocker.close();
    const DownloadJobDescription d = description(tree.path(QString()), QStringLiteral("dljdb.2.db"));
    auto *committer = new DownloadJobComitter(std::make_unique<DownloadJobStore>(d));
    // One list for both signals, because the order between them matters and two separate spies
    // would not show it.
    QStringList heard;
    connect(committer, &DownloadJobComitter::failure, this,
        [&heard](const Error &err) { heard << QStringLiteral("failure %1").arg(int(err.code())); });
    connect(
        committer, &DownloadJobComitter::finished, this, [&heard] { heard << QStringLiteral("finished"); });
    committer->add({ file("/a") });
    // Asks to keep the job, yet the stop first has to store the record left from add, and that
    // fails again.
    committer->stop(true);
    delete committer;
    setup_logging(1, 10485760, logPath, 255, 0);

    const QString failed = QStringLiteral("failure %1").arg(int(Error::DoesNotExist));
    // The first failure comes from add, the second from the last attempt in stop, and finished
    // follows after both.
    QCOMPARE(heard, (QStringList { failed, failed, QStringLiteral("finished") }));
    QVERIFY(!QFile::exists(d.databasepath));
    QVERIFY(!QSqlDatabase::contains(d.name));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    // One line in the log for each of the two failures.
    QCOMPARE(lines.count(QStringLiteral("Unable to commit job The database folder did not exist")), 2);
    QVERIFY2(!lines.contains(QStringLiteral("Commit completed")), qPrintable(lines));
}

QTEST_GUILESS_MAIN(TestJobDatabases)
#include "tst_jobdatabases.moc"
