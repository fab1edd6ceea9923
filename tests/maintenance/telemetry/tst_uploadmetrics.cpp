// A real upload through the fake service ends as one upload report at the
// metrics endpoint, sent with the user's token: the uploader hands every
// finished transfer to the running metrics reporter.
#include "../../upload/uploadtestsupport.h"
#include "telemetry/metricsreporter.h"
#include "telemetryfixture.h"
#include "temptree.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace hupl;
using namespace uploadtest;

// Sends one file through the real uploader to the fake service and follows the resulting report to
// the metrics endpoint. The uploader and the metrics reporter are both started once in
// initTestCase(), and the test never calls the reporter itself: the report has to come from the
// finished transfer. With a single upload in the program, the batch count can be compared with
// plain 1.
class TestUploadMetrics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void finishedUploadIsReported();

private:
    TelemetryFixture m_fx;
    std::shared_ptr<FakeUploadHandler> m_uploads;
};

void TestUploadMetrics::initTestCase()
{
    // The service has to run first, since the uploader's and the reporter's addresses are both
    // taken from it.
    QVERIFY(m_fx.start());
    m_uploads = serveUploads(m_fx.service);
    QCOMPARE(startUploader(allocateUrl(m_fx.service)).code(), Error::NoError);
    uplr::networkthread::Config config;
    config.periodMs = 200;
    config.apiKey = QString::fromLatin1(TelemetryFixture::metricsKey());
    config.token = m_fx.tokens();
    uplr::networkthread::start(m_fx.baseUrl(), QByteArray("Desktop_Harvo"), config);
}

void TestUploadMetrics::cleanupTestCase()
{
    // The uploader goes first: it hands its finished transfers to the reporter, which therefore
    // stays up until no more can come.
    uploadstub::shutdown();
    uplr::networkthread::shutdown();
}

void TestUploadMetrics::finishedUploadIsReported()
{
    TempTree tree;
    const root_ptr root = root::create(tree.root(), QStringLiteral("/hfs/Anna's PC/Docs"));
    const QByteArray data = content(200 * 1024);
    const uploadstub_ptr stub = uploadstub::create();
    // Attached before start(), so that the outcome of even a quick upload is not missed.
    Collector reports(stub);
    const upload_id_t id
        = stub->start(uploaddata::from_file(root, tree.write("notes.bin", data))->set_tag(7));
    QTRY_VERIFY_WITH_TIMEOUT(reports.has(id), 20000);
    QCOMPARE(reports.of(id).error.code(), Error::NoError);

    // A second wait is needed: the upload's own result comes first, and its report leaves with the
    // next batch, up to a period later.
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.endpoints->batches().size(), 1, 20000);
    QCOMPARE(m_fx.endpoints->refusals(), QStringList());
    const QJsonArray batch = m_fx.endpoints->batches().first();
    QCOMPARE(batch.size(), 1);
    const QJsonObject report = batch.at(0).toObject();
    // The number given to set_tag() arrives as text in a list, 7 as ["7"].
    QCOMPARE(report.value(QStringLiteral("tags")).toArray(), QJsonArray({ QStringLiteral("7") }));
    QVERIFY(!report.contains(QStringLiteral("error")));
    // The record names the data request as the service saw it, without its query.
    QStringList ids;
    // Gathers the X-ID of every request the service saw, those without one as empty strings; the
    // report's xid must be among them.
    for (const FakeRequest &request : m_fx.service.requests())
        ids << QString::fromLatin1(request.header("X-ID"));
    QVERIFY2(ids.contains(report.value(QStringLiteral("xid")).toString()), qPrintable(ids.join(',')));
    QVERIFY(report.value(QStringLiteral("uri")).toString().startsWith(m_fx.baseUrl()));
    QVERIFY(!report.value(QStringLiteral("uri")).toString().contains(QLatin1Char('?')));
    const QJsonObject metrics = report.value(QStringLiteral("metrics")).toObject();
    // 200 * 1024 = 204800 bytes, all sent in this run, so total and transferred agree and the
    // resume position is 0.
    QCOMPARE(metrics.value(QStringLiteral("total_bytes")).toDouble(), double(data.size()));
    QCOMPARE(metrics.value(QStringLiteral("transferred_bytes")).toDouble(), double(data.size()));
    QCOMPARE(metrics.value(QStringLiteral("resume_pos")).toDouble(), 0.0);
    // Over the loopback a step can take less than a millisecond, so 0 is a valid time.
    QVERIFY(metrics.value(QStringLiteral("total_time")).toDouble() >= 0);
    QVERIFY(metrics.value(QStringLiteral("tls_setup")).toDouble() >= 0);
}

QTEST_GUILESS_MAIN(TestUploadMetrics)
#include "tst_uploadmetrics.moc"
