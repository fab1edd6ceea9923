/*
 * Drives HVss::Client against a fake service and checks where copies go, in what order waiting
 * requests are served and how a request ends after repeated failures. A test adds files with
 * addRequest(), lets the event loop run until requestCompleted was seen often enough, and reads
 * the outcome from the request that the signal carries. Most copies go below the test's own tree;
 * the test of leftovers works on the client's default roots instead. The function that reports
 * free space is shared by the process and is cleared after each test.
 */
#include "diskspace.h"
#include "fakevssservice.h"
#include "freeports.h"
#include "temptree.h"
#include "vss/client.h"
#include "vsstestclient.h"

#include <QSignalSpy>
#include <QTest>

using Completed = std::shared_ptr<HVss::CopyRequest>;

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so the callers
// compare with content that is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestVssClient : public QObject
{
    Q_OBJECT

    HVss::ChannelKeys keys;

    // The copies go below the tree, where a test can look for leftovers. Callers declare the tree
    // before the client, so the client is destroyed first and its folder exists as long as it
    // does.
    std::shared_ptr<HVss::Client> makeClient(const TempTree &tree, int port)
    {
        return testVssClient(tree.path(QStringLiteral("copies")), port);
    }

private slots:
    void initTestCase()
    {
        keys = HVss::ChannelKeys::load(true);
        QVERIFY(keys.isValid());
    }

    // Done here and not at the end of a test, because a failed check returns from the test early
    // and would leave the replaced function in force.
    void cleanup() { platform::setFreeBytesFunction({}); }

    void copiesOfAnEarlierRunAreCleared()
    {
        // This first client is a temporary and is gone at the end of the statement, before the
        // leftovers are made.
        const QString root = HVss::Client().copyRoots().last();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/req-old")));
        // mkpath() leaves the access rights to the umask, so the root is set to owner only by
        // hand.
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile left(root + QStringLiteral("/req-old/inbox.pst"));
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/keep")));
        // Constructing the client is the step under test: "req-old" goes together with the file in
        // it, while "keep", which lacks the "req-" prefix, stays.
        HVss::Client client;
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/req-old")));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/keep")));
    }

    void copiesOfOneNameDoNotMeet()
    {
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        FakeVssService service(port, keys);
        TempTree tree;
        auto client = makeClient(tree, port);
        QSignalSpy completed(client.get(), &HVss::Client::requestCompleted);
        const QString first = tree.write(QStringLiteral("a/inbox.pst"), "first");
        const QString second = tree.write(QStringLiteral("b/inbox.pst"), "second");
        int id = 0;
        QCOMPARE(client->addRequest(QFileInfo(first), &id).code(), Error::NoError);
        // A new client gives its first request the id 2.
        QCOMPARE(id, 2);
        QCOMPARE(client->addRequest(QFileInfo(second)).code(), Error::NoError);
        // The same path is refused while its earlier request is still unfinished.
        QCOMPARE(client->addRequest(QFileInfo(second)).code(), Error::AlreadyExists);
        // A name with a question mark is turned down at once. Neither refused call leads to a
        // signal, so two completions are expected below.
        QCOMPARE(client->addRequest(QFileInfo(tree.write(QStringLiteral("a/x?y.pst"), "?"))).code(),
            Error::InvalidRequest);
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 20000);

        QHash<QString, QString> targets;
        // qAsConst keeps the loop from detaching the spy's list, which would copy it.
        for (const QList<QVariant> &signal : qAsConst(completed)) {
            const auto req = signal.at(0).value<Completed>();
            QCOMPARE(req->error.code(), Error::NoError);
            targets.insert(req->path, req->target);
        }
        // value() gives an empty string for an unknown path, so if both entries were missing they
        // would be equal and fail here as well.
        QVERIFY(targets.value(first) != targets.value(second));
        QCOMPARE(readFile(targets.value(first)), QByteArray("first"));
        QCOMPARE(readFile(targets.value(second)), QByteArray("second"));
        QVERIFY(targets.value(first).startsWith(tree.path(QStringLiteral("copies/req-"))));
        // Finished requests can be asked for again.
        QCOMPARE(client->addRequest(QFileInfo(second)).code(), Error::NoError);
    }

    void newestWaitingRequestGoesFirst()
    {
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        FakeVssService service(port, keys);
        // Keeps a.db in work for 300 ms, which leaves time to queue the other three behind it.
        service.workDelayMs = 300;
        TempTree tree;
        auto client = makeClient(tree, port);
        QSignalSpy completed(client.get(), &HVss::Client::requestCompleted);
        QStringList paths;
        for (const char *name : { "a.db", "b.db", "c.db", "d.db" })
            paths.append(tree.write(QString::fromLatin1(name), name));
        QCOMPARE(client->addRequest(QFileInfo(paths.at(0))).code(), Error::NoError);
        // Waits until the service has a.db. If the others were added before that, one of them
        // could be taken first and the expected order would not hold.
        QTRY_COMPARE_WITH_TIMEOUT(service.workFiles.size(), 1, 10000);
        for (int i = 1; i < 4; ++i)
            QCOMPARE(client->addRequest(QFileInfo(paths.at(i))).code(), Error::NoError);
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 4, 20000);
        // The waiting requests are served last in, first out: a.db was already running, then come
        // d, c and b.
        QCOMPARE(service.workFiles, (QStringList { paths.at(0), paths.at(3), paths.at(2), paths.at(1) }));
    }

    void givenUpAfterFourFailures_data()
    {
        // freeBeyondSize is added to the file's size plus the spare space: 1 byte more lets the
        // attempt go ahead, 0 does not. In the second row workRequests is 0, because the space is
        // checked before the service is asked for work.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("freeBeyondSize");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("workRequests");
        QTest::newRow("copy fails") << QByteArray("MSG_HELLOWORK_RESPONSE_FAIL") << qint64(1)
                                    << "Vss copy error" << 4;
        // Free space must be more than the file and the spare space.
        QTest::newRow("exactly the space needed")
            << QByteArray("MSG_HELLOWORK_RESPONSE_SUCCESS") << qint64(0) << "Out of space" << 0;
    }

    void givenUpAfterFourFailures()
    {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, freeBeyondSize);
        QFETCH(QString, error);
        QFETCH(int, workRequests);
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        FakeVssService service(port, keys);
        service.workReply = { reply };
        TempTree tree;
        const QString file = tree.write(QStringLiteral("x.ldf"), QByteArray(1000, 'x'));
        // Reports the same free space for each path. The 1000 is the size of x.ldf above and has
        // to change with it.
        platform::setFreeBytesFunction(
            [freeBeyondSize](const QString &) { return 1000 + HVss::Client::spareSpace + freeBeyondSize; });
        auto client = makeClient(tree, port);
        // With 100 ms between attempts, four attempts take at least 3 * 100 = 300 ms, which is
        // what the check of the elapsed time relies on.
        client->setRetryDelay(100);
        QSignalSpy completed(client.get(), &HVss::Client::requestCompleted);
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(client->addRequest(QFileInfo(file)).code(), Error::NoError);
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 20000);
        QVERIFY(elapsed.elapsed() >= 300); // three waits between four attempts
        const auto req = completed.first().at(0).value<Completed>();
        QCOMPARE(req->error, Error(Error::UnkownError, error));
        // An attempt that ends for lack of space counts too: the second row reaches 4 without
        // sending any work.
        QCOMPARE(req->attempts, 4);
        QCOMPARE(service.workFiles.size(), workRequests);
        // Failed attempts leave no folders behind.
        QCOMPARE(QDir(tree.path(QStringLiteral("copies"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList());
    }
};

QTEST_GUILESS_MAIN(TestVssClient)
#include "tst_vssclient.moc"
