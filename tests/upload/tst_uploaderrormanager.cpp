/*
 * Runs real uploads against a fake service and checks what the error manager records, signals and
 * asks to have scanned again. A chosen HTTP status goes through the upload stub to the manager,
 * which answers with Qt signals and with bus messages that a second bus member collects. Time
 * comes from one fake clock that tests push forward by hand, while the manager's timers still tick
 * in real milliseconds. Manager, peer, tree and stub are new for each test, but the service and
 * the uploader live for the whole run, so routes and handler state must be cleared in between.
 */
#include "uploadtestsupport.h"

#include "errormanager/uploaderrormanager.h"
#include "errormanager/uploaderrormanagermessage.h"
#include "exceptionmanagermessage.h"
#include "folders/mountpointmessage.h"
#include "frontend/scanuploadbridge.h"
#include "frontend/uploadengineparts.h"
#include "message.h"
#include "publishsubscribe.h"
#include "scan/scanmanagermessage.h"
#include "scan/scanworkrequest.h"
#include "tasks/taskmanager.h"
#include "tasks/taskmanagerproxy.h"
#include "temptree.h"

#include <QtTest>

using namespace uploadtest;

namespace {

// Another manager on the bus: hears the upload error manager and speaks to it.
class Peer : public PublishSubscribe
{
public:
    // One entry per rescan message, in order of arrival: backup folder to the parent folder ids to
    // scan. A message that cannot be read as a ScanWorkRequest leaves an empty hash, so it still
    // counts and fails a comparison.
    QList<QHash<int, QSet<int>>> rescans;
    // One entry per count message: backup folder to its number of recorded errors, such as { 5: 1
    // }.
    QList<QHash<int, int>> counts;

    // Tests compare signal counts straight after this call, so they rely on the manager having
    // handled the message before it returns. Whatever publish hands back is deleted here.
    void send(Message::Type type, MessageContent *content) { delete publish(new Message(type, content)); }

protected:
    void handleMessages() override
    {
        while (Message *m = takeMessage()) {
            const auto *c = dynamic_cast<const UploadErrorManagerMessage *>(m->content);
            // The cast gives null for content of another class, so messages of other kinds are
            // taken off the queue and ignored.
            if (m->type != Message::UploadError || !c)
                continue;
            // Read as the scan manager reads it.
            const auto *work = dynamic_cast<const ScanWorkRequest *>(m->content);
            if (c->kind == UploadErrorManagerMessage::Rescan)
                rescans << (work ? work->foldersToRescan() : QHash<int, QSet<int>>());
            else
                counts << c->counts;
        }
    }
};

qint64 &fakeNow()
{
    // Returned by reference so that a test can change the value the manager's clock reads. It is
    // not set back between tests; as each manager starts without records, only differences in time
    // matter.
    static qint64 now = 1800000000000LL;
    return now;
}

} // namespace

class TestUploadErrorManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void recordsFailuresAndCounts();
    void unrecordedOutcomes();
    void retriesFollowTheTimeRules();
    void removedFolderClearsOnlyItsFiles();
    void stoppedFolderForgetsItsRecords();
    void liftedLockRetries();
    void engineParts();
    void retryDelayFromEnvironment();
    void toldWhetherTheServiceAnswers();

private:
    // Uploads one file of backup folder 5 and waits for the manager to hear of it.
    void upload(
        const QString &name, int id, int parent, int status, hupl::tag_t tag = 5, bool metadata = true);
    // Moves the fake clock only. The manager notices at its next real timer tick, so a check of
    // the effect has to wait with QTRY.
    void advance(qint64 ms) { fakeNow() += ms; }

    FakeService m_service;
    std::shared_ptr<FakeUploadHandler> m_handler;
    std::unique_ptr<TempTree> m_tree;
    std::unique_ptr<UploadErrorManager> m_manager;
    std::unique_ptr<Peer> m_peer;
    hupl::uploadstub_ptr m_stub;
};

void TestUploadErrorManager::initTestCase()
{
    QVERIFY(trustTestCa());
    QVERIFY(m_service.start());
    // Handler and uploader both take the base URL from the service, so the service is started
    // before either.
    m_handler = std::make_shared<FakeUploadHandler>(m_service.baseUrl());
    m_service.addHandler(m_handler);
    QCOMPARE(startUploader(m_service.baseUrl().toString() + "/files/v1/allocate").code(), Error::NoError);
}

void TestUploadErrorManager::cleanupTestCase()
{
    hupl::uploadstub::shutdown();
}

void TestUploadErrorManager::init()
{
    m_tree = std::make_unique<TempTree>();
    UploadErrorManager::Timing timing;
    // The retry and quiet periods keep their defaults, which is why tests advance by 31 or 601
    // seconds; only the clock and the two polling intervals are replaced.
    timing.clock = [] { return fakeNow(); };
    // Real milliseconds: a wait of 100 ms leaves room for several checks, enough to show that none
    // of them asks for a rescan.
    timing.checkIntervalMs = 20;
    timing.pushIntervalMs = 10;
    m_manager = std::make_unique<UploadErrorManager>(timing);
    m_peer = std::make_unique<Peer>();
    // Subscribed in both directions, and before the start, so that nothing the manager publishes
    // can pass the peer by.
    m_manager->subscribe(m_peer.get());
    m_peer->subscribe(m_manager.get());
    m_manager->start();
    m_stub = hupl::uploadstub::create();
}

void TestUploadErrorManager::cleanup()
{
    // Stopped while the peer it publishes to still exists; the peer goes only after the manager.
    m_manager->stop(1);
    m_manager.reset();
    m_peer.reset();
    m_stub.reset();
    // A failing route left behind would answer the uploads of the next test.
    m_service.clearRoutes();
    m_handler->reset();
}

void TestUploadErrorManager::upload(
    const QString &name, int id, int parent, int status, hupl::tag_t tag, bool metadata)
{
    // A status other than 0 makes the allocate request fail with it; 0 removes the routes so that
    // the upload succeeds. The cause in the body matters for 480, which it turns into
    // WritePaymentLock; 409 is a conflict and 507 a capacity error whatever the body says.
    if (status)
        m_service.route("POST", "/files/v1/allocate", FakeReply::json(R"({"cause":"PAYMENT_LOCK"})", status));
    else
        m_service.clearRoutes();
    auto data = hupl::uploaddata::from_file(
        hupl::root::create(m_tree->root(), "/hfs/pc/docs"), m_tree->write(name, content(100 + id, id)))
                    ->set_tag(tag);
    // The manager files a failure under this id and parent. Without them it records nothing, which
    // unrecordedOutcomes relies on.
    if (metadata)
        data->set_metadata({ { "id", id }, { "parent", parent } });
    // The spy has to exist before the start, or a quick finish could be missed.
    QSignalSpy done(m_stub.get(), &hupl::uploadstub::finished);
    m_stub->start(data);
    QVERIFY(done.wait(20000));
    QCoreApplication::processEvents(); // the manager's front end hears it in the same loop pass
}

void TestUploadErrorManager::recordsFailuresAndCounts()
{
    QSignalSpy added(m_manager.get(), &UploadErrorManager::addedError);
    QSignalSpy updated(m_manager.get(), &UploadErrorManager::updatedError);
    QSignalSpy cleared(m_manager.get(), &UploadErrorManager::clearedError);

    upload("a.txt", 11, 3, 409);
    QTRY_COMPARE(added.count(), 1);
    const auto first = added.at(0).at(0).value<UploadErrorManager::UploadError>();
    QCOMPARE(first.attempts, 1);
    QCOMPARE(first.state, 0);
    QCOMPARE(first.mountpoint, 5);
    QCOMPARE(first.parent, 3);
    // Takes the clock well past the 10 ms push interval, so the queued counts go out.
    advance(1000);
    QTRY_COMPARE(m_peer->counts.size(), 1);
    QCOMPARE(m_peer->counts.last(), (QHash<int, int> { { 5, 1 } }));

    // 460 is a capacity error, unlike the conflict before it. The record is updated to two
    // attempts but keeps the conflict's text.
    upload("a.txt", 11, 3, 460);
    QTRY_COMPARE(updated.count(), 1);
    const auto again = updated.at(0).at(0).value<UploadErrorManager::UploadError>();
    QCOMPARE(again.attempts, 2);
    QCOMPARE(again.state, 1);
    QCOMPARE(again.error.message(), QString("Constraint violation")); // the first failure stays

    // Must not emit clearedError: the count of 1 below belongs to a.txt alone.
    upload("b.txt", 12, 3, 0); // a success of a file without record
    upload("a.txt", 11, 3, 0);
    QTRY_COMPARE(cleared.count(), 1);
    QCOMPARE(cleared.at(0).at(0).toInt(), 11);
    advance(1000);
    QTRY_COMPARE(m_peer->counts.size(), 2);
    // A folder whose last record is cleared is still reported, with 0, so that a listener can take
    // its old number down.
    QCOMPARE(m_peer->counts.last(), (QHash<int, int> { { 5, 0 } }));
    QCOMPARE(added.count(), 1);
}

void TestUploadErrorManager::unrecordedOutcomes()
{
    QSignalSpy added(m_manager.get(), &UploadErrorManager::addedError);
    // Same status as a recorded failure, but under the sync tag instead of a backup folder's.
    upload("sync.txt", 21, 3, 409, hupl::SyncTag);
    upload("bare.txt", 22, 3, 409, 5, false);
    // A file gone before its upload: DoesNotExist is never recorded.
    auto data
        = hupl::uploaddata::from_file(hupl::root::create(m_tree->root(), "/r"), m_tree->root() + "/nothing")
              ->set_tag(5)
              ->set_metadata({ { "id", 23 }, { "parent", 3 } });
    // Points the upload at a path that does not exist, so it ends with DoesNotExist although tag
    // and metadata would allow a record.
    data->path = "/r/nothing";
    QSignalSpy done(m_stub.get(), &hupl::uploadstub::finished);
    m_stub->start(data);
    QVERIFY(done.wait(20000));
    QCOMPARE(done.at(0).at(1).value<Error>().code(), Error::DoesNotExist);
    QCoreApplication::processEvents();
    // Checked after the events have run, so a zero means nothing was recorded and not that the
    // signal was still on its way.
    QCOMPARE(added.count(), 0);
    QVERIFY(!m_manager->hasFolder(5));
}

void TestUploadErrorManager::retriesFollowTheTimeRules()
{
    upload("d/one.txt", 31, 7, 409);
    upload("d/two.txt", 32, 7, 409);
    // 507 becomes a capacity error. Its parent 8 differs from the 7 of the other two, so the
    // rescan shows which records were chosen.
    upload("e/full.txt", 33, 8, 507);
    QTRY_COMPARE(m_manager->recordCount(5), 3);

    // 31 s is beyond the 30 s of quiet a folder needs but short of the 600 s a code must rest;
    // both conditions have to hold.
    advance(31000); // the folder is quiet, but the codes were seen too recently
    QTest::qWait(100);
    QVERIFY(m_peer->rescans.isEmpty());

    // 631 s in all since the failures, so the two conflicts are due. They share parent 7, which
    // leaves a single id in the set.
    advance(600 * 1000);
    QTRY_COMPARE(m_peer->rescans.size(), 1);
    // Each parent once; the capacity error is never due by time.
    QCOMPARE(m_peer->rescans.first(), (QHash<int, QSet<int>> { { 5, { 7 } } }));

    // The user's retry takes every record, except those being uploaded again.
    auto *scan = new ScanManagerMessage(ScanManagerMessage::Found, 5);
    scan->findings = std::make_shared<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>>();
    auto finding = std::make_shared<ScanManagerMessage::ScanFinding>(1, ScanManagerMessage::Added);
    // File 31 was found again by the scan, so it is on its way and the user's retry leaves it out.
    // Parent 7 is still asked for because of file 32, and 8 because of the capacity error.
    finding->id = 31;
    scan->findings->append(finding);
    m_peer->send(Message::ScanManager, scan);
    m_manager->retryRequested(5);
    // Compared without waiting: retryRequested publishes before it returns.
    QCOMPARE(m_peer->rescans.size(), 2);
    QCOMPARE(m_peer->rescans.last(), (QHash<int, QSet<int>> { { 5, { 7, 8 } } }));

    m_manager->retryRequested(99); // no records there: only logged
    // A request for the capacity record alone would read { 5: { 8 } }. The last entry still being
    // { 7, 8 } shows that nothing further was published.
    m_manager->retry_requested([](Error::ErrorType code) { return code == Error::CapacityError; });
    QCOMPARE(m_peer->rescans.last(), (QHash<int, QSet<int>> { { 5, { 7, 8 } } }));
}

void TestUploadErrorManager::removedFolderClearsOnlyItsFiles()
{
    upload("a/b/f.txt", 41, 1, 409);
    // The folder name a/bc begins with a/b. A plain prefix comparison would clear this record too,
    // so the match has to end at a path separator.
    upload("a/bc/g.txt", 42, 2, 409);
    QTRY_COMPARE(m_manager->recordCount(5), 2);
    QSignalSpy cleared(m_manager.get(), &UploadErrorManager::clearedError);
    auto *scan = new ScanManagerMessage(ScanManagerMessage::Found, 5);
    scan->findings = std::make_shared<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>>();
    auto folder = std::make_shared<ScanManagerMessage::ScanFinding>(2, ScanManagerMessage::Removed);
    folder->path = m_tree->root() + "/a/b";
    folder->mountpoint = 5;
    scan->findings->append(folder);
    m_peer->send(Message::ScanManager, scan);
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(cleared.at(0).at(0).toInt(), 41);
    QCOMPARE(m_manager->recordCount(5), 1);
}

void TestUploadErrorManager::stoppedFolderForgetsItsRecords()
{
    upload("s1.txt", 51, 1, 409);
    upload("s2.txt", 52, 1, 409);
    QTRY_COMPARE(m_manager->recordCount(5), 2);
    QSignalSpy cleared(m_manager.get(), &UploadErrorManager::clearedError);
    m_peer->send(Message::MountpointMessage, new MountpointMessage(MountpointMessage::Stop, 5));
    QCOMPARE(cleared.count(), 2);
    QVERIFY(!m_manager->hasFolder(5));
    // Asks for a push by hand, to show that a stopped folder is missing from the counts
    // altogether, unlike a folder whose errors were cleared, which is sent with 0.
    m_manager->queue_error_push();
    advance(1000);
    QTRY_VERIFY(!m_peer->counts.isEmpty());
    QVERIFY(!m_peer->counts.last().contains(5));
}

void TestUploadErrorManager::liftedLockRetries()
{
    upload("locked.txt", 61, 4, 480);
    QTRY_COMPARE(m_manager->recordCount(5), 1);
    // Tells the manager that the account is locked for writing. From here on neither the elapsed
    // time nor the user's retry may bring the record back.
    m_peer->send(
        Message::ExceptionManager, new ExceptionManagerMessage(3, Error(Error::WritePaymentLock, QString())));
    advance(601 * 1000);
    m_manager->retryRequested(5); // still locked: a write-lock record waits
    QTest::qWait(100);
    QVERIFY(m_peer->rescans.isEmpty());
    // A message carrying no error lifts the lock. The waiting record is asked for at once, without
    // another retry or more time.
    m_peer->send(Message::ExceptionManager, new ExceptionManagerMessage(4, Error()));
    QCOMPARE(m_peer->rescans.size(), 1);
    QCOMPARE(m_peer->rescans.first(), (QHash<int, QSet<int>> { { 5, { 4 } } }));
}

void TestUploadErrorManager::engineParts()
{
    UploadEngineParts parts;
    // scanUploaders gives a factory, not an uploader; the second pair of parentheses calls it.
    const auto uploader = parts.scanUploaders()();
    QVERIFY(dynamic_cast<ScanUploadBridge *>(uploader.get()));
    // The create functions hand over raw pointers that the caller owns.
    std::unique_ptr<PublishSubscribe> tasks(parts.createTaskManager(m_tree->root()));
    QVERIFY(qobject_cast<Taskmanager *>(tasks.get()));
    std::unique_ptr<PublishSubscribe> proxy(parts.createTaskManagerProxy());
    QVERIFY(qobject_cast<TaskManagerProxy *>(proxy.get()));
    std::unique_ptr<PublishSubscribe> errors(parts.createUploadErrorManager());
    QVERIFY(qobject_cast<UploadErrorManager *>(errors.get()));

    // A fuller account retries the capacity errors, which time alone never does.
    upload("full.txt", 71, 9, 507);
    QTRY_COMPARE(m_manager->recordCount(5), 1);
    // Acts on the running manager of this test, not on the one just created. The clock has not
    // moved, so the rescan can only come from this call.
    parts.retryCapacityErrors(m_manager.get());
    QTRY_COMPARE(m_peer->rescans.size(), 1);
    QCOMPARE(m_peer->rescans.first(), (QHash<int, QSet<int>> { { 5, { 9 } } }));
}

void TestUploadErrorManager::toldWhetherTheServiceAnswers()
{
    QSignalSpy reachable(m_manager.get(), &UploadErrorManager::serviceReachable);
    // A connection closed without an answer.
    const auto unanswered = [this](int id) {
        // The connection is dropped before a byte of the reply is sent, so the 500 never arrives
        // and the upload ends as HostNotFound.
        m_service.route("POST", "/files/v1/allocate", FakeReply::withStatus(500).droppedAfter(0));
        auto data = hupl::uploaddata::from_file(hupl::root::create(m_tree->root(), "/hfs/pc/docs"),
            m_tree->write(QStringLiteral("gone%1.txt").arg(id), content(100 + id, id)))
                        ->set_tag(5)
                        ->set_metadata({ { "id", id }, { "parent", 1 } });
        QSignalSpy done(m_stub.get(), &hupl::uploadstub::finished);
        m_stub->start(data);
        QVERIFY(done.wait(20000));
        QCOMPARE(done.at(0).at(1).value<Error>().code(), Error::HostNotFound);
        QCoreApplication::processEvents();
    };
    upload("ok.txt", 81, 1, 0);
    upload("refused.txt", 82, 1, 503); // an answer, if a bad one
    // The manager takes the service as reachable from the start. A success and a 503 both prove
    // that it answers, so neither is news.
    QCOMPARE(reachable.count(), 0);
    unanswered(83);
    unanswered(84); // told once
    QCOMPARE(reachable.count(), 1);
    QCOMPARE(reachable.at(0).at(0).toBool(), false);
    // Any answered upload turns the state back, and the signal comes on the change only.
    upload("back.txt", 85, 1, 0);
    QCOMPARE(reachable.count(), 2);
    QCOMPARE(reachable.at(1).at(0).toBool(), true);
    unanswered(86);
    QCOMPARE(reachable.count(), 3);
    // The folder stopped: no file waits, so nothing says the service is away.
    m_peer->send(Message::MountpointMessage, new MountpointMessage(MountpointMessage::Stop, 5));
    // With its folder stopped the unanswered file is forgotten, and the manager reports the
    // service as reachable again without a new upload.
    QCOMPARE(reachable.count(), 4);
    QCOMPARE(reachable.at(3).at(0).toBool(), true);
}

void TestUploadErrorManager::retryDelayFromEnvironment()
{
    // The variable belongs to the whole process, so it is removed before the defaults are read and
    // again at the end.
    qunsetenv("HARVO_UPLOAD_RETRY_MS");
    const auto product = UploadErrorManager::Timing::fromEnvironment();
    QCOMPARE(product.retryAfterMs, qint64(600 * 1000));
    QCOMPARE(product.folderQuietMs, qint64(30000));
    QCOMPARE(product.checkIntervalMs, 5000);
    qputenv("HARVO_UPLOAD_RETRY_MS", "2000");
    const auto shortened = UploadErrorManager::Timing::fromEnvironment();
    QCOMPARE(shortened.retryAfterMs, qint64(2000));
    // A shorter retry delay pulls the other two down with it: 30000 and 5000 both become 2000, or
    // a retry after 2 s would still be held up by them.
    QCOMPARE(shortened.folderQuietMs, qint64(2000));
    QCOMPARE(shortened.checkIntervalMs, 2000);
    qputenv("HARVO_UPLOAD_RETRY_MS", "soon");
    // Text that is not a number leaves the default in force.
    QCOMPARE(UploadErrorManager::Timing::fromEnvironment().retryAfterMs, qint64(600 * 1000));
    qunsetenv("HARVO_UPLOAD_RETRY_MS");
}

QTEST_GUILESS_MAIN(TestUploadErrorManager)
#include "tst_uploaderrormanager.moc"
