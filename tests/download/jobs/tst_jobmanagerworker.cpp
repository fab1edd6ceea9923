/*
 * Runs whole restore jobs through a worker that has its own thread and real job databases in a
 * temporary tree. A test writes a job's file list to disk and queues it, waits for the batches the
 * worker hands out, answers file by file, then checks signals, files on disk and remaining job
 * rows. Results reach the worker by direct calls, while its signals come back through queued
 * connections, so a test sees them only when its event loop runs, as in the QTRY waits. Time is a
 * counter the test moves by hand, which lets 30-second retry delays pass at once. Stopping and
 * starting over the same folder stands for a client restart.
 */
#include "jobs/downloadjobstore.h"
#include "jobs/jobdatabase.h"
#include "jobs/jobmanagerworker.h"
#include "jobs/restorejobresult.h"
#include "jobs/restorepath.h"
#include "temptree.h"

#include <QCryptographicHash>
#include <QDir>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

namespace {

// Builds a pending entry from a path below Docs. For "sub/e2" the filename is "e2", the uri
// "/alice/PC/Docs/sub/e2" and the relativeuri "Docs/sub/e2", and it is the relativeuri that
// decides the place below the restore folder. Tests overwrite single fields afterwards for special
// cases.
DownloadJobDatabase::File file(const QString &relative, qint64 bytes)
{
    DownloadJobDatabase::File f;
    f.filename = relative.section(QLatin1Char('/'), -1);
    f.uri = QStringLiteral("/alice/PC/Docs/") + relative;
    f.relativeuri = QStringLiteral("Docs/") + relative;
    // A fixed text that matches no content used here. Tests in which a file already at the final
    // name must be recognised set the MD5 of the real bytes instead.
    f.checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    f.status = DownloadJobDatabase::Pending;
    f.bytes = bytes;
    // Seconds since the epoch; runsAJobToItsEnd expects this time on the empty file the worker
    // creates.
    f.modified = 1600000000;
    f.revision = 1;
    return f;
}

// The worker's signals, heard on the test's thread as the download queue
// hears them: a spy on the worker itself would be filled on the worker's
// thread while the test reads it.
class Relay : public QObject
{
    Q_OBJECT
signals:
    // Carries a raw pointer, and the spy stores just that pointer. The receiver owns the list:
    // handedOut() reads through it and stop() deletes it.
    void download(QList<DownloadJobDatabase::File> *files);
    void completed_job(int id, Count completed, Count errors, DownloadJobDescription desc);
    void startedQueue(int id, DownloadJobDescription desc, CountPair total);
    void updated_queue(int id, CountPair total);
    void restored_beside(int id, RestoredBesideList files, DownloadJobDescription desc);
    void ended_job(int id, RestoreJobResult result);
    void retrying_job(int id, QString reason);
};

// A restore-job worker in its thread, with the test playing the download queue.
class Harness
{
public:
    // Keeps a reference to the tree, so the TempTree must be declared before the harness and
    // outlive it. Files that have to be there before the worker runs are written before this
    // constructor, or before addJob() if the worker has no job yet.
    explicit Harness(const TempTree &tree)
        : m_tree(tree)
    {
        start();
    }
    ~Harness() { stop(); }

    // Can be called again after stop(). Relay and spies are made anew, so counts begin at zero and
    // started->at(0) after a restart is the first job of the new run. The database folder stays
    // the same, which is how unfinished jobs are found again.
    void start()
    {
        worker = std::make_unique<JobmanagerWorker>(m_tree.path(QStringLiteral("db")));
        worker->setTickInterval(20);
        // Retry delays are measured on this counter, so a test skips one by adding to `now`
        // instead of waiting. The lambda captures the harness, which must not go away while the
        // worker runs.
        worker->setClock([this] { return now.load(); });
        relay = std::make_unique<Relay>();
        // Queued explicitly, so that the relay emits on the test's thread whichever thread the
        // worker emits on. The relay then passes the signal to its spies, and nothing arrives
        // until the test processes events.
        QObject::connect(
            worker.get(), &JobmanagerWorker::download, relay.get(), &Relay::download, Qt::QueuedConnection);
        QObject::connect(worker.get(), &JobmanagerWorker::completed_job, relay.get(), &Relay::completed_job,
            Qt::QueuedConnection);
        QObject::connect(worker.get(), &JobmanagerWorker::startedQueue, relay.get(), &Relay::startedQueue,
            Qt::QueuedConnection);
        QObject::connect(worker.get(), &JobmanagerWorker::updated_queue, relay.get(), &Relay::updated_queue,
            Qt::QueuedConnection);
        QObject::connect(worker.get(), &JobmanagerWorker::restored_beside, relay.get(),
            &Relay::restored_beside, Qt::QueuedConnection);
        beside = std::make_unique<QSignalSpy>(relay.get(), &Relay::restored_beside);
        QObject::connect(
            worker.get(), &JobmanagerWorker::ended_job, relay.get(), &Relay::ended_job, Qt::QueuedConnection);
        downloads = std::make_unique<QSignalSpy>(relay.get(), &Relay::download);
        QObject::connect(worker.get(), &JobmanagerWorker::retrying_job, relay.get(), &Relay::retrying_job,
            Qt::QueuedConnection);
        ended = std::make_unique<QSignalSpy>(relay.get(), &Relay::ended_job);
        retrying = std::make_unique<QSignalSpy>(relay.get(), &Relay::retrying_job);
        completed = std::make_unique<QSignalSpy>(relay.get(), &Relay::completed_job);
        started = std::make_unique<QSignalSpy>(relay.get(), &Relay::startedQueue);
        // Comes after the connections and spies are in place: a job left from an earlier run can
        // be reported soon after the start, and a signal sent earlier would be missed.
        worker->start();
        worker->activate();
    }

    // Ends the worker first, so no new batch can appear, then delivers what is still posted to the
    // relay, and last frees the batches. Afterwards the spied pointers are stale: handedOut() must
    // not be called until start() has made new spies, and files needed later are copied before.
    void stop()
    {
        if (!worker)
            return;
        worker->deactivate();
        worker->stop(false);
        // Batches still on their way belong to the test too.
        QCoreApplication::sendPostedEvents(relay.get());
        // Flushing the posted events first puts late batches into this spy too; their lists would
        // otherwise have no one to delete them.
        for (const QList<QVariant> &args : qAsConst(*downloads))
            delete args.at(0).value<QList<DownloadJobDatabase::File> *>();
        // Leaves the pointer null, so the destructor's call after an explicit stop() returns at
        // the guard and does not delete the lists twice.
        worker.reset();
    }

    // Writes the file list into the job's own database and then tells the worker of it. If the
    // commit fails, nothing is queued and an empty description comes back, so the caller's next
    // wait runs into its timeout. The name becomes the database's file name and has to be unique
    // within a tree.
    DownloadJobDescription addJob(const QList<DownloadJobDatabase::File> &files, const QString &name)
    {
        DownloadJobDescription d;
        d.uri = QStringLiteral("/alice/PC/Docs");
        d.name = name;
        d.path = m_tree.path(QStringLiteral("restore"));
        d.databasepath = m_tree.path(QStringLiteral("db/jobs/") + name + QStringLiteral(".db"));
        DownloadJobStore store(d);
        store.append(files);
        if (store.commit().code() != Error::NoError)
            return DownloadJobDescription();
        // The totals are computed by the store from the appended files and are copied before it is
        // closed, since both the queued job and the returned description carry them.
        d.total = store.description().total;
        // Closed before the job is queued, so the worker's thread does not meet a database this
        // thread still has open.
        store.close(true);
        worker->queueJob(d);
        return d;
    }

    // True once the worker has worked past every step before the call: a probe
    // job queued after the first probe was handed out is handed out in a later
    // step, and its batch arrives after every signal of the steps before.
    bool workedPast()
    {
        // The probes are never answered. They add batches to `downloads`, but their jobs stay open
        // and so add nothing to `completed` or `ended`, which callers count afterwards. The
        // counter is raised per probe: a first call makes probe-1-0 and probe-2-1, a second one
        // probe-3-0 and probe-4-1, so no database name comes twice.
        for (int probe = 0; probe < 2; ++probe) {
            const int before = downloads->size();
            addJob({ file(QStringLiteral("probe%1").arg(probe), 1) },
                QStringLiteral("probe-%1-%2").arg(++m_probes).arg(probe));
            if (!QTest::qWaitFor([&] { return downloads->size() > before; }, 10000))
                return false;
        }
        return true;
    }

    // Every file handed out so far, in order, from the spied batches starting at `from`.
    QList<DownloadJobDatabase::File> handedOut(int from = 0) const
    {
        // Returns copies, so the result outlives the batches. A retried file appears once for each
        // time it was handed out; passing the batch count noted earlier as `from` leaves out the
        // older attempts.
        QList<DownloadJobDatabase::File> files;
        for (int i = from; i < downloads->size(); ++i)
            files += *downloads->at(i).at(0).value<QList<DownloadJobDatabase::File> *>();
        return files;
    }

    // As the download queue answers: a success left the bytes at the path it was given.
    void answer(const DownloadJobDatabase::File &f, Error::ErrorType code = Error::NoError,
        const QByteArray &bytes = QByteArray("restored"))
    {
        // The bytes are written only if nothing is at the path yet, and an existing file is left
        // alone. What is written does not depend on f.bytes: an entry of 104 bytes still gets the
        // 8 bytes of "restored", while the job's counts go by the declared size.
        if (code == Error::NoError && !QFileInfo::exists(f.localpath)) {
            QDir().mkpath(QFileInfo(f.localpath).path());
            QFile written(f.localpath);
            if (written.open(QIODevice::WriteOnly))
                written.write(bytes);
        }
        JobmanagerWorker::FileResult result;
        // The text comes back in the job's reason and in the retry signals, where tests look for
        // it.
        result.error = code == Error::NoError ? Error() : Error(code, QStringLiteral("scripted"));
        result.file = f;
        // The answer carries no attempt count. The tests that reach a fifth and last attempt
        // therefore hold only if the worker keeps the count itself.
        result.file.attempts = 0;
        result.file.lastattempt = false;
        // The result is not applied when this returns. Tests wait for updated_queue or
        // completed_job before they rely on it, stop the worker or move the clock.
        worker->addResult(result);
    }

    // Atomic because the worker reads it through its clock while the test's thread advances it.
    // The start value has no meaning; only the differences count.
    std::atomic<qint64> now { 1000000 };
    std::unique_ptr<JobmanagerWorker> worker;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<QSignalSpy> downloads;
    std::unique_ptr<QSignalSpy> completed;
    std::unique_ptr<QSignalSpy> started;
    std::unique_ptr<QSignalSpy> beside;
    std::unique_ptr<QSignalSpy> ended;
    std::unique_ptr<QSignalSpy> retrying;

private:
    // Not owned; it is used again by each start() and addJob().
    const TempTree &m_tree;
    // Not reset by start(), because databases of earlier probes may still lie in the folder.
    int m_probes = 0;
};

// Counts the jobs still listed in the database, where 0 means that an ended job left no row
// behind. It is used both with the worker stopped and with it running.
int jobRows(const TempTree &tree)
{
    JobDatabase jobs(tree.path(QStringLiteral("db/jobs.db")));
    // Refused while the worker holds the file under the same name: the rows
    // are then read through the worker's connection.
    (void)jobs.open_database();
    const int n = jobs.allJobs().jobs.size();
    jobs.close(false);
    return n;
}

} // namespace

// Each test builds its own TempTree and Harness, so tests share no state and can run in any order
// or alone. Qt Test calls a slot once per row when a slot of the same name with _data exists.
class TestJobmanagerWorker : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the first test, because queued connections and signal spies can only copy
    // argument types known to the meta-type system.
    void initTestCase() { DownloadJobDescription::registerMetaTypes(); }
    void runsAJobToItsEnd();
    void failedFileIsRetriedThenGivenUp();
    void abortEndsTheJobAtOnce();
    void restartResumesWhatWasNotDone();
    void jobOfEmptyFilesCompletesAlone();
    void refusesPathsThatLeaveTheFolder();
    void neverReplacesAFileThere_data();
    void neverReplacesAFileThere();
    void besideIsToldAfterARestart();
    void longNameIsWrittenUnderAShortTemporaryName();
    void aRequestQueuedWithTheFinalNameKeepsItsFile();
    void jobEndsWithItsResult_data();
    void jobEndsWithItsResult();
    void lostJobEndsAsFailed();
};

// Files 3 and 17 are empty, so 23 of 25 are handed out and the worker creates the other two
// without a download. The sizes add up to 25 * 100 + 300 - 103 - 117 = 2580 bytes, and the
// completion has to count the empty files as well.
void TestJobmanagerWorker::runsAJobToItsEnd()
{
    TempTree tree;
    Harness h(tree);
    QList<DownloadJobDatabase::File> files;
    qint64 bytes = 0;
    for (int i = 0; i < 25; ++i) {
        const qint64 size = (i == 3 || i == 17) ? 0 : 100 + i;
        files.append(file(QStringLiteral("f%1.bin").arg(i), size));
        bytes += size;
    }
    // A file at an empty file's place keeps its content; the empty one goes beside it.
    tree.write(QStringLiteral("restore/Docs/f3.bin"), "old content");
    const DownloadJobDescription d = h.addJob(files, QStringLiteral("job-a"));
    QCOMPARE(d.total, Count(25, bytes));

    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 23, 10000);
    for (const DownloadJobDatabase::File &f : h.handedOut()) {
        // The path handed out is the final one plus the download suffix, so a partial download
        // never sits under the name the user looks for.
        QCOMPARE(f.localpath,
            tree.path(QStringLiteral("restore/") + f.relativeuri) + QStringLiteral(".harvoboxdownload"));
        QVERIFY(f.bytes > 0);
        h.answer(f);
    }
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    QCOMPARE(h.completed->at(0).at(1).value<Count>(), Count(25, bytes));
    QCOMPARE(h.completed->at(0).at(2).value<Count>(), Count());
    QCOMPARE(tree.read(QStringLiteral("restore/Docs/f3.bin")), QByteArray("old content"));
    // The conflict mark goes before the extension: f3.bin becomes f3(Conflicted).bin.
    const QString empty = tree.path(QStringLiteral("restore/Docs/f3(Conflicted).bin"));
    QCOMPARE(QFileInfo(empty).size(), qint64(0));
    QCOMPARE(QFileInfo(empty).lastModified().toSecsSinceEpoch(), qint64(1600000000));
    QCOMPARE(QFileInfo(tree.path(QStringLiteral("restore/Docs/f17.bin"))).size(), qint64(0));
    // 8 is the length of "restored", which answer() wrote, not the 104 bytes the entry declares.
    QCOMPARE(QFileInfo(tree.path(QStringLiteral("restore/Docs/f4.bin"))).size(), qint64(8));
    QTRY_COMPARE_WITH_TIMEOUT(h.beside->size(), 1, 10000);
    // Each pair is the path that was wanted, then the path the file got. The file at f17.bin met
    // nothing there and is not listed.
    QCOMPARE(h.beside->at(0).at(1).value<RestoredBesideList>(),
        RestoredBesideList({ { tree.path(QStringLiteral("restore/Docs/f3.bin")), empty } }));
    // A finished job takes its own database file with it, and its row in the jobs database too.
    QVERIFY(!QFile::exists(d.databasepath));
    h.stop();
    QCOMPARE(jobRows(tree), 0);
}

// One file succeeds and one keeps failing. The job may not complete while the failing file has
// attempts left, and at the end both are counted, each on its own side.
void TestJobmanagerWorker::failedFileIsRetriedThenGivenUp()
{
    TempTree tree;
    Harness h(tree);
    const DownloadJobDescription d = h.addJob(
        { file(QStringLiteral("ok.bin"), 5), file(QStringLiteral("bad.bin"), 7) }, QStringLiteral("job-r"));
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 2, 10000);
    for (const DownloadJobDatabase::File &f : h.handedOut())
        h.answer(f, f.filename == QLatin1String("bad.bin") ? Error::DoesNotExist : Error::NoError);

    // Each retry waits its 30 seconds; the fifth attempt is the last.
    for (int attempt = 2; attempt <= 5; ++attempt) {
        // Noted before the clock moves, so that the new batch can be told from earlier ones.
        const int batches = h.downloads->size();
        // Real time, for two reasons: the worker gets to apply the failure at the old clock value,
        // and a retry handed out too early would show up in the next check.
        QTest::qWait(100);
        QCOMPARE(h.downloads->size(), batches); // not before the delay
        // One second past the delay: a failure at 1000000 is due at 1000030, and the clock then
        // stands at 1000031.
        h.now += 31;
        QTRY_VERIFY_WITH_TIMEOUT(h.downloads->size() > batches, 10000);
        const QList<DownloadJobDatabase::File> again = h.handedOut(batches);
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.at(0).filename, QStringLiteral("bad.bin"));
        // The flag must be set on the fifth attempt and on none of the retries before it.
        QCOMPARE(again.at(0).lastattempt, attempt == 5);
        h.answer(again.at(0), Error::DoesNotExist);
    }
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    QCOMPARE(h.completed->at(0).at(1).value<Count>(), Count(1, 5));
    QCOMPARE(h.completed->at(0).at(2).value<Count>(), Count(1, 7));
}

void TestJobmanagerWorker::abortEndsTheJobAtOnce()
{
    TempTree tree;
    Harness h(tree);
    const DownloadJobDescription d
        = h.addJob({ file(QStringLiteral("a"), 5), file(QStringLiteral("b"), 6) }, QStringLiteral("job-x"));
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 2, 10000);
    // The id is given by the worker; the description returned by addJob() is not a source for it.
    // The first argument of startedQueue tells it.
    const int id = h.started->at(0).at(0).toInt();
    QSignalSpy updated(h.relay.get(), &Relay::updated_queue);
    h.answer(h.handedOut().at(0));
    // Waits until the first answer is applied, so the abort meets a job with one file settled and
    // one still out.
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 10000);
    h.worker->abortJob(id);
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    QCOMPARE(h.completed->at(0).at(0).toInt(), id);
    QVERIFY(!QFile::exists(d.databasepath));
    // A late outcome of the aborted job changes nothing.
    h.answer(h.handedOut().at(1));
    // There is no signal to wait for when nothing should happen, so the test leaves the worker
    // time to send a wrong second completion.
    QTest::qWait(100);
    QCOMPARE(h.completed->size(), 1);
}

// Five of twelve files are settled before the restart. The new run must hand out just the other
// seven, start with 5 files and 50 bytes done, and end with the full 12 and 120.
void TestJobmanagerWorker::restartResumesWhatWasNotDone()
{
    TempTree tree;
    Harness h(tree);
    QList<DownloadJobDatabase::File> files;
    for (int i = 0; i < 12; ++i)
        files.append(file(QStringLiteral("r%1").arg(i), 10));
    const DownloadJobDescription d = h.addJob(files, QStringLiteral("job-s"));
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 12, 10000);
    // Copied now, because stop() frees the batches and the names are compared after the restart.
    const QList<DownloadJobDatabase::File> first = h.handedOut();
    for (int i = 0; i < 5; ++i)
        h.answer(first.at(i));
    // Created after the answers without losing any update: updates are queued, and this thread has
    // processed no events since. The spy listens to the present relay, so it hears nothing of the
    // run after start().
    QSignalSpy updated(h.relay.get(), &Relay::updated_queue);
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 5, 10000);

    // The client ends and starts again: the job comes back with what was done.
    h.stop();
    // Unlike completion or an abort, stopping has to leave the job's database in place, as the
    // next run reads from it what is still to do.
    QVERIFY(QFile::exists(d.databasepath));
    h.start();
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 7, 10000);
    QCOMPARE(h.started->at(0).at(2).value<CountPair>().done, Count(5, 50));
    QSet<QString> names;
    for (const DownloadJobDatabase::File &f : h.handedOut())
        names.insert(f.filename);
    for (int i = 0; i < 5; ++i)
        QVERIFY2(!names.contains(first.at(i).filename), "a finished file was handed out again");
    for (const DownloadJobDatabase::File &f : h.handedOut())
        h.answer(f);
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    QCOMPARE(h.completed->at(0).at(1).value<Count>(), Count(12, 120));
    QVERIFY(!QFile::exists(d.databasepath));
}

// Nothing is handed out here and so nothing is answered: the job must complete by itself, with the
// folder "sub" created on the way.
void TestJobmanagerWorker::jobOfEmptyFilesCompletesAlone()
{
    TempTree tree;
    Harness h(tree);
    h.addJob({ file(QStringLiteral("e1"), 0), file(QStringLiteral("sub/e2"), 0) }, QStringLiteral("job-e"));
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    QCOMPARE(h.completed->at(0).at(1).value<Count>(), Count(2, 0));
    QVERIFY(QFile::exists(tree.path(QStringLiteral("restore/Docs/sub/e2"))));
}

// A refused file counts as an error and does not stop the rest of the job.
void TestJobmanagerWorker::refusesPathsThatLeaveTheFolder()
{
    TempTree tree;
    Harness h(tree);
    DownloadJobDatabase::File evil = file(QStringLiteral("x"), 4);
    // From the restore folder this goes down into Docs and up twice, which ends beside the restore
    // folder, at "outside" in the tree.
    evil.relativeuri = QStringLiteral("Docs/../../outside");
    // Zero bytes on purpose: an empty file is created by the worker itself, so the path check has
    // to cover that way as well as the one through a download.
    DownloadJobDatabase::File absolute = file(QStringLiteral("y"), 0);
    absolute.relativeuri = QStringLiteral("/etc/evil");
    h.addJob({ evil, absolute, file(QStringLiteral("fine"), 3) }, QStringLiteral("job-u"));
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 1, 10000);
    QCOMPARE(h.handedOut().at(0).filename, QStringLiteral("fine"));
    h.answer(h.handedOut().at(0));
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    // Both refused files are counted with their declared sizes, 4 + 0 bytes.
    QCOMPARE(h.completed->at(0).at(2).value<Count>(), Count(2, 4));
    QVERIFY(!QFile::exists(tree.path(QStringLiteral("outside"))));
}

void TestJobmanagerWorker::neverReplacesAFileThere_data()
{
    QTest::addColumn<QStringList>("there"); // files already in Docs/, "name=content"; "name/" a folder
    QTest::addColumn<QString>("placed"); // where the restored bytes of report.txt end up
    QTest::addColumn<bool>("beside");

    QTest::newRow("nothing there") << QStringList() << QStringLiteral("report.txt") << false;
    QTest::newRow("a file the user made")
        << QStringList { QStringLiteral("report.txt=mine, never backed up") }
        << QStringLiteral("report(Conflicted).txt") << true;
    // With the plain conflict name taken, a number is added: first "(Conflicted)", then
    // "(Conflicted 1)".
    QTest::newRow("the conflict name taken too") << QStringList { QStringLiteral("report.txt=mine"),
        QStringLiteral("report(Conflicted).txt=older copy") }
                                                 << QStringLiteral("report(Conflicted 1).txt") << true;
    QTest::newRow("a folder of that name")
        << QStringList { QStringLiteral("report.txt/") } << QStringLiteral("report(Conflicted).txt") << true;
    // The content equals what answer() writes, and the test gives the entry the matching checksum,
    // so no second copy is made.
    QTest::newRow("the same bytes: kept, no copy")
        << QStringList { QStringLiteral("report.txt=restored") } << QStringLiteral("report.txt") << false;
}

void TestJobmanagerWorker::neverReplacesAFileThere()
{
    QFETCH(QStringList, there);
    QFETCH(QString, placed);
    QFETCH(bool, beside);
    TempTree tree;
    QMap<QString, QByteArray> before;
    for (const QString &entry : there) {
        // An entry without "=" comes back whole, so "report.txt/" keeps the slash that marks a
        // folder. For files, the content is all that follows the first "=".
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        if (name.endsWith(QLatin1Char('/'))) {
            tree.mkdir(QStringLiteral("restore/Docs/") + name);
            continue;
        }
        const QByteArray bytes = entry.section(QLatin1Char('='), 1).toUtf8();
        tree.write(QStringLiteral("restore/Docs/") + name, bytes);
        before.insert(name, bytes);
    }
    Harness h(tree);
    DownloadJobDatabase::File f = file(QStringLiteral("report.txt"), 8);
    // The MD5 of the very bytes answer() writes, which the row with the same bytes depends on.
    f.checksum = QString::fromLatin1(QCryptographicHash::hash("restored", QCryptographicHash::Md5).toHex());
    const DownloadJobDescription d = h.addJob({ f }, QStringLiteral("job-p"));
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 1, 10000);
    const QString wanted = tree.path(QStringLiteral("restore/Docs/report.txt"));
    // The queue writes under the temporary name, never at a name a file may hold.
    QCOMPARE(h.handedOut().at(0).localpath, restorepath::temporaryPath(wanted));
    h.answer(h.handedOut().at(0));
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    QCOMPARE(h.completed->at(0).at(1).value<Count>(), Count(1, 8));

    // Files that were there must hold their old content in every row. Folders are not in `before`;
    // for them, the check of the placed file suffices.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(tree.read(QStringLiteral("restore/Docs/") + it.key()), it.value());
    QCOMPARE(tree.read(QStringLiteral("restore/Docs/") + placed), QByteArray("restored"));
    QVERIFY(!QFileInfo::exists(restorepath::temporaryPath(wanted)));
    // The job's result, which the user reads, names where the file went.
    QTRY_COMPARE_WITH_TIMEOUT(h.ended->size(), 1, 10000);
    const RestoreJobResult result = h.ended->at(0).at(1).value<RestoreJobResult>();
    QCOMPARE(result.outcome(), RestoreJobResult::Done);
    if (beside) {
        const RestoredBesideList expected { { wanted, tree.path(QStringLiteral("restore/Docs/") + placed) } };
        // Compared without a wait: restored_beside has to be heard before ended_job, which was
        // waited for above. The same order makes the count of 0 in the other branch conclusive.
        QCOMPARE(h.beside->size(), 1);
        QCOMPARE(h.beside->at(0).at(1).value<RestoredBesideList>(), expected);
        QCOMPARE(result.beside, expected);
        QVERIFY2(result.text().contains(placed), qPrintable(result.text()));
        QCOMPARE(result.summary(), QStringLiteral("Done: 1 file (1 file beside a kept file of its name)"));
    } else {
        QCOMPARE(h.beside->size(), 0);
        QVERIFY(result.beside.isEmpty());
        QVERIFY2(!result.text().contains(QLatin1String("beside")), qPrintable(result.text()));
    }
}

// The place a.txt got is decided in the first run but reported in the second, once b.txt ends the
// job. It therefore has to be stored with the job and not just held in memory.
void TestJobmanagerWorker::besideIsToldAfterARestart()
{
    TempTree tree;
    tree.write(QStringLiteral("restore/Docs/a.txt"), "mine");
    Harness h(tree);
    const DownloadJobDescription d = h.addJob(
        { file(QStringLiteral("a.txt"), 8), file(QStringLiteral("b.txt"), 8) }, QStringLiteral("job-t"));
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 2, 10000);
    QSignalSpy updated(h.relay.get(), &Relay::updated_queue);
    h.answer(h.handedOut().at(0));
    // Makes sure a.txt is settled and recorded before the stop; otherwise it would be handed out
    // again.
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 10000);
    // The client ends before the job does: where a.txt went is read back from the job.
    h.stop();
    h.start();
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 1, 10000);
    QCOMPARE(h.handedOut().at(0).filename, QStringLiteral("b.txt"));
    h.answer(h.handedOut().at(0));
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(h.beside->size(), 1, 10000);
    QCOMPARE(h.beside->at(0).at(1).value<RestoredBesideList>(),
        RestoredBesideList({ { tree.path(QStringLiteral("restore/Docs/a.txt")),
            tree.path(QStringLiteral("restore/Docs/a(Conflicted).txt")) } }));
    QCOMPARE(tree.read(QStringLiteral("restore/Docs/a.txt")), QByteArray("mine"));
}

void TestJobmanagerWorker::longNameIsWrittenUnderAShortTemporaryName()
{
    TempTree tree;
    Harness h(tree);
    // Fits the folder only without the download suffix.
    const QString name = QString(250, QLatin1Char('n'));
    h.addJob({ file(name, 8) }, QStringLiteral("job-l"));
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 1, 10000);
    const QString temporary = h.handedOut().at(0).localpath;
    // The shortened name must still lie in the folder of the final file, and it keeps the suffix.
    QCOMPARE(QFileInfo(temporary).path(), tree.path(QStringLiteral("restore/Docs")));
    QVERIFY(temporary.endsWith(QLatin1String(".harvoboxdownload")));
    QVERIFY(QFileInfo(temporary).fileName().size() < 64);
    h.answer(h.handedOut().at(0));
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    QCOMPARE(h.completed->at(0).at(2).value<Count>(), Count());
    QCOMPARE(tree.read(QStringLiteral("restore/Docs/") + name), QByteArray("restored"));
    QVERIFY(!QFileInfo::exists(temporary));
}

void TestJobmanagerWorker::aRequestQueuedWithTheFinalNameKeepsItsFile()
{
    TempTree tree;
    Harness h(tree);
    DownloadJobDatabase::File f = file(QStringLiteral("old.txt"), 8);
    f.checksum = QString::fromLatin1(QCryptographicHash::hash("restored", QCryptographicHash::Md5).toHex());
    h.addJob({ f }, QStringLiteral("job-q"));
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 1, 10000);
    // The download queue ran a request it stored before temporary names: the file is at its name.
    DownloadJobDatabase::File answered = h.handedOut().at(0);
    // answer() finds nothing at this path and writes the bytes straight to the final name. The
    // worker must take that file as the restored one and neither fail nor put a copy beside it.
    answered.localpath = tree.path(QStringLiteral("restore/Docs/old.txt"));
    h.answer(answered);
    QTRY_COMPARE_WITH_TIMEOUT(h.completed->size(), 1, 10000);
    QCOMPARE(h.completed->at(0).at(2).value<Count>(), Count());
    QCOMPARE(tree.read(QStringLiteral("restore/Docs/old.txt")), QByteArray("restored"));
    QCOMPARE(h.beside->size(), 0);
}

// Supplies main() with a QCoreApplication, whose event processing the queued signals need, and no
// GUI. The moc include belongs to it because classes with Q_OBJECT are defined in this source
// file.
QTEST_GUILESS_MAIN(TestJobmanagerWorker)
#include "tst_jobmanagerworker.moc"

void TestJobmanagerWorker::jobEndsWithItsResult_data()
{
    // Outcomes for the files "a" (5 bytes), "b" (6) and "c" (7): ok, fail
    // (every attempt), abort (the job is aborted once "a" is settled).
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<Count>("restored");
    QTest::addColumn<Count>("failed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("done") << QStringList { "ok", "ok", "ok" } << int(RestoreJobResult::Done) << Count(3, 18)
                          << Count() << QString();
    QTest::newRow("partly failed") << QStringList { "ok", "fail", "ok" }
                                   << int(RestoreJobResult::PartlyFailed) << Count(2, 12) << Count(1, 6)
                                   << QStringLiteral("scripted");
    // All three fail, so the sum is 5 + 6 + 7 = 18 bytes.
    QTest::newRow("failed after the last retry")
        << QStringList { "fail", "fail", "fail" } << int(RestoreJobResult::Failed) << Count() << Count(3, 18)
        << QStringLiteral("scripted");
    // Files not settled at the abort count neither as restored nor as failed, so 1 and 0 stand
    // against a total of 3.
    QTest::newRow("aborted") << QStringList { "ok", "abort", "abort" } << int(RestoreJobResult::Aborted)
                             << Count(1, 5) << Count() << QString();
    // A refused path fails at once, without a download or a retry, and brings its own reason.
    QTest::newRow("path refused") << QStringList { "ok", "refused", "ok" }
                                  << int(RestoreJobResult::PartlyFailed) << Count(2, 12) << Count(1, 6)
                                  << QStringLiteral("../outside would be written outside the restore folder");
}

// Plays the outcomes of one row against a three-file job and compares the final result. Files
// marked "abort" are left unanswered, and a refused one is never handed out, so `answers` counts
// only what was really sent.
void TestJobmanagerWorker::jobEndsWithItsResult()
{
    QFETCH(QStringList, outcomes);
    QFETCH(int, outcome);
    QFETCH(Count, restored);
    QFETCH(Count, failed);
    QFETCH(QString, reason);
    TempTree tree;
    Harness h(tree);
    const QStringList names { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    QList<DownloadJobDatabase::File> files;
    for (int i = 0; i < names.size(); ++i) {
        files.append(file(names.at(i), 5 + i));
        if (outcomes.at(i) == QLatin1String("refused"))
            files.last().relativeuri = QStringLiteral("../outside");
    }
    const DownloadJobDescription d = h.addJob(files, QStringLiteral("job-end"));
    const int handed = outcomes.count(QStringLiteral("refused")) ? 2 : 3;
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), handed, 10000);
    const int id = h.started->at(0).at(0).toInt();
    // Each outcome is applied (and a failure's time taken) before the clock moves on.
    QSignalSpy updates(h.relay.get(), &Relay::updated_queue);
    int answers = 0;
    QList<DownloadJobDatabase::File> failing;
    for (const DownloadJobDatabase::File &f : h.handedOut()) {
        const QString what = outcomes.at(names.indexOf(f.filename));
        if (what == QLatin1String("ok") || what == QLatin1String("fail")) {
            h.answer(f, what == QLatin1String("ok") ? Error::NoError : Error::ConnectionError);
            ++answers;
        }
        if (what == QLatin1String("fail"))
            failing.append(f);
    }
    // Also keeps the abort from overtaking the answer for "a", which would change the restored
    // count.
    QTRY_COMPARE_WITH_TIMEOUT(updates.size(), answers, 10000);
    if (outcomes.contains(QStringLiteral("abort")))
        h.worker->abortJob(id);
    // Files that fail are tried five times, 30 seconds apart.
    for (int attempt = 2; attempt <= 5 && !failing.isEmpty(); ++attempt) {
        const int batches = h.downloads->size();
        h.now += 31;
        // Counts files, not batches, since files due together may arrive in more than one batch.
        QTRY_COMPARE_WITH_TIMEOUT(h.handedOut(batches).size(), failing.size(), 10000);
        for (const DownloadJobDatabase::File &f : h.handedOut(batches)) {
            h.answer(f, Error::ConnectionError);
            ++answers;
        }
        // A failed attempt gives an updated_queue just as a success does, so the two counts stay
        // equal through the last round.
        QTRY_COMPARE_WITH_TIMEOUT(updates.size(), answers, 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(h.ended->size(), 1, 10000);
    QCOMPARE(h.ended->at(0).at(0).toInt(), id);
    const RestoreJobResult result = h.ended->at(0).at(1).value<RestoreJobResult>();
    QCOMPARE(int(result.outcome()), outcome);
    QCOMPARE(result.restored, restored);
    QCOMPARE(result.failed, failed);
    QCOMPARE(result.total, Count(3, 18));
    QCOMPARE(result.reason, reason);
    QCOMPARE(result.folder, d.path);
    QCOMPARE(result.source, d.uri);
    // Each failed attempt but the last is told as a retry.
    QCOMPARE(h.retrying->size(), failed.count * (outcomes.contains(QStringLiteral("fail")) ? 4 : 0));
    // One failing file gives 4 entries here and three give 12; a refused file is counted as failed
    // but gives none.
    for (const QList<QVariant> &args : qAsConst(*h.retrying))
        QCOMPARE(args.at(1).toString(), QStringLiteral("scripted"));
    // The end is told once, after the completion the window already hears of.
    QCOMPARE(h.completed->size(), 1);
    // A second ended_job would have to arrive before the last probe's batch, so the count checked
    // next is final.
    QVERIFY(h.workedPast());
    QCOMPARE(h.ended->size(), 1);
}

void TestJobmanagerWorker::lostJobEndsAsFailed()
{
    TempTree tree;
    Harness h(tree);
    // A job whose list of files is gone before it could run.
    const DownloadJobDescription d = h.addJob({ file(QStringLiteral("a"), 5) }, QStringLiteral("job-lost"));
    // Shows that the worker has taken the job up, so the restart has a job to find.
    QTRY_COMPARE_WITH_TIMEOUT(h.handedOut().size(), 1, 10000);
    h.stop();
    QVERIFY(QFile::remove(d.databasepath));
    h.start();
    QTRY_COMPARE_WITH_TIMEOUT(h.ended->size(), 1, 10000);
    const RestoreJobResult result = h.ended->at(0).at(1).value<RestoreJobResult>();
    QCOMPARE(int(result.outcome()), int(RestoreJobResult::Failed));
    QVERIFY2(result.reason.startsWith(QLatin1String("its list of files could not be read")),
        qPrintable(result.reason));
    // The number of files can still be told, although the list that held them is gone.
    QVERIFY2(result.text().startsWith(QStringLiteral("Could not restore 1 file to %1: ").arg(d.path)),
        qPrintable(result.text()));
    // The row must go as well, or the lost job would be found and reported again at each start.
    QCOMPARE(jobRows(tree), 0);
    // Told once, not again at the next activation.
    h.worker->deactivate();
    h.worker->activate();
    QVERIFY(h.workedPast());
    QCOMPARE(h.ended->size(), 1);
}
