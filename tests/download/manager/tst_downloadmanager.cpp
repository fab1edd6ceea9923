/*
 * Runs a Downloadmanager against a fake HTTP service and checks that requests get their answer,
 * whether they succeed, fail, are cancelled or have to wait. Sync files go in through
 * download_please() and are answered by the download_completed signal; job files go in through a
 * bus message and are answered by a Downloaded message. The probe is on the bus in both
 * directions, so a test can speak for other managers and read what the queue publishes. A test
 * calls startManager() first and serve() before it asks for that file, since the route must exist
 * when the queue fetches it.
 */
#include "clientcontext.h"
#include "downloadtestsupport.h"
#include "folders/mountpointmessage.h"
#include "jobs/jobmanagermessage.h"
#include "manager/downloadmanager.h"
#include "manager/downloadmanagermessage.h"
#include "message.h"
#include "publishsubscribe.h"
#include "temptree.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Gives the same bytes for the same size and seed, so a test can compare a file with them later.
// The i / 13 term moves the pattern on by one every 13 bytes, so it does not simply repeat after
// 26: with seed 'a', byte 0 is 'a', byte 1 is 'h' and byte 13 is 'o', where the first term alone
// would give 'n'.
QByteArray content(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 7 + i / 13) % 26);
    return data;
}

QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that was never made apart from an empty one when the contents are
    // compared.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A bus member that records what the download queue publishes and speaks for the other managers.
class Probe : public PublishSubscribe
{
public:
    struct Seen
    {
        int kind = 0;
        Error error;
        QList<Hftp::FileMetaData> files;
        QString remotePath;
    };
    // In order of arrival and never emptied, so the sizes the tests compare are totals since the
    // probe was made.
    QList<Seen> seen;

    void send(MessageContent *content, Message::Type type) { publish(new Message(type, content)); }

    QList<Seen> ofKind(int kind) const
    {
        QList<Seen> out;
        for (const Seen &s : seen) {
            if (s.kind == kind)
                out.append(s);
        }
        return out;
    }

protected:
    // Takes messages until none is left, then purges. The fields are copied into Seen because the
    // tests read them after that; for content of another type the cast gives null and the message
    // is passed over.
    void handleMessages() override
    {
        while (const Message *m = takeMessage()) {
            if (const auto *d = dynamic_cast<const DownloadManagerMessage *>(m->content))
                seen.append({ d->kind(), d->error, d->files, d->remotePath });
        }
        purge();
    }
};

} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around each test function and each
// row of its data, so no test finds the manager, files or routes of the one before.
class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void syncResult_data();
    void syncResult();
    void jobFilesComeBackOnTheBus();
    void abortOfSyncLeavesJobsAlone();
    void duplicateLocalPathIsAnsweredToo();
    void silentServiceTimesOut();
    void parallelLimitHolds();
    void stopWaitsAndAnswersEveryone();
    void abortEndsOnlyEarlierDownloads_data();
    void abortEndsOnlyEarlierDownloads();

private:
    SyncManagerMessage::SyncFile serve(const QString &name, const QByteArray &data, const FakeReply &reply);
    void startManager(int maxDownloads = 6);

    // Lives through the whole run, unlike the three members below it. The checks on requestCount()
    // rely on init() having cleared the requests of earlier tests.
    FakeService m_service;
    std::unique_ptr<TempTree> m_tree;
    std::unique_ptr<Downloadmanager> m_manager;
    std::unique_ptr<Probe> m_probe;
};

void TestDownloadManager::initTestCase()
{
    QVERIFY(downloadtest::startService(m_service));
}

void TestDownloadManager::init()
{
    apitest::pointRootsAt(m_service.baseUrl());
    m_service.clearRoutes();
    m_service.clearRequests();
    m_tree = std::make_unique<TempTree>();
}

void TestDownloadManager::cleanup()
{
    // There is no manager here when a test has put it away itself or failed before making one.
    // Otherwise it is stopped and destroyed before the tree goes, because its database folder lies
    // inside that tree.
    if (m_manager)
        m_manager->stop(0);
    m_manager.reset();
    m_probe.reset();
    m_tree.reset();
    // The length of a second is a static setting that silentServiceTimesOut() shortens. It is set
    // back here and not in that test, as cleanup() also runs after a failed check.
    Hftp::NetworkRequest::setSecondLength(1000);
}

void TestDownloadManager::startManager(int maxDownloads)
{
    m_manager = std::make_unique<Downloadmanager>(maxDownloads, 0, m_tree->path(QStringLiteral("db")));
    m_probe = std::make_unique<Probe>();
    // Each side is subscribed to the other, since the probe both hears the queue and speaks to it.
    // This comes before start(), or the Start message waited for below could go out unheard.
    m_manager->subscribe(m_probe.get());
    m_probe->subscribe(m_manager.get());
    m_manager->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->ofKind(DownloadManagerMessage::Start).size(), 1, 10000);
    QCOMPARE(m_probe->ofKind(DownloadManagerMessage::Start).at(0).files.size(), 0);
}

SyncManagerMessage::SyncFile TestDownloadManager::serve(
    const QString &name, const QByteArray &data, const FakeReply &reply)
{
    // A remote path of /alice/PC/Docs/x is answered at /hfs/alice/PC/Docs/x. Size and checksum are
    // taken from the data and not from the reply, so a test can pass a reply that does not fit
    // them and see how the queue takes it.
    m_service.route("GET", "/hfs/alice/PC/Docs/" + name.toUtf8(), reply);
    SyncManagerMessage::SyncFile file;
    file.remotePath = QStringLiteral("/alice/PC/Docs/") + name;
    file.localPath = m_tree->path(QStringLiteral("out/") + name);
    file.size = data.size();
    file.checksum = md5(data);
    file.modified = 1600000000;
    file.revision = 3;
    // Depends on the length of the name alone: report.bin gives 50, while p0.bin to p4.bin all
    // give 46. A test that tells answers apart by caller has to set its own ids, as the one with
    // two requests for one path does.
    file.callerId = 40 + name.size();
    return file;
}

void TestDownloadManager::syncResult_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("code");
    QTest::newRow("ok") << 0 << int(Error::NoError);
    QTest::newRow("not found") << 1 << int(Error::DoesNotExist);
    QTest::newRow("not signed in") << 2 << int(Error::AuthenticationError);
    // Here -1 stands for any error: the row asks only that a broken body is not taken for a
    // success.
    QTest::newRow("body cut short") << 3 << -1;
    QTest::newRow("slow") << 4 << int(Error::NoError);
}

void TestDownloadManager::syncResult()
{
    QFETCH(int, how);
    QFETCH(int, code);
    startManager();
    const QByteArray data = content(200000, 'a');
    FakeReply reply = FakeReply::ok(data, "application/octet-stream");
    // In case 3 the header promises 200000 bytes, but 5000 are sent before the connection closes.
    // Case 4 sends the whole body in parts, which must still add up to the same file.
    if (how == 1)
        reply = FakeReply::xml("<error><code>404</code></error>", 404);
    else if (how == 2)
        reply = FakeReply::xml("<error><code>401</code></error>", 401);
    else if (how == 3)
        reply = FakeReply::ok(data.left(5000))
                    .header("Content-Length", QByteArray::number(data.size()))
                    .closing();
    else if (how == 4)
        reply = FakeReply::ok(data).chunked(20000, 30);
    const SyncManagerMessage::SyncFile file = serve(QStringLiteral("report.bin"), data, reply);
    // Set up before the request, since a spy records only the signals emitted after it was made.
    QSignalSpy completed(m_manager.get(), &Downloadmanager::download_completed);
    m_manager->download_please(file);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
    // The signal hands the request back beside the error, and the asker can match the answer by
    // callerId and localPath, after a failure as well.
    const auto answer = completed.at(0).at(0).value<SyncManagerMessage::SyncFile>();
    const Error err = completed.at(0).at(1).value<Error>();
    QCOMPARE(answer.callerId, file.callerId);
    QCOMPARE(answer.localPath, file.localPath);
    if (code == -1)
        QVERIFY(err.code() != Error::NoError);
    else
        QCOMPARE(int(err.code()), code);
    if (code == Error::NoError)
        QCOMPARE(readFile(file.localPath), data);
    // Sync results never go on the bus; an authentication failure does, as a failure.
    QCOMPARE(m_probe->ofKind(DownloadManagerMessage::Downloaded).size(), 0);
    // Waited for separately, as the bus message need not have reached the probe by the time the
    // signal was seen.
    if (code == Error::AuthenticationError)
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->ofKind(DownloadManagerMessage::Failure).size(), 1, 5000);
}

void TestDownloadManager::jobFilesComeBackOnTheBus()
{
    startManager();
    auto *files = new QList<DownloadJobDatabase::File>;
    QList<QByteArray> datas;
    for (int i = 0; i < 3; ++i) {
        datas.append(content(3000 + i, char('a' + i)));
        const SyncManagerMessage::SyncFile f
            = serve(QStringLiteral("j%1.bin").arg(i), datas.last(), FakeReply::ok(datas.last()));
        DownloadJobDatabase::File jf;
        // The ids 100 to 102 carry the index of the file, because the answers may come in another
        // order than the files were sent. The loop over the answers subtracts 100 to find the
        // content to compare.
        jf.id = 100 + i;
        jf.jobid = 7;
        jf.uri = f.remotePath;
        jf.localpath = f.localPath;
        jf.bytes = f.size;
        jf.checksum = f.checksum;
        jf.revision = 1;
        files->append(jf);
    }
    auto *started = new JobmanagerMessage(JobmanagerMessage::Started);
    started->jobid = 7;
    // The total fits the files sent next: 3000 + 3001 + 3002 bytes make 9003.
    started->counts = std::make_unique<CountPair>(CountPair { Count(), Count(3, 9003) });
    m_probe->send(started, Message::JobManager);
    auto *message = new JobmanagerMessage(JobmanagerMessage::Download);
    message->files.reset(files);
    m_probe->send(message, Message::JobManager);
    QSignalSpy all(m_manager.get(), &Downloadmanager::all_downloads_completed);
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->ofKind(DownloadManagerMessage::Downloaded).size(), 3, 20000);
    for (const Probe::Seen &s : m_probe->ofKind(DownloadManagerMessage::Downloaded)) {
        QCOMPARE(s.error.code(), Error::NoError);
        QCOMPARE(s.files.size(), 1);
        const int i = s.files.at(0).id - 100;
        // A job file comes back with the id of its job as the queue number.
        QCOMPARE(s.files.at(0).queue, 7);
        QCOMPARE(s.remotePath, QStringLiteral("/alice/PC/Docs/j%1.bin").arg(i));
        QCOMPARE(readFile(s.files.at(0).localPath), datas.at(i));
    }
    QTRY_COMPARE_WITH_TIMEOUT(all.size(), 1, 5000);
    // One signal covers the whole batch: its first count holds the three files, its second is
    // empty.
    QCOMPARE(all.at(0).at(0).value<Count>().count, 3);
    QCOMPARE(all.at(0).at(1).value<Count>(), Count());
}

void TestDownloadManager::abortOfSyncLeavesJobsAlone()
{
    startManager();
    const QByteArray data = content(1000, 'q');
    const SyncManagerMessage::SyncFile stalled
        = serve(QStringLiteral("stall.bin"), data, FakeReply::stalled());
    const SyncManagerMessage::SyncFile job
        = serve(QStringLiteral("slowjob.bin"), data, FakeReply::ok(data).delayed(800));
    QSignalSpy completed(m_manager.get(), &Downloadmanager::download_completed);
    m_manager->download_please(stalled);
    auto *message = new JobmanagerMessage(JobmanagerMessage::Download);
    DownloadJobDatabase::File jf;
    jf.id = 5;
    jf.jobid = 9;
    jf.uri = job.remotePath;
    jf.localpath = job.localPath;
    jf.bytes = job.size;
    jf.checksum = job.checksum;
    message->files
        = std::make_unique<QList<DownloadJobDatabase::File>>(QList<DownloadJobDatabase::File> { jf });
    m_probe->send(message, Message::JobManager);
    // Both requests must have reached the service before the abort, or the test would say nothing
    // about a job file already under way. The stalled reply cannot finish by itself, and the delay
    // keeps the job's reply open in the meantime.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(), 2, 10000);
    m_manager->abort_sync_downloads();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);
    QCOMPARE(completed.at(0).at(1).value<Error>().code(), Error::Cancelled);
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->ofKind(DownloadManagerMessage::Downloaded).size(), 1, 10000);
    QCOMPARE(m_probe->ofKind(DownloadManagerMessage::Downloaded).at(0).error.code(), Error::NoError);
}

void TestDownloadManager::duplicateLocalPathIsAnsweredToo()
{
    startManager();
    const QByteArray data = content(5000, 'd');
    // The delayed reply keeps the first request unfinished while the second one for the same local
    // path comes in.
    SyncManagerMessage::SyncFile file
        = serve(QStringLiteral("twice.bin"), data, FakeReply::ok(data).delayed(300));
    QSignalSpy completed(m_manager.get(), &Downloadmanager::download_completed);
    m_manager->download_please(file);
    SyncManagerMessage::SyncFile second = file;
    second.callerId = 99;
    m_manager->download_please(second);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 10000);
    // Keyed by caller, as the order of the two answers does not matter: 49 gets the file and 99 is
    // told Cancelled. The single request at the service shows that the second was turned down
    // without a fetch.
    QMap<int, int> codes;
    for (const auto &args : completed)
        codes.insert(
            args.at(0).value<SyncManagerMessage::SyncFile>().callerId, args.at(1).value<Error>().code());
    QCOMPARE(codes.value(file.callerId), int(Error::NoError));
    QCOMPARE(codes.value(99), int(Error::Cancelled));
    QCOMPARE(m_service.requestCount(), 1);
}

void TestDownloadManager::silentServiceTimesOut()
{
    Hftp::NetworkRequest::setSecondLength(20); // 60 s are 1.2 s here
    startManager();
    const QByteArray data = content(1000, 's');
    const SyncManagerMessage::SyncFile file = serve(QStringLiteral("silent.bin"), data, FakeReply::stalled());
    QSignalSpy completed(m_manager.get(), &Downloadmanager::download_completed);
    m_manager->download_please(file);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
    const Error err = completed.at(0).at(1).value<Error>();
    // A timeout must be told as a failure of its own; Cancelled would look to the asker like an
    // abort.
    QVERIFY(err.code() != Error::NoError && err.code() != Error::Cancelled);
}

void TestDownloadManager::parallelLimitHolds()
{
    startManager(2);
    QSignalSpy completed(m_manager.get(), &Downloadmanager::download_completed);
    for (int i = 0; i < 5; ++i) {
        const QByteArray data = content(1000, char('a' + i));
        m_manager->download_please(
            serve(QStringLiteral("p%1.bin").arg(i), data, FakeReply::ok(data).delayed(400)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(), 2, 10000);
    // This wait is shorter than the reply delay of 400, so the first two downloads still hold both
    // places. A third request seen now would mean that the limit was passed.
    QTest::qWait(200);
    QCOMPARE(m_service.requestCount(), 2); // the others wait for a place
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 5, 20000);
}

void TestDownloadManager::stopWaitsAndAnswersEveryone()
{
    // With one place and replies that never come, one download is in flight and two are still
    // waiting when the engines stop, so both sorts have to be answered.
    startManager(1);
    QSignalSpy completed(m_manager.get(), &Downloadmanager::download_completed);
    for (int i = 0; i < 3; ++i) {
        const QByteArray data = content(1000, char('k' + i));
        m_manager->download_please(serve(QStringLiteral("s%1.bin").arg(i), data, FakeReply::stalled()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(), 1, 10000);
    // The backup-folder manager stops the engines: the queue turns unavailable.
    m_probe->send(new MountpointMessage(MountpointMessage::StopEngines, 0), Message::MountpointMessage);
    QTRY_COMPARE_WITH_TIMEOUT(m_probe->ofKind(DownloadManagerMessage::Stop).size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 3, 10000);
    for (const auto &args : completed)
        QVERIFY(args.at(1).value<Error>().code() != Error::NoError);
    m_manager->stop(0);
    // The state is read straight after stop(0), with no retry, so the call must return only once
    // the worker has stopped. The manager is then destroyed here, and cleanup() finds none.
    QCOMPARE(m_manager->workerState().first, int(AbstractManagerWorker::StateStopped));
    m_manager.reset();
}

void TestDownloadManager::abortEndsOnlyEarlierDownloads_data()
{
    QTest::addColumn<bool>("restart");
    // Sync stops (a pause): its abort of its downloads arrives while the queue
    // is unavailable; the next session's first download comes after the restart.
    QTest::newRow("asked for after a stop and start") << true;
    QTest::newRow("asked for right after the abort") << false;
}

// A sync download asked for after an abort of sync downloads is fetched: the
// abort ends what came before it, never what comes later.
void TestDownloadManager::abortEndsOnlyEarlierDownloads()
{
    QFETCH(bool, restart);
    startManager();
    const QByteArray data = content(4000, 'c');
    const SyncManagerMessage::SyncFile file
        = serve(QStringLiteral("copy(Conflicted).bin"), data, FakeReply::ok(data));
    QSignalSpy completed(m_manager.get(), &Downloadmanager::download_completed);
    // With a restart, the abort falls between the Stop message and the new start, when its
    // downloads have already ended. If it were kept as a pending mark, the new run would meet it
    // in its first step and cancel a download that was asked for later.
    if (restart) {
        m_probe->send(new MountpointMessage(MountpointMessage::StopEngines, 0), Message::MountpointMessage);
        QTRY_COMPARE_WITH_TIMEOUT(m_probe->ofKind(DownloadManagerMessage::Stop).size(), 1, 10000);
        // The stopping sync's own abort reaches the queue after the engines stopped.
        m_manager->abort_sync_downloads();
        m_manager->stop(0);
        // Asked for as the queue starts again, before its first step.
        m_manager->start();
    } else {
        m_manager->abort_sync_downloads();
    }
    m_manager->download_please(file);
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);
    QCOMPARE(completed.at(0).at(1).value<Error>().code(), Error::NoError);
    QCOMPARE(readFile(file.localPath), data);
}

// No GUI is needed, only the event loop that the waiting checks keep running. The moc output is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDownloadManager)
#include "tst_downloadmanager.moc"
