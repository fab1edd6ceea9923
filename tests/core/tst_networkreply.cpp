/*
 * Uploads data through HNetworkAccessManager to a FakeService and checks what the returned
 * HNetworkReply reports. A test gives the service a route, lets the manager start the POST, and
 * turns the event loop until a spy or the service's request count shows the state it waits for.
 * One pair of tests covers completed and refused uploads; the other stalls the request, to try
 * both orders of destroying the wrapper and the manager. The CA loaded by initTestCase applies to
 * the whole run.
 */
#include "fakecertificates.h"
#include "fakeservice.h"
#include "hnetworkaccessmanager.h"
#include "hnetworkreply.h"
#include "tlsconfig.h"

#include <QBuffer>
#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>

using Identity = FakeCertificates::Identity;
// QTest keeps data columns in a QVariant, so the identity column and its QFETCH need this
// declaration.
Q_DECLARE_METATYPE(FakeCertificates::Identity)

class TestNetworkReply : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uploadRelaysProgressAndResult_data();
    void uploadRelaysProgressAndResult();
    void tlsFailureEndsTheUpload_data();
    void tlsFailureEndsTheUpload();
    void wrapperReleasesItsReply();
    void wrapperOutlivesItsManager();
};

void TestNetworkReply::initTestCase()
{
    // If a check here fails, QTest runs none of the other tests.
    QFile ca(FakeCertificates::caCertificatePath());
    QVERIFY(ca.open(QIODevice::ReadOnly));
    TLSConfig config(ca.readAll());
    QVERIFY(config.load());
}

void TestNetworkReply::uploadRelaysProgressAndResult_data()
{
    QTest::addColumn<bool>("fromDevice");
    QTest::newRow("bytes") << false;
    QTest::newRow("device") << true;
}

void TestNetworkReply::uploadRelaysProgressAndResult()
{
    QFETCH(bool, fromDevice);
    FakeService service;
    QVERIFY(service.start());
    service.route(
        "POST", "/files/v1/data", FakeReply::json(R"({"state":"done"})", 201).header("X-RESP", "7"));

    const QByteArray payload(256 * 1024, 'u');
    // The buffer is declared before the manager and the reply, so it is destroyed after them; an
    // upload from a device reads from it while the request runs.
    QBuffer device;
    device.setData(payload);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QNetworkRequest request(service.baseUrl().resolved(QUrl("/files/v1/data")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");

    HNetworkAccessManager manager;
    std::unique_ptr<HNetworkReply> reply(
        fromDevice ? manager.post_device_reply(request, &device) : manager.post_reply(request, payload));
    QSignalSpy progress(reply.get(), &HNetworkReply::uploadProgress);
    QSignalSpy finished(reply.get(), &HNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);

    // The number of progress steps is not fixed, so only the largest sent count is compared: 256 *
    // 1024 = 262144 bytes.
    qlonglong sent = 0;
    for (const QList<QVariant> &step : qAsConst(progress))
        sent = qMax(sent, step.at(0).toLongLong());
    QCOMPARE(sent, qlonglong(payload.size()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->httpStatus(), 201);
    QCOMPARE(reply->rawHeader("X-RESP"), QByteArray("7"));
    QCOMPARE(reply->readAll(), QByteArray(R"({"state":"done"})"));
    QCOMPARE(reply->url(), request.url());
    QVERIFY(!reply->tls_errors_seen());
    QCOMPARE(service.lastRequest().body, payload);
}

void TestNetworkReply::tlsFailureEndsTheUpload_data()
{
    QTest::addColumn<Identity>("identity");
    QTest::addColumn<bool>("requestTrustsForeignCa");
    QTest::newRow("wrong host") << Identity::WrongHost << false;
    QTest::newRow("unknown CA") << Identity::UnknownCa << false;
    // Here the request itself trusts the foreign CA, so the refusal has to come from the program's
    // own check and not from an unknown issuer.
    QTest::newRow("rejected by the program's own check") << Identity::UnknownCaWithRoot << true;
}

void TestNetworkReply::tlsFailureEndsTheUpload()
{
    QFETCH(Identity, identity);
    QFETCH(bool, requestTrustsForeignCa);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Https, identity));
    service.route("POST", "/files/v1/data", FakeReply::withStatus(200));

    QNetworkRequest request(service.baseUrl().resolved(QUrl("/files/v1/data")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    if (requestTrustsForeignCa) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // The foreign CA is added to the default ones, and only for this request; the default
        // configuration stays as it was.
        config.setCaCertificates(config.caCertificates() << FakeCertificates::rogueCaCertificate());
        request.setSslConfiguration(config);
    }
    HNetworkAccessManager manager;
    std::unique_ptr<HNetworkReply> reply(manager.post_reply(request, QByteArray(1024, 'u')));
    QSignalSpy finished(reply.get(), &HNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);

    QVERIFY(reply->tls_errors_seen());
    QVERIFY(reply->error() != QNetworkReply::NoError);
    // Status 0 means no HTTP response was read, and the zero request count shows that the POST
    // never got through to the service.
    QCOMPARE(reply->httpStatus(), 0);
    QCOMPARE(service.requestCount(), 0);
}

void TestNetworkReply::wrapperReleasesItsReply()
{
    FakeService service;
    QVERIFY(service.start());
    service.route("POST", "/stall", FakeReply::stalled());

    HNetworkAccessManager manager;
    QNetworkRequest request(service.baseUrl().resolved(QUrl("/stall")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    auto *reply = manager.post_reply(request, "body");
    // QPointer turns null when the inner reply is destroyed, so it can be watched after the
    // wrapper is gone.
    QPointer<QNetworkReply> inner = reply->reply();
    // Waiting for the request makes sure the delete hits a transfer in progress. The check after
    // it polls, which also allows for a deferred deletion.
    QTRY_COMPARE(service.requestCount(), 1);
    delete reply;
    QTRY_VERIFY(inner.isNull());
    QCOMPARE(manager.tracked_count(), 0);
}

void TestNetworkReply::wrapperOutlivesItsManager()
{
    FakeService service;
    QVERIFY(service.start());
    service.route("POST", "/stall", FakeReply::stalled());

    auto manager = std::make_unique<HNetworkAccessManager>();
    QNetworkRequest request(service.baseUrl().resolved(QUrl("/stall")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    std::unique_ptr<HNetworkReply> reply(manager->post_reply(request, "body"));
    QTRY_COMPARE(service.requestCount(), 1);
    // The manager goes while the request is still stalled. The wrapper must then report no inner
    // reply, not running and status 0, and must bear both abort and its own destruction.
    manager.reset();

    QVERIFY(!reply->reply());
    QVERIFY(!reply->isRunning());
    QCOMPARE(reply->httpStatus(), 0);
    reply->abort();
    reply.reset();
}

QTEST_GUILESS_MAIN(TestNetworkReply)
#include "tst_networkreply.moc"
