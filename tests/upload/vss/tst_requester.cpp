/*
 * Runs a Requester on a worker thread against fake services on loopback ports and checks the
 * integer result it reports for different greeting and work answers. A test picks free ports,
 * starts the fakes, hands over the settings and posts a request through run(), which waits on the
 * test's own thread for the finished signal. The keys and the thread last for the whole run, while
 * init() and cleanup() give each test a requester of its own. The signal returns through a queued
 * connection, so the counters that run() compares are changed on the test's thread.
 */
#include "fakevssservice.h"
#include "freeports.h"
#include "temptree.h"
#include "vss/requester.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

using HVss::Requester;

class TestRequester : public QObject
{
    Q_OBJECT

    HVss::ChannelKeys keys;
    QThread thread;
    Requester *requester = nullptr;
    // Raised once per finished signal; run() compares it before and after, so it can tell one
    // answer from none or two.
    int finishedCount = 0;
    // Written just before finishedCount is raised, so it belongs to the newest signal. init() does
    // not reset it, and run() reads it only after the count went up by one.
    int lastResult = -1;

    // The waits are short so that the rows with a silent service end soon, far inside the 20
    // seconds that run() allows.
    Requester::Settings settings(int port, int count = 1)
    {
        Requester::Settings s;
        s.firstPort = port;
        s.portCount = count;
        s.greetingWaitMs = 300;
        s.workWaitMs = 1000;
        return s;
    }

    // Runs one request on the requester's thread; the result, or -1 when
    // finished did not come.
    int run(const std::shared_ptr<HVss::CopyRequest> &req)
    {
        const int before = finishedCount;
        // The requester lives on another thread, so the slot is called by name and queued there.
        // The argument travels by its registered type name, which initTestCase() has to set up
        // first.
        QMetaObject::invokeMethod(
            requester, "startChecking", Qt::QueuedConnection, Q_ARG(std::shared_ptr<HVss::CopyRequest>, req));
        QDeadlineTimer deadline(20000);
        // qWait() runs this thread's event loop; without it the queued finished handler could not
        // run and the count would never change.
        while (finishedCount == before && !deadline.hasExpired())
            QTest::qWait(5);
        // Two signals for one request also give -1: the count would then be before + 2.
        return finishedCount == before + 1 ? lastResult : -1;
    }

    std::shared_ptr<HVss::CopyRequest> request(const TempTree &tree)
    {
        auto req = std::make_shared<HVss::CopyRequest>();
        req->id = 2;
        req->path = tree.write(QStringLiteral("locked/mail.pst"), "mail");
        req->folder = tree.mkdir(QStringLiteral("copy"));
        req->target = req->folder + QStringLiteral("/mail.pst");
        // The length of "mail". The row with copiedBytes 2 leaves a copy shorter than this and
        // expects 6 instead of 1.
        req->size = 4;
        return req;
    }

private slots:
    void initTestCase()
    {
        // The text must match the type as spelled in Q_ARG in run(), since a queued call looks the
        // type up by that name.
        qRegisterMetaType<std::shared_ptr<HVss::CopyRequest>>("std::shared_ptr<HVss::CopyRequest>");
        keys = HVss::ChannelKeys::load(true);
        QVERIFY(keys.isValid());
        thread.start();
    }

    void init()
    {
        requester = new Requester;
        // An object can only change threads while it has no parent, so the requester is made
        // without one and cleanup() has to dispose of it.
        requester->moveToThread(&thread);
        finishedCount = 0;
        // With this as the context and a queued connection, the lambda runs on the test's thread,
        // from inside qWait().
        connect(
            requester, &Requester::finished, this,
            [this] {
                lastResult = requester->result();
                ++finishedCount;
            },
            Qt::QueuedConnection);
    }

    void cleanup()
    {
        requester->abort();
        // Deletion is left to the requester's own thread, where its events are handled.
        requester->deleteLater();
    }

    void cleanupTestCase()
    {
        thread.quit();
        // The thread must have ended before its QThread member is destroyed, as destroying a
        // running QThread aborts the program.
        thread.wait();
    }

    void answers_data()
    {
        using Frames = QList<QByteArray>;
        QTest::addColumn<Frames>("greeting");
        QTest::addColumn<Frames>("work");
        QTest::addColumn<bool>("copies");
        QTest::addColumn<int>("copiedBytes");
        QTest::addColumn<int>("result");
        const Frames hello { HVss::protocol::greetingAnswer };
        QTest::newRow("success") << hello << Frames { "MSG_HELLOWORK_RESPONSE_SUCCESS" } << true << -1 << 1;
        // With several parts the last one counts: FAIL then SUCCESS gives 1, and the next row
        // turns the order round and gives 6.
        QTest::newRow("the last part decides")
            << hello << Frames { "MSG_HELLOWORK_RESPONSE_FAIL", "MSG_HELLOWORK_RESPONSE_SUCCESS" } << true
            << -1 << 1;
        QTest::newRow("success last, failure after it")
            << hello << Frames { "MSG_HELLOWORK_RESPONSE_SUCCESS", "MSG_HELLOWORK_RESPONSE_FAIL" } << true
            << -1 << 6;
        QTest::newRow("initial failure")
            << hello << Frames { "MSG_HELLOWORK_RESPONSE_INITIALFAIL" } << false << -1 << 0;
        QTest::newRow("partial") << hello << Frames { "MSG_HELLOWORK_RESPONSE_PARTIAL_SUCCESS" } << false
                                 << -1 << 2;
        QTest::newRow("folder refused")
            << hello << Frames { "MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION" } << false << -1 << 4;
        QTest::newRow("no files") << hello << Frames { "MSG_HELLOWORK_RESPONSE_NOFILESTOCOPY" } << false << -1
                                  << 5;
        QTest::newRow("copy failed") << hello << Frames { "MSG_HELLOWORK_RESPONSE_FAIL" } << false << -1 << 6;
        QTest::newRow("snapshot failed")
            << hello << Frames { "MSG_HELLOWORK_RESPONSE_VSSFAIL" } << false << -1 << 8;
        QTest::newRow("unknown error") << hello << Frames { "MSG_UNKNOWN_ERROR" } << false << -1 << 10;
        // The answer is compared with its case: the success text in small letters counts as
        // unknown and gives 10.
        QTest::newRow("garbage") << hello << Frames { "msg_hellowork_response_success" } << false << -1 << 10;
        QTest::newRow("empty part") << hello << Frames { "" } << false << -1 << 10;
        // No parts at all means no answer, which ends in 9 after the work wait of 1000 ms. The row
        // above sends one empty part, which is an answer, though an unknown one, and gives 10.
        QTest::newRow("never answers") << hello << Frames {} << false << -1 << 9;
        // A success whose copy is not there is no success.
        QTest::newRow("success without a copy")
            << hello << Frames { "MSG_HELLOWORK_RESPONSE_SUCCESS" } << false << -1 << 6;
        QTest::newRow("success with a half-written copy")
            << hello << Frames { "MSG_HELLOWORK_RESPONSE_SUCCESS" } << true << 2 << 6;
        QTest::newRow("silent service") << Frames {} << Frames {} << false << -1 << 3;
        QTest::newRow("wrong greeting") << Frames { "HARVO_VSS_HELLO_NO" } << Frames {} << false << -1 << 3;
        // The first part is the right greeting, but the extra part spoils it, so the port is
        // passed over and the result is 3.
        QTest::newRow("greeting in two parts")
            << Frames { hello.first(), "more" } << Frames {} << false << -1 << 3;
    }

    void answers()
    {
        QFETCH(QList<QByteArray>, greeting);
        QFETCH(QList<QByteArray>, work);
        QFETCH(bool, copies);
        QFETCH(int, copiedBytes);
        QFETCH(int, result);
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        FakeVssService service(port, keys);
        service.greetingReply = greeting;
        service.workReply = work;
        service.copies = copies;
        service.copiedBytes = copiedBytes;
        requester->setSettings(settings(port));
        TempTree tree;
        const auto req = request(tree);
        QCOMPARE(run(req), result);
        QCOMPARE(requester->current(), req);
        if (result == 1)
            QCOMPARE(tree.read(QStringLiteral("copy/mail.pst")), QByteArray("mail"));
        // Work is sent only after an accepted greeting, so the rows with a silent or wrong one
        // skip this check. The others must have passed on the file's path once.
        if (!greeting.isEmpty() && greeting.size() == 1 && greeting.first() == HVss::protocol::greetingAnswer)
            QCOMPARE(service.workFiles, QStringList { req->path });
    }

    void findsTheServiceAndRemembersItsPort()
    {
        // Four ports in a row: port is empty, port + 1 silent, port + 2 answers and port + 3 is
        // not used by a fake.
        const int port = freeLoopbackPorts(4);
        QVERIFY(port);
        // Nothing on the first port, a silent process on the second.
        FakeVssService silent(port + 1, keys);
        silent.greetingReply.clear();
        FakeVssService service(port + 2, keys);
        requester->setSettings(settings(port, 4));
        TempTree tree;
        QCOMPARE(run(request(tree)), 1);
        QCOMPARE(requester->port(), port + 2);
        QCOMPARE(silent.greetings, 1);

        // Takes the first copy away, so the second success has to come from a new one.
        QFile::remove(tree.path(QStringLiteral("copy/mail.pst")));
        QCOMPARE(run(request(tree)), 1);
        // The silent port still counts one greeting, so the second request began at the remembered
        // port + 2 instead of searching from the first port again.
        QCOMPARE(silent.greetings, 1);
        QCOMPARE(service.greetings, 2);
    }

    // The service answers each attempt after the client gave up on it: the
    // late answer to the first must not pass for the answer to the second.
    void lateAnswerOfAnAbandonedAttemptIsNotTaken()
    {
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        FakeVssService service(port, keys);
        // The answer takes 1500 ms and the client waits 1000 ms, so the first answer falls due
        // about 500 ms into the second attempt's wait.
        service.workDelayMs = 1500;
        Requester::Settings s = settings(port);
        s.workWaitMs = 1000;
        requester->setSettings(s);
        TempTree tree;
        QCOMPARE(run(request(tree)), int(Requester::NoAnswer));
        QCOMPARE(run(request(tree)), int(Requester::NoAnswer));
        QCOMPARE(service.workIdentities.size(), 2);
        // Each attempt goes out under an identity of its own, with a common beginning, so an
        // answer addressed to the first does not reach the second.
        QVERIFY(service.workIdentities.at(0) != service.workIdentities.at(1));
        QVERIFY(service.workIdentities.at(0).startsWith(HVss::protocol::clientIdentity()));
    }

    void noServiceStartsOverNextTime()
    {
        const int port = freeLoopbackPorts(2);
        QVERIFY(port);
        requester->setSettings(settings(port, 2));
        TempTree tree;
        QCOMPARE(run(request(tree)), 3);
        // After both ports failed, port() is back at the first one, so the next request searches
        // the whole range again.
        QCOMPARE(requester->port(), port);
    }
};

QTEST_GUILESS_MAIN(TestRequester)
#include "tst_requester.moc"
