/*
 * Takes uploads that failed with an error through the handler and checks which ones it claims and
 * how they come back. A claimed upload is held until its copy is ready, has failed, or the upload
 * is dropped; take_due() then hands it back once. On success the upload's source points at the
 * copy, whose folder lives as long as the upload does. The copies are made by a local fake service
 * that is new for each test.
 */
#include "fakevssservice.h"
#include "freeports.h"
#include "records/root.h"
#include "records/uploadrecord.h"
#include "temptree.h"
#include "vss/client.h"
#include "vss/vss_err_wrapper.h"
#include "vss/vss_error_handler.h"
#include "vsstestclient.h"

#include <QTest>

using namespace hupl;

class TestVssErrorHandler : public QObject
{
    Q_OBJECT

    HVss::ChannelKeys keys;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<FakeVssService> service;
    std::shared_ptr<vss_error_handler> handler;

    // The file's content is its own name, so a test can tell from the bytes whose copy it got. The
    // tag defaults to 5; tests that drop by tag rely on it.
    uploadrequest_ptr upload(const QString &name, tag_t tag = 5)
    {
        const root_ptr root = root::create(tree->root(), QStringLiteral("/hfs/pc/docs"));
        return std::make_shared<uploadrequest>(
            uploaddata::from_file(root, tree->write(name, name.toUtf8()))->set_tag(tag));
    }

    // Everything handed back within the time.
    QList<handled_error_ptr> released(int count)
    {
        // take_due() gives an upload back once, so the results of repeated calls are added up.
        // After 20 seconds the list is returned as it is, perhaps too short, which is why callers
        // compare its size first.
        QList<handled_error_ptr> all;
        (void)QTest::qWaitFor(
            [&] {
                all += handler->take_due();
                return all.size() >= count;
            },
            20000);
        return all;
    }

private slots:
    void initTestCase()
    {
        keys = HVss::ChannelKeys::load(true);
        QVERIFY(keys.isValid());
    }

    void init()
    {
        tree = std::make_unique<TempTree>();
        const int port = freeLoopbackPorts(1);
        QVERIFY(port);
        service = std::make_unique<FakeVssService>(port, keys);
        // Client and wrapper are reachable through the handler alone once this function ends, so
        // resetting the handler lets go of the test's hold on them.
        auto client = testVssClient(tree->path(QStringLiteral("copies")), port);
        handler = std::make_shared<vss_error_handler>(
            std::make_shared<vss_err_wrapper>(vss_err_wrapper::completion(), client));
    }

    void cleanup()
    {
        // The handler goes before the service it depends on, and the tree last, because the copies
        // are written below it.
        handler.reset();
        service.reset();
        tree.reset();
    }

    void claims_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("claimed");
        QTest::newRow("locked mail store") << "inbox.pst" << int(Error::NotOpen) << true;
        QTest::newRow("two dots, the last decides") << "backup.2024.mdf" << int(Error::NotOpen) << true;
        QTest::newRow("listed extension not last") << "notes.db.txt" << int(Error::NotOpen) << false;
        QTest::newRow("dot only in a folder name") << "cache.db/entries" << int(Error::NotOpen) << false;
        QTest::newRow("no dot at all") << "db" << int(Error::NotOpen) << false;
        QTest::newRow("other error") << "inbox.pst" << int(Error::Timeout) << false;
        // The extension is compared with its case: inbox.pst is claimed, INBOX.PST is not.
        QTest::newRow("upper case") << "INBOX.PST" << int(Error::NotOpen) << false;
    }

    void claims()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        QFETCH(bool, claimed);
        const uploadrequest_ptr request = upload(name);
        const QPair<bool, Action> answer = handler->handle(request, Error(Error::ErrorType(code), QString()));
        QCOMPARE(answer.first, claimed);
        if (claimed)
            QCOMPARE(answer.second, Waiting);
        // Dropping tells whether the handler held the upload. A claimed one gives true and then
        // comes out of take_due() as one entry; an unclaimed one gives false and leaves nothing
        // due.
        QCOMPARE(handler->drop(request->id), claimed);
        QCOMPARE(handler->take_due().size(), claimed ? 1 : 0);
    }

    void copyBecomesTheSource()
    {
        uploadrequest_ptr request = upload(QStringLiteral("mail/inbox.pst"));
        QVERIFY(handler->handle(request, Error(Error::NotOpen, QString())).first);
        QList<handled_error_ptr> back = released(1);
        QCOMPARE(back.size(), 1);
        QVERIFY(back.first()->ok);
        QCOMPARE(back.first()->request, request);
        QVERIFY(request->source.startsWith(tree->path(QStringLiteral("copies/"))));
        QFile copy(request->source);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("mail/inbox.pst"));
        QVERIFY(handler->take_due().isEmpty());
        // The copy lasts as long as the upload reading it.
        const QString folder = QFileInfo(request->source).path();
        // The returned entry shares ownership of the upload. Once the list is cleared, the local
        // pointer still keeps the upload and its copy; resetting that pointer removes the whole
        // folder, with no event loop run in between.
        back.clear();
        QVERIFY(QFileInfo::exists(request->source));
        request.reset();
        QVERIFY(!QFileInfo::exists(folder));
    }

    void failedCopyComesBackFailed()
    {
        service->workReply = { "MSG_HELLOWORK_RESPONSE_VSSFAIL" };
        const uploadrequest_ptr request = upload(QStringLiteral("x.ldf"));
        QVERIFY(handler->handle(request, Error(Error::NotOpen, QString())).first);
        const QList<handled_error_ptr> back = released(1);
        QCOMPARE(back.size(), 1);
        QVERIFY(!back.first()->ok);
        QCOMPARE(back.first()->error, Error(Error::UnkownError, QStringLiteral("Vss copy error")));
        // A failed copy must leave the source untouched, so the upload never points at a file that
        // was not made.
        QVERIFY(request->source.isEmpty());
    }

    void droppedUploadsIgnoreTheirCopy()
    {
        // Long enough for all three copies to be unfinished while two of their uploads are
        // dropped.
        service->workDelayMs = 300;
        const uploadrequest_ptr a = upload(QStringLiteral("a.db"), 5);
        const uploadrequest_ptr b = upload(QStringLiteral("b.db"), 5);
        const uploadrequest_ptr c = upload(QStringLiteral("c.db"), 6);
        for (const uploadrequest_ptr &request : { a, b, c })
            QVERIFY(handler->handle(request, Error(Error::NotOpen, QString())).first);
        // Nobody carries tag 7 and no upload has the id 12345, so neither call changes anything.
        // Tag 5 matches a and b, giving 2, and leaves c with its tag 6.
        QCOMPARE(handler->drop_tag(7), 0);
        QCOMPARE(handler->drop(12345), false);
        QCOMPARE(handler->drop_tag(5), 2);
        // Dropped uploads are due at once as cancelled; they do not wait for the service.
        const QList<handled_error_ptr> cancelled = handler->take_due();
        QCOMPARE(cancelled.size(), 2);
        for (const handled_error_ptr &each : cancelled) {
            QVERIFY(!each->ok);
            QCOMPARE(each->error, Error(Error::Cancelled, QString()));
        }
        QVERIFY(handler->take_due().isEmpty());
        // Only the upload still held comes back with its copy.
        const QList<handled_error_ptr> back = released(1);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first()->request, c);
        // The service still works on all three files, dropped or not. The further 700 ms, more
        // than twice its delay, give late copies of a and b time to arrive and show that they
        // bring nothing back.
        QTRY_COMPARE_WITH_TIMEOUT(service->workFiles.size(), 3, 20000);
        QTest::qWait(700);
        QVERIFY(handler->take_due().isEmpty());
        QVERIFY(a->source.isEmpty() && b->source.isEmpty());
        // The copies nobody reads are gone; the one of c stays while c lives.
        QCOMPARE(QDir(tree->path(QStringLiteral("copies"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList { QFileInfo(QFileInfo(c->source).path()).fileName() });
    }
};

QTEST_GUILESS_MAIN(TestVssErrorHandler)
#include "tst_vss_error_handler.moc"
