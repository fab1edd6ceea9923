#include "uploadtestsupport.h"

#include "temptree.h"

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
};

QTEST_GUILESS_MAIN(TestUploadStub)
#include "tst_uploadstub.moc"
