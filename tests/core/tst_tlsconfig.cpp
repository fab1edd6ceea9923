/*
 * Checks how certificate trust is set up and used: a PEM bundle loaded into Qt's default SSL
 * configuration and into the verifier behind sslverify::instance(), and a peer's chain then
 * checked against a host name. Both hold process-wide state, so what one test sets is still there
 * when the next begins. For that reason the chain tests set their own trusted list first, and the
 * failed-load test compares with a snapshot taken at its start.
 */
#include "fakecertificates.h"
#include "sslverify.h"
#include "tlsconfig.h"

#include <QFile>
#include <QSslConfiguration>
#include <QtTest>

using Identity = FakeCertificates::Identity;
// Lets the enum travel through QVariant, which addColumn and QFETCH use to carry the identity from
// the data rows to chainCheck.
Q_DECLARE_METATYPE(FakeCertificates::Identity)

namespace {

QByteArray pem(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestTlsConfig : public QObject
{
    Q_OBJECT

private slots:
    void loadMakesTheBundleTheOnlyCaSet();
    void bundleWithoutCertificates_data();
    void bundleWithoutCertificates();
    void programBundleTakesExtraCaOnlyWhenAsked();
    void chainCheck_data();
    void chainCheck();
    void passedChainIsRememberedPerHost();
    void emptyTrustedListFailsEverything();
};

void TestTlsConfig::loadMakesTheBundleTheOnlyCaSet()
{
    // The text between the two PEM blocks has to be skipped, and both certificates must come out
    // in the order they stand here.
    const QByteArray bundle = pem(FakeCertificates::caCertificatePath()) + "\n# comment between\n"
        + pem(FakeCertificates::rogueCaCertificatePath());
    TLSConfig config(bundle);
    QVERIFY(config.load());

    const QList<QSslCertificate> expected { FakeCertificates::caCertificate(),
        FakeCertificates::rogueCaCertificate() };
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), expected);
    // Compares just the last two entries, so the verifier may hold others in front of them: with
    // five entries, mid(3) is taken.
    QCOMPARE(sslverify::instance()->trusted().mid(sslverify::instance()->trusted().size() - 2), expected);

    // A loaded bundle stays loaded: the second call does not parse again.
    QVERIFY(config.load());
}

void TestTlsConfig::bundleWithoutCertificates_data()
{
    QTest::addColumn<QByteArray>("bundle");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not a certificate at all");
    QTest::newRow("broken block") << QByteArray(
        "-----BEGIN CERTIFICATE-----\nAAAA$$$\n-----END CERTIFICATE-----\n");
}

void TestTlsConfig::bundleWithoutCertificates()
{
    QFETCH(QByteArray, bundle);
    // An earlier test has already changed the default configuration, so the reference is what
    // stands now. A load that finds no certificate must leave it as it was.
    const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
    TLSConfig config(bundle);
    QVERIFY(!config.load());
    QVERIFY(!config.load()); // parsed again, still nothing
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), before);
}

void TestTlsConfig::programBundleTakesExtraCaOnlyWhenAsked()
{
    const QSslCertificate ca = FakeCertificates::caCertificate();
    // A value inherited from the environment would put the test CA into the bundle and spoil the
    // first check.
    qunsetenv(TLSConfig::ExtraCaVariable);
    QVERIFY(!QSslCertificate::fromData(TLSConfig::program_bundle()).contains(ca));

    qputenv(TLSConfig::ExtraCaVariable, FakeCertificates::caCertificatePath().toLocal8Bit());
    const QList<QSslCertificate> withExtra = QSslCertificate::fromData(TLSConfig::program_bundle());
    // Unset before the checks, since a failing QVERIFY returns at once and would leave the
    // variable set for the tests that follow.
    qunsetenv(TLSConfig::ExtraCaVariable);
    QVERIFY(withExtra.contains(ca));
    QVERIFY(withExtra.size() > 1); // the system CAs are still there
}

void TestTlsConfig::chainCheck_data()
{
    QTest::addColumn<Identity>("identity");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("passes");
    QTest::newRow("trusted leaf, by name") << Identity::Trusted << "localhost" << true;
    QTest::newRow("trusted leaf, by address") << Identity::Trusted << "127.0.0.1" << true;
    QTest::newRow("host case differs") << Identity::Trusted << "LocalHost" << true;
    QTest::newRow("behind an intermediate") << Identity::Intermediate << "localhost" << true;
    QTest::newRow("other host") << Identity::Trusted << "example.org" << false;
    QTest::newRow("leaf of another host") << Identity::WrongHost << "localhost" << false;
    QTest::newRow("unknown CA") << Identity::UnknownCa << "localhost" << false;
    // A trusted root sent along does not make a foreign leaf trusted.
    QTest::newRow("unknown CA with trusted root") << Identity::UnknownCaWithRoot << "localhost" << false;
}

void TestTlsConfig::chainCheck()
{
    QFETCH(Identity, identity);
    QFETCH(QString, host);
    QFETCH(bool, passes);
    sslverify::instance()->set_trusted({ FakeCertificates::caCertificate() });

    QCOMPARE(verify_peer_chain(FakeCertificates::chain(identity), host), passes);
    // Holds in both directions: a chain that passes leaves no error text, and one that fails must
    // leave some.
    QCOMPARE(sslverify::instance()->last_error().isEmpty(), passes);
}

void TestTlsConfig::passedChainIsRememberedPerHost()
{
    const std::shared_ptr<sslverify> verifier = sslverify::instance();
    verifier->set_trusted({ FakeCertificates::caCertificate() });
    const QList<QSslCertificate> chain = FakeCertificates::chain(Identity::Trusted);
    // Rows of chainCheck have already passed this identity for localhost, so set_trusted has to
    // forget earlier passes even when it is given the same CA again.
    QVERIFY(!verifier->is_known(chain.first(), QStringLiteral("localhost")));
    QVERIFY(verify_peer_chain(chain, QStringLiteral("localhost")));
    QVERIFY(verifier->is_known(chain.first(), QStringLiteral("localhost")));
    QVERIFY(!verifier->is_known(chain.first(), QStringLiteral("127.0.0.1")));

    // New anchors: what passed before must pass again against them.
    verifier->set_trusted({ FakeCertificates::rogueCaCertificate() });
    QVERIFY(!verifier->is_known(chain.first(), QStringLiteral("localhost")));
    QVERIFY(!verify_peer_chain(chain, QStringLiteral("localhost")));
    // With no leaf there is nothing to check, which must count as a failure and not as a chain
    // without faults.
    QVERIFY(!verify_peer_chain({}, QStringLiteral("localhost")));
}

void TestTlsConfig::emptyTrustedListFailsEverything()
{
    const std::shared_ptr<sslverify> verifier = sslverify::instance();
    // An empty list means that no CA is accepted. It must not fall back on the system's CAs.
    verifier->set_trusted({});
    const QList<QSslCertificate> chain = FakeCertificates::chain(Identity::Trusted);
    QVERIFY(!verifier->verify(chain, QStringLiteral("localhost")));
    QVERIFY(!verifier->last_error().isEmpty());
    QVERIFY(!verifier->is_known(chain.first(), QStringLiteral("localhost")));
}

QTEST_GUILESS_MAIN(TestTlsConfig)
#include "tst_tlsconfig.moc"
