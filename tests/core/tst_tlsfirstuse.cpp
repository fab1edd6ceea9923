// A process whose start-up never loaded a bundle: the first access manager
// loads the program's own, so its first request is checked against it and
// not aborted for want of a trusted list. A process of its own, since a
// bundle loads once per process.
#include "fakecertificates.h"
#include "fakeservice.h"
#include "hnetworkaccessmanager.h"
#include "tlsconfig.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>

class TestTlsFirstUse : public QObject
{
    Q_OBJECT

private slots:
    void firstManagerLoadsTheProgramBundle();
};

void TestTlsFirstUse::firstManagerLoadsTheProgramBundle()
{
    // The local service's CA comes in only through the variable meant for it.
    qputenv(TLSConfig::ExtraCaVariable, FakeCertificates::caCertificatePath().toLocal8Bit());
    FakeService service;
    QVERIFY(service.start());
    service.route("GET", "/hfs/anna", FakeReply::ok("hello"));

    HNetworkAccessManager access;
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    QVERIFY(trusted.size() > 100); // the distribution's list and the test CA
    QVERIFY(trusted.contains(QSslCertificate::fromPath(FakeCertificates::caCertificatePath()).value(0)));

    std::unique_ptr<QNetworkReply> reply(
        access.get(QNetworkRequest(service.baseUrl().resolved(QUrl("/hfs/anna")))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("hello"));
    QVERIFY(!reply->property(HNetworkAccessManager::ChainRejectedProperty).isValid());
}

QTEST_GUILESS_MAIN(TestTlsFirstUse)
#include "tst_tlsfirstuse.moc"
