/*
 * Runs calls through the whole chain: a stub hands them to the worker's thread, which talks HTTP
 * to a fake service, and the answers come back to callbacks here. Service and callbacks both
 * depend on this thread's event loop, so the cases wait with the QTRY macros, which keep it
 * turning, where a plain blocking wait would stall the service. One worker started in initTestCase
 * serves the stub cases, while init() clears the routes and makes a new stub for each. Two cases
 * also reach for the worker itself, to drive a download and to watch its thread end.
 */
#include "apitestsupport.h"
#include "cancellable.h"
#include "downloadratecontroller.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "networkthreads.h"
#include "stub.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace Hftp;

// The worker on its own thread against the fake service in the test thread,
// reached only through stubs, as every component reaches it.
class TestHftpWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void getAnswers_data();
    void getAnswers();
    void postSendsParametersOrBody_data();
    void postSendsParametersOrBody();
    void streamDeliversChunksInOrderThenEnds();
    void streamStoppedByCallbackAbortsTheTransfer();
    void clientDisabledComesBeforeTheAnswer_data();
    void clientDisabledComesBeforeTheAnswer();
    void cancelledCallIsAbortedAndNeverAnswers();
    void callsFinishIndependently();
    void fileMetadataCall_data();
    void fileMetadataCall();
    void downloadThroughTheWorker_data();
    void downloadThroughTheWorker();
    void initializeTwiceKeepsItsObjects();
    // Qt Test runs the slots in the order declared. This one stops the shared worker, and init()
    // has no start_worker() call, so it belongs at the end.
    void endedThreadTakesItsNetworkAlong();

private:
    FakeService m_service;
    std::shared_ptr<stub> m_stub;
};

// Trust, token source, roots and user agent are all set before start_worker(), so no worker is
// running while they change.
void TestHftpWorker::initTestCase()
{
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    apitest::pointRootsAt(m_service.baseUrl());
    set_user_agent("Desktop_Harvo 1.0");
    start_worker();
}

void TestHftpWorker::cleanupTestCase()
{
    m_stub.reset();
    // After endedThreadTakesItsNetworkAlong this is the second stop in a row, so stop_worker() has
    // to accept a worker that is already stopped.
    stop_worker();
}

void TestHftpWorker::init()
{
    m_service.clearRoutes();
    m_service.clearRequests();
    // The callbacks capture locals of their test function by reference, so a stub must not be
    // carried over from a case that has returned.
    m_stub = make_stub();
}

void TestHftpWorker::getAnswers_data()
{
    // status and body are what the service sends; code and data are what the callback must
    // receive. They differ on errors: the 404 row sends "<error/>" and expects empty data.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("ok") << 200 << QByteArray("<user/>") << int(Error::NoError) << QByteArray("<user/>");
    QTest::newRow("404 gives no body")
        << 404 << QByteArray("<error/>") << int(Error::DoesNotExist) << QByteArray();
    QTest::newRow("401") << 401 << QByteArray() << int(Error::AuthenticationError) << QByteArray();
}

void TestHftpWorker::getAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    m_service.route("GET", "/hfs/alice", FakeReply::xml(body, status));
    int calls = 0;
    Error error;
    QByteArray got;
    // The path has no leading slash here but has one in other cases. Both forms must end up under
    // /hfs/, or the route above would not match.
    m_stub->get_and_process(
        "alice", [&](QByteArray d, Error e) { got = d, error = e, ++calls; }, QStringHash { { "x", "1" } });
    QTRY_COMPARE(calls, 1);
    QCOMPARE(int(error.code()), code);
    QCOMPARE(got, data);
    const FakeRequest r = m_service.lastRequest();
    QCOMPARE(r.queryItem("x"), QStringLiteral("1"));
    QCOMPARE(r.header("Authorization"), "Bearer " + apitest::token().toLatin1());
}

void TestHftpWorker::postSendsParametersOrBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    // The empty body also selects post_and_process in the test. The parameters are expected in the
    // query in both rows, so the form row arrives with an empty body but still with its content
    // type.
    QTest::newRow("form") << QByteArray() << QByteArray("application/x-www-form-urlencoded");
    QTest::newRow("data") << QByteArray("{\"path\":\"/a\"}") << QByteArray("application/json");
}

void TestHftpWorker::postSendsParametersOrBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    m_service.route("POST", "/hfs/alice/share", FakeReply::xml("<done/>"));
    int calls = 0;
    QByteArray got;
    const auto callback = [&](QByteArray d, Error e) {
        // A failed QCOMPARE returns only from this lambda. calls then stays 0, and the wait below
        // fails as well.
        QCOMPARE(e.code(), Error::NoError);
        got = d, ++calls;
    };
    if (body.isEmpty())
        m_stub->post_and_process("/alice/share", callback, QStringHash { { "rs", "true" } });
    else
        m_stub->post_and_process_data("/alice/share", body, type, callback, QStringHash { { "rs", "true" } });
    QTRY_COMPARE(calls, 1);
    QCOMPARE(got, QByteArray("<done/>"));
    const FakeRequest r = m_service.lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.queryItem("rs"), QStringLiteral("true"));
    QCOMPARE(r.header("Content-Type"), type);
    QCOMPARE(r.body, body);
}

void TestHftpWorker::streamDeliversChunksInOrderThenEnds()
{
    QByteArray payload;
    // Rising numbers make a lost, doubled or swapped piece visible in the final compare, which one
    // repeated byte would not. The 10890 digits and 3000 semicolons make 13890 bytes.
    for (int i = 0; i < 3000; ++i)
        payload += QByteArray::number(i) + ';';
    m_service.route("GET", "/hfs/alice", FakeReply::xml(payload).chunked(1000, 5));
    QByteArray got;
    QList<bool> lasts;
    Error end;
    m_stub->stream_and_process(
        "/alice",
        [&](QByteArray d, bool last, Error e) {
            got += d;
            lasts.append(last);
            if (last)
                end = e;
            // Returning true asks for more; false would end the stream, as the next case shows.
            return true;
        },
        QStringHash { { "mode", "liststream2" } });
    // The number of callbacks is left open, since the network may join or split chunks. Fixed is
    // only that one call has last set and that no other comes after it.
    QTRY_VERIFY(!lasts.isEmpty() && lasts.last());
    QCOMPARE(lasts.count(true), 1);
    QCOMPARE(end.code(), Error::NoError);
    QCOMPARE(got, payload);
}

void TestHftpWorker::streamStoppedByCallbackAbortsTheTransfer()
{
    // Enough chunks, slowly enough, that stopping early must be seen by the service.
    m_service.route("GET", "/hfs/big", FakeReply::xml(QByteArray(200000, 'z')).chunked(1000, 20));
    QList<Error::ErrorType> ends;
    int chunks = 0;
    // Returning false for the first chunk must bring no second chunk, but one closing call with
    // last set and Cancelled, so the caller still learns that the stream is over.
    m_stub->stream_and_process("/big", [&](QByteArray, bool last, Error e) {
        if (last) {
            ends.append(e.code());
            return false;
        }
        ++chunks;
        return false;
    });
    QTRY_COMPARE(ends.size(), 1);
    QCOMPARE(ends.first(), Error::Cancelled);
    QCOMPARE(chunks, 1);
    // The callback counts alone would also fit a worker that silently reads on to the end; the
    // closed connection shows that the transfer itself was dropped.
    QTRY_COMPARE(m_service.openConnectionCount(), 0);
}

void TestHftpWorker::clientDisabledComesBeforeTheAnswer_data()
{
    QTest::addColumn<bool>("stream");
    // The number of client_disabled signals that must have reached the stub by the time its final
    // answer is delivered.
    QTest::addColumn<int>("disabled");
    QTest::newRow("get") << false << 1;
    QTest::newRow("stream ignores 482") << true << 0;
}

void TestHftpWorker::clientDisabledComesBeforeTheAnswer()
{
    QFETCH(bool, stream);
    QFETCH(int, disabled);
    m_service.route("GET", "/hfs/alice", FakeReply::withStatus(482));
    QSignalSpy spy(m_stub.get(), &stub::client_disabled);
    // -1 means no answer yet, which keeps it apart from 0, an answer that came without the signal.
    int seenAtAnswer = -1;
    if (stream) {
        m_stub->stream_and_process("/alice", [&](QByteArray, bool last, Error) {
            if (last)
                seenAtAnswer = spy.count();
            return true;
        });
    } else {
        m_stub->get_and_process("/alice", [&](QByteArray, Error) { seenAtAnswer = spy.count(); });
    }
    QTRY_VERIFY(seenAtAnswer >= 0);
    QCOMPARE(seenAtAnswer, disabled);
}

void TestHftpWorker::cancelledCallIsAbortedAndNeverAnswers()
{
    m_service.route("GET", "/hfs/slow", FakeReply::stalled());
    int calls = 0;
    const auto handle = m_stub->get_and_process("/slow", [&](QByteArray, Error) { ++calls; });
    // Cancelling before the request has reached the service would test a call that was never sent,
    // not the abort of a running one.
    QTRY_COMPARE(m_service.requestCount(), 1);
    handle->cancel();
    // The worker drops the connection; a later call still works and proves the order.
    QTRY_COMPARE(m_service.openConnectionCount(), 0);
    m_service.route("GET", "/hfs/fast", FakeReply::ok("f"));
    int later = 0;
    m_stub->get_and_process("/fast", [&](QByteArray, Error) { ++later; });
    QTRY_COMPARE(later, 1);
    QCOMPARE(calls, 0);
}

void TestHftpWorker::callsFinishIndependently()
{
    // The delayed call is made first. A worker that ran its calls one after another would give
    // "slow", "fast" and fail the compare.
    m_service.route("GET", "/hfs/slow", FakeReply::ok("slow").delayed(400));
    m_service.route("GET", "/hfs/fast", FakeReply::ok("fast"));
    QList<QByteArray> order;
    m_stub->get_and_process("/slow", [&](QByteArray d, Error) { order.append(d); });
    m_stub->get_and_process("/fast", [&](QByteArray d, Error) { order.append(d); });
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, (QList<QByteArray> { "fast", "slow" }));
}

void TestHftpWorker::fileMetadataCall_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::newRow("file") << 200 << "a.txt" << int(Error::NoError);
    QTest::newRow("missing") << 404 << QString() << int(Error::DoesNotExist);
}

void TestHftpWorker::fileMetadataCall()
{
    QFETCH(int, status);
    QFETCH(QString, name);
    QFETCH(int, code);
    // Both rows get the same XML, so the empty name expected with 404 shows that a body sent with
    // an error status is not turned into a File.
    m_service.route("GET", "/hfs/alice/a.txt",
        FakeReply::xml("<file name=\"a.txt\" uuid=\"u1\"><path>/alice</path></file>", status));
    int calls = 0;
    File file;
    Error error;
    m_stub->get_and_process_with_callback(
        "/alice/a.txt", [&](File f, Error e) { file = f, error = e, ++calls; });
    QTRY_COMPARE(calls, 1);
    QCOMPARE(int(error.code()), code);
    QCOMPARE(file.name, name);
}

void TestHftpWorker::downloadThroughTheWorker_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("disabled");
    QTest::newRow("ok") << QString() << int(Error::NoError) << 0;
    QTest::newRow("404") << "404" << int(Error::DoesNotExist) << 0;
    // The code is the one for an unknown error, so only the client_disabled signal sets this
    // status apart, and it has to arrive before the answer.
    QTest::newRow("482 disables the client first") << "482" << int(Error::UnkownError) << 1;
    QTest::newRow("abort") << "abort" << int(Error::Cancelled) << 0;
}

void TestHftpWorker::downloadThroughTheWorker()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(int, disabled);
    const QByteArray data(5000, 'd');
    FakeReply reply = FakeReply::ok(data, "application/octet-stream");
    if (fault == "404")
        reply = FakeReply::xml("<error><code>404</code></error>", 404);
    else if (fault == "482")
        reply = FakeReply::withStatus(482);
    else if (fault == "abort")
        reply = FakeReply::stalled();
    m_service.route("GET", "/hfs/alice/Dev/Docs/a.bin", reply);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DownloadFileMetadata metadata;
    metadata.remotePath = QStringLiteral("/alice/Dev/Docs/a.bin");
    metadata.file.localPath = dir.filePath("a.bin");
    // Size and checksum are taken from the served bytes, 5000 times 'd', so neither gives a reason
    // to reject the download.
    metadata.file.size = data.size();
    metadata.file.checksum
        = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());

    // The worker's signals reach this thread queued, as they reach a stub.
    const std::shared_ptr<worker> w = current_worker();
    // No stub is involved to assign an id, so the test draws one from the worker and uses it to
    // pick its own answer out of the finished signals.
    const hftp_worker_id id = w->next_id();
    QList<Error> answers;
    // Starts non-empty so that the isEmpty() check below proves that finished really delivered an
    // empty body.
    QByteArray body = "unset";
    int disabledAtAnswer = -1;
    int disabledSeen = 0;
    QObject context; // ends both connections with this case, whatever its outcome
    connect(w.get(), &worker::client_disabled, &context, [&] { ++disabledSeen; });
    connect(w.get(), &worker::finished, &context, [&](hftp_worker_id got, QByteArray d, Error e) {
        if (got != id)
            return;
        // The count is copied at the moment of the answer; a client_disabled that came later would
        // not be included and the 482 row would fail.
        answers.append(e), body = d, disabledAtAnswer = disabledSeen;
    });
    // The queued call makes download() run on the worker's own thread. The lambda has copies of id
    // and metadata, and w keeps the worker alive behind the raw pointer.
    QVERIFY(QMetaObject::invokeMethod(
        w.get(), [worker = w.get(), id, metadata] { worker->download(id, metadata); }, Qt::QueuedConnection));
    if (fault == "abort") {
        // The abort must meet a transfer in progress, so it waits until the service has seen the
        // request.
        QTRY_COMPARE(m_service.requestCount(), 1);
        QVERIFY(QMetaObject::invokeMethod(
            w.get(), [worker = w.get(), id] { worker->abort_download(id); }, Qt::QueuedConnection));
    }
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(int(answers.first().code()), code);
    QVERIFY(body.isEmpty());
    QCOMPARE(disabledAtAnswer, disabled);
    QCOMPARE(m_service.lastRequest().header("Authorization"), "Bearer " + apitest::token().toLatin1());
    if (fault.isEmpty()) {
        QFile file(metadata.file.localPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), data);
    }
}

void TestHftpWorker::initializeTwiceKeepsItsObjects()
{
    // A separate worker in the test thread, untouched by the shared one. Its objects exist only
    // after initialize(), and a second call must keep the same pointers, since others may already
    // hold them.
    worker w;
    QVERIFY(!w.access());
    w.initialize();
    HNetworkAccessManager *access = w.access();
    DownloadRateController *rate = w.download_rate_controller();
    QVERIFY(access && rate);
    w.initialize();
    QCOMPARE(w.access(), access);
    QCOMPARE(w.download_rate_controller(), rate);
}

// The process ends right after the worker's thread: a call still in flight
// must not leave the network thread running into the TLS library's teardown.
void TestHftpWorker::endedThreadTakesItsNetworkAlong()
{
    m_service.route("GET", "/hfs/stalled", FakeReply::stalled());
    int answers = 0;
    m_stub->get_and_process("/stalled", [&](QByteArray, Error) { ++answers; });
    QTRY_COMPARE(m_service.requestCount(), 1);
    // Holding the worker here keeps the object alive past stop_worker(), so its state can be
    // examined once the thread is gone.
    const std::shared_ptr<worker> w = current_worker();
    QVERIFY(w->access());
    const QList<qint64> during = networkthreads::alive();
    QVERIFY(!during.isEmpty());

    stop_worker();
    // Only after the thread has ended can the worker's members be read from here without racing
    // it.
    QVERIFY(wait_worker(10000));
    QVERIFY(!w->access());
    QCOMPARE(w->running_count(), 0);
    // The worker's manager had one of the threads; the others are not its.
    QCOMPARE(networkthreads::alive().size(), during.size() - 1);
    QCOMPARE(answers, 0);
}

// The guiless main creates a QCoreApplication, which is enough for the event loop that sockets and
// queued signals need.
QTEST_GUILESS_MAIN(TestHftpWorker)
#include "tst_hftpworker.moc"
