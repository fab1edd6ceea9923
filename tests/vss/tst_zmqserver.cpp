/*
 * Drives the server inside the test's own thread and talks to it through peers over loopback
 * sockets. The server makes progress only while this thread handles events, so waiting goes
 * through answerOf() or the QTRY macros, never through a plain blocking receive. Copies run
 * elsewhere, and a semaphore can hold them back to make the queue's state predictable. The log is
 * shared and keeps lines of earlier tests, so some tests compare counts from before and after.
 * Each test takes fresh ports and destroys its server at the end.
 */
#include "fakesnapshotprovider.h"
#include "freeports.h"
#include "hexccoreapplication.h"
#include "temptree.h"
#include "vsslogger.h"
#include "vsspeer.h"
#include "zmqserver.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QTest>

#include <zmq.h>

namespace {

QByteArray logText()
{
    QFile file(Logger::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stands for the empty first frame of each answer; a null array and one of length zero compare
// equal.
QByteArray empty()
{
    return QByteArray();
}

// A provider whose copy waits until the test lets it go.
class GatedProvider : public LinuxSnapshotProvider
{
public:
    // The semaphore is not owned and must outlive the provider. The tests declare it before the
    // server, so it is destroyed after it.
    explicit GatedProvider(QSemaphore *gate)
        : m_gate(gate)
    {
    }
    int copyFile(const QString &source, const QString &target) override
    {
        // Takes one permit for each file, so a request with two files would need two. This blocks
        // the calling thread: if that were the test's thread, the release further down in the test
        // could never be reached.
        m_gate->acquire();
        return LinuxSnapshotProvider::copyFile(source, target);
    }

private:
    QSemaphore *m_gate;
};

} // namespace

class TestZmqServer : public QObject
{
    Q_OBJECT

    HVss::ChannelKeys keys;

    // The bound is exclusive: port and port + 1 leave a single port to try, port and port + 2
    // leave two.
    std::unique_ptr<ZmqServer> listen(int port, int bound)
    {
        auto server = std::make_unique<ZmqServer>(port, bound, keys);
        // The start is queued, so it runs once the test handles events and not before this
        // returns. That gives the caller time to set a provider factory first. With the server as
        // context, the call is dropped if the server is destroyed before it runs.
        QMetaObject::invokeMethod(
            server.get(), [s = server.get()] { s->startServer(); }, Qt::QueuedConnection);
        return server;
    }

    // Sends the frames, if there are any, and returns the next answer to arrive. With no frames it
    // only waits for an answer still due. An empty list means the time ran out, which some tests
    // expect.
    QList<QByteArray> answerOf(VssPeer &peer, const QList<QByteArray> &frames, int milliseconds = 5000)
    {
        if (!frames.isEmpty())
            peer.send(frames);
        // The server runs in this thread: keep its events going meanwhile.
        QDeadlineTimer deadline(milliseconds);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // The wait is kept short, because the server stands still while this thread is in it.
            const QList<QByteArray> answer = peer.receive(10);
            if (!answer.isEmpty())
                return answer;
        }
        return {};
    }

    static QByteArray work(const QString &folder, const QStringList &files)
    {
        return HVss::protocol::workBody(folder, files);
    }

private slots:
    void initTestCase()
    {
        keys = HVss::ChannelKeys::load(true);
        QVERIFY(keys.isValid());
    }

    void greetingAndWorkOnTheWire()
    {
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        auto server = listen(port, port + 1);
        QTRY_COMPARE(server->state(), ZmqServer::Listening);

        VssPeer peer(port, keys);
        const QList<QByteArray> hello = answerOf(peer, { QByteArray(HVss::protocol::greeting) });
        // The reply texts are spelled out here and not taken from the protocol's constants, so a
        // change to the wire format fails this test.
        QCOMPARE(hello, (QList<QByteArray> { empty(), QByteArray("HARVO_VSS_HELLO_YES_I_AM_LISTENING") }));

        TempTree tree;
        const QString file = tree.write(QStringLiteral("data/mail.pst"), "locked mail");
        const QString out = tree.mkdir(QStringLiteral("out"));
        const QByteArray body = work(out, { file });
        // Each field ends with a question mark, also the last, and a zero byte closes the body:
        // folder /out and file /a give HARVO_VSS_WORK_REQUEST_FILES?/out?/a? and then the zero.
        QCOMPARE(body,
            QByteArray("HARVO_VSS_WORK_REQUEST_FILES?") + out.toUtf8() + '?' + file.toUtf8() + '?' + '\0');
        const QList<QByteArray> reply = answerOf(peer, { QByteArray(HVss::protocol::workToken), body });
        QCOMPARE(reply, (QList<QByteArray> { empty(), QByteArray("MSG_HELLOWORK_RESPONSE_SUCCESS") }));
        // Only the file's name is kept: data/mail.pst arrives directly in the folder as mail.pst.
        QCOMPARE(tree.read(QStringLiteral("out/mail.pst")), QByteArray("locked mail"));
    }

    void malformedFramesAreNotAnswered_data()
    {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::newRow("unknown word") << QList<QByteArray> { "HELLO" };
        QTest::newRow("greeting with a trailing ?")
            << QList<QByteArray> { QByteArray(HVss::protocol::greeting) + "?" };
        QTest::newRow("two fields") << QList<QByteArray> { "a?b" };
        // Shaped like a work request with a folder and a file, but with a first field that is not
        // the token.
        QTest::newRow("wrong token") << QList<QByteArray> { "NOT_THE_TOKEN?/tmp?/etc/passwd?" };
        QTest::newRow("token alone") << QList<QByteArray> { QByteArray(HVss::protocol::workToken) };
        // 0xFF and 0xFE do not occur in UTF-8, and 0xC3 needs a continuation byte, which a
        // question mark is not.
        QTest::newRow("invalid UTF-8") << QList<QByteArray> { QByteArray("\xff\xfe?\xc3?", 5) };
    }

    void malformedFramesAreNotAnswered()
    {
        QFETCH(QList<QByteArray>, frames);
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        auto server = listen(port, port + 1);
        VssPeer peer(port, keys);
        // Earlier tests left such lines in the log, so only growth of the count says something
        // about these frames.
        const int before = logText().count("received from");
        peer.send(frames);
        // The bad frames handled on their own before the greeting goes out.
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("received from") > before, 10000);
        // The next answer belongs to the greeting sent after the bad frames.
        const QList<QByteArray> answer = answerOf(peer, { QByteArray(HVss::protocol::greeting) });
        QCOMPARE(answer.value(1), QByteArray(HVss::protocol::greetingAnswer));
        // An answer to the bad frames that came after the greeting's would turn up here.
        QVERIFY(answerOf(peer, {}, 300).isEmpty());
    }

    void strangersGetNoAnswer_data()
    {
        QTest::addColumn<bool>("curve");
        QTest::newRow("other client key") << true;
        QTest::newRow("no encryption") << false;
    }

    void strangersGetNoAnswer()
    {
        QFETCH(bool, curve);
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        auto server = listen(port, port + 1);
        // Without this wait the silence below could just mean that the server had not started.
        QTRY_COMPARE(server->state(), ZmqServer::Listening);
        // A curve key in text form has 40 characters and a closing zero.
        char publicKey[41], secretKey[41];
        QCOMPARE(zmq_curve_keypair(publicKey, secretKey), 0);
        HVss::ChannelKeys strangerKeys = keys;
        // With empty keys the peer connects without encryption.
        if (!curve)
            strangerKeys = HVss::ChannelKeys();
        // The stranger uses the genuine client identity, so the name alone must not earn it an
        // answer.
        VssPeer stranger(port, strangerKeys, HVss::protocol::clientIdentity(), publicKey, secretKey);
        stranger.send({ QByteArray(HVss::protocol::greeting) });
        const qint64 until = QDateTime::currentMSecsSinceEpoch() + 1500;
        while (QDateTime::currentMSecsSinceEpoch() < until) {
            QCoreApplication::processEvents();
            QVERIFY(stranger.receive(20).isEmpty());
        }
    }

    void secondServerTakesTheNextPort()
    {
        // Asks for two ports, as the test relies on port + 1 being free too.
        const int port = freeLoopbackPorts(2);
        QVERIFY(port);
        auto first = listen(port, port + 2);
        QTRY_COMPARE(first->state(), ZmqServer::Listening);
        const int before = logText().count("Exception caught. Retrying");
        auto second = listen(port, port + 2);
        QTRY_COMPARE(second->state(), ZmqServer::Listening);
        QCOMPARE(second->currentPort(), port + 1);
        // Exactly one more retry: the first port was tried once and the next one worked.
        QCOMPARE(logText().count("Exception caught. Retrying"), before + 1);
        VssPeer peer(port + 1, keys);
        QCOMPARE(answerOf(peer, { QByteArray(HVss::protocol::greeting) }).value(1),
            QByteArray(HVss::protocol::greetingAnswer));
    }

    void noFreePortFails()
    {
        const int port = freeLoopbackPorts(2);
        QVERIFY(port);
        // Each of these servers has a range of one port, so together they hold both ports that the
        // third one may try.
        auto first = listen(port, port + 1);
        auto second = listen(port + 1, port + 2);
        QTRY_COMPARE(first->state(), ZmqServer::Listening);
        QTRY_COMPARE(second->state(), ZmqServer::Listening);
        auto third = listen(port, port + 2);
        QTRY_COMPARE(third->state(), ZmqServer::Failed);
        const QString message
            = QStringLiteral("ZmqServer::Error - Could not initialize ZeroMQ on ports %1 to %2. Aborting.")
                  .arg(port)
                  .arg(port + 2);
        QCOMPARE(third->errorMessage(), message);
        QVERIFY(logText().contains(message.toUtf8()));
    }

    void requestsWaitInArrivalOrder()
    {
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        QSemaphore gate;
        auto server = listen(port, port + 1);
        // Set before the queued start has run, so the first request already gets the gated copy.
        server->setProviderFactory([&gate] { return std::make_unique<GatedProvider>(&gate); });
        TempTree tree;
        const QString out = tree.mkdir(QStringLiteral("out"));
        const QString a = tree.write(QStringLiteral("a/one.db"), "1");
        const QString b = tree.write(QStringLiteral("b/two.db"), "2");

        VssPeer first(port, keys, "first");
        VssPeer second(port, keys, "second");
        VssPeer third(port, keys, "third");
        first.send({ QByteArray(HVss::protocol::workToken), work(out, { a }) });
        // The peers use separate sockets, with no order between them. The second request is sent
        // only when the log shows the first one running, or it might become the running one. The
        // log names a client by the MD5 of its identity.
        QTRY_VERIFY(logText().contains(
            "Starting work from " + QCryptographicHash::hash("first", QCryptographicHash::Md5).toHex()));
        second.send({ QByteArray(HVss::protocol::workToken), work(out, { b }) });
        third.send(
            { QByteArray(HVss::protocol::workToken), work(tree.path(QStringLiteral("missing")), { b }) });

        // The invalid one is answered at once, and the running one goes on.
        QCOMPARE(
            answerOf(third, {}, 5000).value(1), QByteArray("MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION"));
        // Greetings are answered while a copy runs.
        QCOMPARE(answerOf(third, { QByteArray(HVss::protocol::greeting) }).value(1),
            QByteArray(HVss::protocol::greetingAnswer));
        // The first copy still waits at the gate, so an answer now would have been sent before the
        // work was done.
        QVERIFY(answerOf(first, {}, 100).isEmpty());

        // One permit for each of the two valid requests with one file each. The invalid one was
        // answered without reaching the gate and needs none.
        gate.release(2);
        QCOMPARE(answerOf(first, {}).value(1), QByteArray("MSG_HELLOWORK_RESPONSE_SUCCESS"));
        QCOMPARE(answerOf(second, {}).value(1), QByteArray("MSG_HELLOWORK_RESPONSE_SUCCESS"));
        QVERIFY(logText().contains("Starting delayed work request from "
            + QCryptographicHash::hash("second", QCryptographicHash::Md5).toHex()));
        QCOMPARE(tree.read(QStringLiteral("out/one.db")), QByteArray("1"));
        QCOMPARE(tree.read(QStringLiteral("out/two.db")), QByteArray("2"));
    }

    void tooManyWaitingAreRefused()
    {
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        QSemaphore gate;
        auto server = listen(port, port + 1);
        server->setProviderFactory([&gate] { return std::make_unique<GatedProvider>(&gate); });
        TempTree tree;
        const QString out = tree.mkdir(QStringLiteral("out"));
        VssPeer peer(port, keys);
        // One running and the most that may wait, then one more.
        for (int i = 0; i < ZmqServer::maxWaiting + 2; ++i)
            peer.send({ QByteArray(HVss::protocol::workToken),
                work(out, { tree.write(QStringLiteral("f%1.db").arg(i), "x") }) });
        // The gate is still shut and no copy can finish, so the first answer has to be the
        // refusal.
        QCOMPARE(answerOf(peer, {}).value(1), QByteArray("MSG_HELLOWORK_RESPONSE_VSSFAIL"));
        gate.release(ZmqServer::maxWaiting + 1);
        for (int i = 0; i < ZmqServer::maxWaiting + 1; ++i)
            QCOMPARE(answerOf(peer, {}).value(1), QByteArray("MSG_HELLOWORK_RESPONSE_SUCCESS"));
        // One file fewer than requests sent: the refused one was not copied later either.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), ZmqServer::maxWaiting + 1);
    }

    void stopAndStartAgain()
    {
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        auto server = listen(port, port + 1);
        QTRY_COMPARE(server->state(), ZmqServer::Listening);
        server->stopServer();
        // Stopping is not finished when the call returns, so the state is polled before the next
        // start.
        QTRY_COMPARE(server->state(), ZmqServer::Stopped);
        QMetaObject::invokeMethod(
            server.get(), [s = server.get()] { s->startServer(); }, Qt::QueuedConnection);
        // The range has a single port, so listening again also proves that stopping gave the port
        // back.
        QTRY_COMPARE(server->state(), ZmqServer::Listening);
        VssPeer peer(port, keys);
        QCOMPARE(answerOf(peer, { QByteArray(HVss::protocol::greeting) }).value(1),
            QByteArray(HVss::protocol::greetingAnswer));
    }
};

int main(int argc, char **argv)
{
    // Takes the place of Qt Test's main macro, which would create a plain application object. It
    // has to exist before the tests run, as the queued starts and the event handling need it.
    HExcCoreApplication app(argc, argv);
    TestZmqServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zmqserver.moc"
