/*
 * Runs the wrapper against a local fake copy service and checks what its completion callback is
 * given. The callback appends to a list, so a test can tell an answer given inside the request
 * call from one that arrives later through the event loop. Service, folder, client and wrapper are
 * built anew for each test, and the client uses the same port and keys as the service.
 */
#include "fakevssservice.h"
#include "freeports.h"
#include "temptree.h"
#include "vss/client.h"
#include "vss/vss_err_wrapper.h"
#include "vsstestclient.h"

#include <QTest>

namespace {

struct Done
{
    int id;
    QString copy;
    Error error;
};

} // namespace

class TestVssErrWrapper : public QObject
{
    Q_OBJECT

    HVss::ChannelKeys keys;
    QList<Done> done;
    std::unique_ptr<FakeVssService> service;
    std::shared_ptr<HVss::Client> client;
    std::unique_ptr<vss_err_wrapper> wrapper;
    TempTree *tree = nullptr;

private slots:
    void initTestCase()
    {
        keys = HVss::ChannelKeys::load(true);
        QVERIFY(keys.isValid());
    }

    void init()
    {
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        service = std::make_unique<FakeVssService>(port, keys);
        tree = new TempTree;
        client = testVssClient(tree->path(QStringLiteral("copies")), port);
        done.clear();
        // The callback writes into this object's list, so the list is emptied before the wrapper
        // exists.
        wrapper = std::make_unique<vss_err_wrapper>(
            [this](int id, const QString &copy, const Error &error) {
                done.append({ id, copy, error });
            },
            client);
    }

    void cleanup()
    {
        // Taken down against the order of building: the wrapper was handed the client, the client
        // talks to the service, and the copies folder lies inside the tree.
        wrapper.reset();
        client.reset();
        service.reset();
        delete tree;
    }

    void copiesComeBackToEveryWaitingUpload()
    {
        // The delay keeps the first copy unfinished while the second request comes in, so the list
        // must still be empty after both.
        service->workDelayMs = 200;
        const QString file = tree->write(QStringLiteral("mail/inbox.pst"), "mail");
        wrapper->request(file, 7);
        // A second upload of the same file waits for the same copy.
        wrapper->request(file, 8);
        QVERIFY(done.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 20000);
        // The two answers may come in either order: 7 + 8 and 8 + 7 both give 15.
        QCOMPARE(done.at(0).id + done.at(1).id, 15);
        for (const Done &each : qAsConst(done)) {
            QCOMPARE(each.error.code(), Error::NoError);
            QFile copy(each.copy);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), QByteArray("mail"));
        }
        // Two requests, yet the service was asked for one copy.
        QCOMPARE(service->workFiles.size(), 1);
    }

    void refusalComesBackAtOnce()
    {
        const QString file = tree->write(QStringLiteral("x.db"), "x");
        // Asked for by someone else: this wrapper has no copy to wait for.
        QCOMPARE(client->addRequest(QFileInfo(file)).code(), Error::NoError);
        wrapper->request(file, 9);
        // No waiting here: the refusal is handed to the callback before request() returns.
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().id, 9);
        QVERIFY(done.first().copy.isEmpty());
        QCOMPARE(done.first().error.code(), Error::AlreadyExists);
    }

    void failedCopyComesBackWithItsError()
    {
        service->workReply = { "MSG_HELLOWORK_RESPONSE_VSSFAIL" };
        const QString file = tree->write(QStringLiteral("x.mdf"), "x");
        wrapper->request(file, 3);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
        QCOMPARE(done.first().id, 3);
        QCOMPARE(done.first().error, Error(Error::UnkownError, QStringLiteral("Vss copy error")));
        // The single request shows up four times at the service before its failure is reported.
        QCOMPARE(service->workFiles.size(), 4);
    }

    void unknownCopyIsIgnored()
    {
        // This request was never made through the wrapper, so there is no upload id to answer.
        auto req = std::make_shared<HVss::CopyRequest>();
        req->path = tree->path(QStringLiteral("never.db"));
        wrapper->finished_request(req);
        QVERIFY(done.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestVssErrWrapper)
#include "tst_vss_err_wrapper.moc"
