#include "uploadtestsupport.h"

#include "temptree.h"

#include <QScopeGuard>

#include <algorithm>

using namespace hupl;
using namespace uploadtest;

// A front end without a running uploader answers at once instead of never.
class TestUploadStub : public QObject
{
    Q_OBJECT

    TempTree m_tree;
    root_ptr m_root = root::create(m_tree.root(), QStringLiteral("/hfs/pc/docs"));

    uploadstub::listed_file listed(const QString &local, int row)
    {
        uploadstub::listed_file file;
        file.local = local;
        file.path = m_root->map(local).first;
        file.bytes = 1;
        file.created = 1;
        file.modified = 1;
        file.tag = 7;
        file.row = row;
        file.parentRow = row / 10;
        return file;
    }

    Error startAndWait(const uploadstub_ptr &stub)
    {
        Collector reports(stub);
        const upload_id_t id = stub->start(uploaddata::from_file(m_root, m_tree.write("a.txt", "a")));
        if (reports.has(id)) // answered inside start: too early for the caller
            return Error(Error::InvalidState, QStringLiteral("answered synchronously"));
        if (!QTest::qWaitFor([&] { return reports.has(id); }, 10000))
            return Error(Error::Timeout, QStringLiteral("no answer"));
        return reports.of(id).error;
    }

private slots:
    void usedOutsideTheUploadersLife()
    {
        const uploadstub_ptr early = uploadstub::create();
        const Error e = startAndWait(early);
        QVERIFY2(e.code() == Error::NotSetup, qPrintable(e.message()));

        QCOMPARE(
            startUploader(QStringLiteral("https://127.0.0.1:1/files/v1/allocate")).code(), Error::NoError);
        const uploadstub_ptr during = uploadstub::create();
        uploadstub::shutdown();
        QCOMPARE(startAndWait(during).code(), Error::NotSetup);
        QCOMPARE(startAndWait(uploadstub::create()).code(), Error::NotSetup);
        QCOMPARE(during->pending_count(), 0);
    }

    // Reports that come in any order reach the front end once each, and only
    // for its own requests; what it still waits for is counted right throughout.
    void reportsEachOwnRequestOnce()
    {
        QCOMPARE(
            startUploader(QStringLiteral("https://127.0.0.1:1/files/v1/allocate")).code(), Error::NoError);
        const auto stop = qScopeGuard([] { uploadstub::shutdown(); });
        const uploadstub_ptr stub = uploadstub::create();
        const uploadstub_ptr other = uploadstub::create();
        QHash<upload_id_t, int> reported;
        connect(stub.get(), &uploadstub::finished, this,
            [&](const uploadrequest_ptr &req, const Error &) { ++reported[req->id]; });
        // Missing files are answered as the uploader takes them, in order; the
        // others after their checksum (their times are not the record's) or
        // when they are aborted below, in a shuffled order.
        const int count = 400;
        std::vector<upload_id_t> waiting;
        QSet<upload_id_t> ids;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            const QString path = i % 4 == 0 ? m_tree.write(name, "x") : m_tree.root() + "/" + name;
            // Every third as a listed file, whose request the uploader makes.
            if (i % 3 == 1)
                ids << stub->start_listed(listed(path, i));
            else
                ids << stub->start(uploaddata::from_listing(m_root, path, 1, 1, 1));
            if (i % 4 == 0)
                waiting.push_back(*std::max_element(ids.cbegin(), ids.cend()));
            if (i % 50 == 0)
                other->start(uploaddata::from_listing(m_root, m_tree.root() + "/other", 1, 1, 1));
        }
        QCOMPARE(stub->pending_count(), count);
        std::vector<upload_id_t> shuffled;
        for (size_t i = 0; i < waiting.size(); ++i)
            shuffled.push_back(waiting[(i * 37) % waiting.size()]);
        for (size_t i = 0; i < shuffled.size(); i += 10)
            stub->abort_ids(std::vector<upload_id_t>(
                shuffled.begin() + i, shuffled.begin() + std::min(i + 10, shuffled.size())));
        QTRY_COMPARE_WITH_TIMEOUT(stub->pending_count(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), count, 10000);
        QCOMPARE(QSet<upload_id_t>(reported.keyBegin(), reported.keyEnd()), ids);
        for (auto it = reported.cbegin(); it != reported.cend(); ++it)
            QCOMPARE(it.value(), 1);
    }

    // Requests started both ways reach the uploader in the order they were
    // started (missing files are answered as it takes them), and a listed
    // file's request carries all the caller gave; one the uploader cannot
    // take is refused as start refuses it.
    void listedFilesKeepTheirOrderAndRecord()
    {
        QCOMPARE(
            startUploader(QStringLiteral("https://127.0.0.1:1/files/v1/allocate")).code(), Error::NoError);
        const auto stop = qScopeGuard([] { uploadstub::shutdown(); });
        const uploadstub_ptr stub = uploadstub::create();
        Collector reports(stub);
        std::vector<upload_id_t> started;
        for (int i = 0; i < 60; ++i) {
            const QString path = m_tree.root() + QStringLiteral("/gone%1").arg(i);
            // Runs of each kind, of changing lengths.
            if ((i / 3) % 2 == (i / 7) % 2)
                started.push_back(stub->start_listed(listed(path, i)));
            else
                started.push_back(stub->start(uploaddata::from_listing(m_root, path, 1, 1, 1)));
        }
        uploadstub::listed_file noRemote = listed(m_tree.root() + QStringLiteral("/x"), 1);
        noRemote.path.clear();
        const upload_id_t refused = stub->start_listed(noRemote);
        QTRY_COMPARE_WITH_TIMEOUT(reports.reports.size(), int(started.size()) + 1, 10000);
        std::vector<upload_id_t> answered;
        for (const Report &r : qAsConst(reports.reports)) {
            if (r.request->id != refused)
                answered.push_back(r.request->id);
        }
        QCOMPARE(answered, started);
        QCOMPARE(reports.of(refused).error.code(), Error::InvalidRequest);

        const Report one = reports.of(started[1]);
        QCOMPARE(one.error.code(), Error::DoesNotExist);
        const uploaddata &data = *one.request->data;
        QCOMPARE(data.local, m_tree.root() + QStringLiteral("/gone1"));
        QCOMPARE(data.path, QStringLiteral("/hfs/pc/docs/gone1"));
        QCOMPARE(data.tag, tag_t(7));
        QCOMPARE(data.bytes, qint64(1));
        QCOMPARE(data.modified, qint64(1));
        QCOMPARE(data.metadata.value(QStringLiteral("id")), QVariant(1));
        QCOMPARE(data.metadata.value(QStringLiteral("parent")), QVariant(0));
        QCOMPARE(stub->pending_count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestUploadStub)
#include "tst_uploadstub.moc"
