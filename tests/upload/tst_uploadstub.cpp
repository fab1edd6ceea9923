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
};

QTEST_GUILESS_MAIN(TestUploadStub)
#include "tst_uploadstub.moc"
