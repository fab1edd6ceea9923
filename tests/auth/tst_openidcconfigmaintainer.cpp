/*
 * Loads a provider's sign-in configuration over HTTP from a fake provider and checks what is kept
 * and what is turned down. A load runs in two steps: a links request yields the realm address,
 * then the discovery document is fetched from that realm, and the callback reports the result.
 * init() gives each test a new maintainer and clears the fake's routes, recorded requests and
 * faults, so no loaded row carries over. Tests that go to the network must wait on the event loop
 * until the callback has run, since it writes into a local variable.
 */
#include "authtestsupport.h"
#include "hnetworkaccessmanager.h"
#include "records/identityobj.h"
#include "records/openidcconfig.h"

#include <QtTest>

using namespace hauth;
using authtest::Provider;

namespace {

// Collects what the load callback delivers. The callback keeps a raw pointer to it, so an Answer
// must stay in scope until its load has reported.
struct Answer
{
    // A count rather than a flag, so that a callback which has run twice by the time of the check
    // is told apart from one that ran once.
    int calls = 0;
    std::shared_ptr<openidcconfig> cfg;
    bool loaded = false;
};

} // namespace

class TestOpenIdcConfigMaintainer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void loadsRealmThenDiscovery();
    void loadedRowAnswersAtOnce();
    void unknownProviderMakesNoRequest();
    void linksFailures_data();
    void linksFailures();
    void discoveryRefused_data();
    void discoveryRefused();
    void acceptDiscovery_data();
    void acceptDiscovery();

private:
    // Starts a load and returns without waiting; the answer may be filled before the return or
    // later from the event loop.
    void load(const QString &provider, int port, Answer *answer);

    Provider m_provider;
    std::unique_ptr<HNetworkAccessManager> m_access;
    std::shared_ptr<openidcconfigmaintainer> m_maintainer;
};

void TestOpenIdcConfigMaintainer::initTestCase()
{
    QVERIFY(m_provider.start());
}

void TestOpenIdcConfigMaintainer::init()
{
    m_provider.service.clearRoutes();
    m_provider.service.clearRequests();
    // clearRoutes() doesn't cover these two faults, so they are reset separately.
    m_provider.oidc->setLinksFault(FakeOidcHandler::Fault::None, 0);
    m_provider.oidc->setDiscoveryFault(FakeOidcHandler::Fault::None, 0);
    m_access = std::make_unique<HNetworkAccessManager>();
    // The first argument points the links request at the fake; the second supplies the prefix of
    // the address a row holds before it is loaded. Names under .invalid never resolve, so a load
    // that kept using this prefix would fail instead of reaching a real host.
    m_maintainer
        = std::make_shared<openidcconfigmaintainer>(m_provider.base(), QStringLiteral("https://id.invalid"));
    m_maintainer->set_timeout_ms(2000);
}

void TestOpenIdcConfigMaintainer::load(const QString &provider, int port, Answer *answer)
{
    m_maintainer->load(
        m_access.get(), provider,
        [answer](std::shared_ptr<openidcconfig> cfg, bool loaded) {
            ++answer->calls;
            answer->cfg = cfg;
            answer->loaded = loaded;
        },
        port);
}

void TestOpenIdcConfigMaintainer::loadsRealmThenDiscovery()
{
    // Before a load the row already exists with a built-in address, client id and callback path;
    // only its loaded flag is still false.
    const auto before = m_maintainer->lookup("MARVOLA");
    QVERIFY(before);
    QCOMPARE(before->url,
        QStringLiteral("https://id.invalid/auth/realms/harvobox/.well-known/openid-configuration"));
    QCOMPARE(before->clientid, QStringLiteral("desktop"));
    QCOMPARE(before->callback, QStringLiteral("/callback"));
    QVERIFY(!before->loaded);

    Answer a;
    load("MARVOLA", 4711, &a);
    // The macro runs the event loop while it polls, which lets the replies arrive. A plain
    // comparison here would see zero calls.
    QTRY_COMPARE_WITH_TIMEOUT(a.calls, 1, 10000);
    QVERIFY(a.loaded);
    // The realm from the links reply has replaced the id.invalid address seen above.
    QCOMPARE(a.cfg->url, m_provider.oidc->issuer() + "/.well-known/openid-configuration");
    QCOMPARE(a.cfg->port, 4711);
    QVERIFY(a.cfg->ptr);
    QCOMPARE(a.cfg->ptr->token_endpoint, m_provider.oidc->issuer() + "/protocol/openid-connect/token");

    // Order matters: the discovery address comes out of the links reply, so links must be request
    // 0 and discovery request 1.
    const QList<FakeRequest> requests = m_provider.service.requests();
    QCOMPARE(requests.size(), 2);
    const FakeRequest &links = requests.at(0);
    QCOMPARE(links.path, QStringLiteral("/rest/info/linksByBrand/MARVOLA"));
    // The target holds path and query together; taking what follows the question mark pins down
    // the parameters and their order.
    QCOMPARE(QString::fromLatin1(links.target.mid(links.target.indexOf('?') + 1)),
        QStringLiteral("APIKEY=TRAVBELN&language=EN&country=FI"));
    QCOMPARE(links.header("Accept"), QByteArray("application/json"));
    QCOMPARE(links.header("User-Agent"), QByteArray("TestUserAgentHAuthThing"));
    QCOMPARE(requests.at(1).path, m_provider.oidc->discoveryPath());
    // Success is kept in the maintainer's own row, which is what lets a later load skip the
    // network.
    QVERIFY(m_maintainer->lookup("MARVOLA")->loaded);
}

void TestOpenIdcConfigMaintainer::loadedRowAnswersAtOnce()
{
    // The first load fills the row. Requests are cleared after it, so the final count covers the
    // second load alone.
    Answer a;
    load("MARVOLA", 1, &a);
    QTRY_COMPARE_WITH_TIMEOUT(a.calls, 1, 10000);
    QVERIFY(a.loaded);
    m_provider.service.clearRequests();

    Answer b;
    load("MARVOLA", 2222, &b);
    QCOMPARE(b.calls, 1); // synchronously
    QVERIFY(b.loaded);
    // The port belongs to the call, not to the stored row: the second caller gets 2222 while the
    // first caller's object keeps 1.
    QCOMPARE(b.cfg->port, 2222);
    QCOMPARE(a.cfg->port, 1); // each caller has its own copy
    QCOMPARE(m_provider.service.requestCount(), 0);
}

void TestOpenIdcConfigMaintainer::unknownProviderMakesNoRequest()
{
    Answer a;
    load("NOSUCHBRAND", 0, &a);
    // No waiting here: an unknown name is answered before load() returns, with loaded false and a
    // configuration that is non-null but has an empty address. Callers can therefore read cfg
    // without a null check in this case.
    QCOMPARE(a.calls, 1);
    QVERIFY(!a.loaded);
    QVERIFY(a.cfg && a.cfg->url.isEmpty());
    QVERIFY(!m_maintainer->lookup("NOSUCHBRAND"));
    // Gives a request queued on the event loop time to show up before the count is taken.
    QTest::qWait(50);
    QCOMPARE(m_provider.service.requestCount(), 0);
}

void TestOpenIdcConfigMaintainer::linksFailures_data()
{
    // Kept as text, not a number, so that one row can say "stall" for a server that accepts the
    // request and doesn't reply.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no realmUrl") << QByteArray("200") << QByteArray(R"({"other":"x"})");
    QTest::newRow("empty realmUrl") << QByteArray("200") << QByteArray(R"({"realmUrl":""})");
    QTest::newRow("html") << QByteArray("200") << QByteArray("<html>portal</html>");
    // Well-formed JSON with a realm address, yet refused because plain http to a remote host is
    // not accepted.
    QTest::newRow("http realm") << QByteArray("200")
                                << QByteArray(R"({"realmUrl":"http://id.example/auth/realms/x"})");
    QTest::newRow("server error") << QByteArray("500") << QByteArray("{}");
    QTest::newRow("stall") << QByteArray("stall") << QByteArray();
}

void TestOpenIdcConfigMaintainer::linksFailures()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    // Shortens the 2000 ms set in init() so that the stalled row fails quickly, well within the 10
    // second wait below.
    m_maintainer->set_timeout_ms(300);
    m_provider.service.route("GET", "/rest/info/linksByBrand/MARVOLA",
        status == "stall" ? FakeReply::stalled() : FakeReply::json(body, status.toInt()));
    Answer a;
    load("MARVOLA", 0, &a);
    QTRY_COMPARE_WITH_TIMEOUT(a.calls, 1, 10000);
    QVERIFY(!a.loaded);
    // A failed first step ends the load: discovery is not attempted with the built-in address as a
    // fallback, and the row stays unloaded.
    QCOMPARE(m_provider.requestsTo(m_provider.oidc->discoveryPath()), 0);
    QVERIFY(!m_maintainer->lookup("MARVOLA")->loaded);
}

void TestOpenIdcConfigMaintainer::discoveryRefused_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("status");
    QTest::newRow("html with 200") << QByteArray("<html><body>Sign in to the Wi-Fi</body></html>") << 200;
    // Complete and https throughout, so the only ground for refusal is that its issuer differs
    // from the realm that was asked.
    QTest::newRow("foreign issuer") << QByteArray(R"({"issuer":"https://evil.example/auth/realms/harvobox",
        "authorization_endpoint":"https://evil.example/a","token_endpoint":"https://evil.example/t"})")
                                    << 200;
    QTest::newRow("http token endpoint")
        << QByteArray(R"({"issuer":"ISSUER","authorization_endpoint":"ISSUER/a",
        "token_endpoint":"http://id.example/t"})")
        << 200;
    QTest::newRow("no token endpoint")
        << QByteArray(R"({"issuer":"ISSUER","authorization_endpoint":"ISSUER/a"})") << 200;
    QTest::newRow("server error") << QByteArray("<html>503</html>") << 503;
}

void TestOpenIdcConfigMaintainer::discoveryRefused()
{
    QFETCH(QByteArray, document);
    QFETCH(int, status);
    // The fake's address is known only at run time, so rows carry a placeholder. The match is
    // case-sensitive and leaves the lower-case "issuer" key alone.
    document.replace("ISSUER", m_provider.oidc->issuer().toUtf8());
    m_provider.service.route("GET", m_provider.oidc->discoveryPath(), FakeReply::json(document, status));
    Answer a;
    load("MARVOLA", 0, &a);
    QTRY_COMPARE_WITH_TIMEOUT(a.calls, 1, 10000);
    QVERIFY(!a.loaded);
    // A refused document must not be handed over in part; ptr stays null even when the body was
    // valid JSON.
    QVERIFY(!a.cfg->ptr);
    QVERIFY(!m_maintainer->lookup("MARVOLA")->loaded);

    // Not cached: once the provider answers properly, the next load succeeds.
    m_provider.service.clearRoutes();
    Answer b;
    load("MARVOLA", 0, &b);
    QTRY_COMPARE_WITH_TIMEOUT(b.calls, 1, 10000);
    QVERIFY(b.loaded);
}

void TestOpenIdcConfigMaintainer::acceptDiscovery_data()
{
    QTest::addColumn<QString>("issuer");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    // Taking this suffix off the address gives the issuer the document must name: ".../r" plus the
    // suffix goes with issuer ".../r", and one trailing slash on the issuer is tolerated.
    const QString wk = QStringLiteral("/.well-known/openid-configuration");
    QTest::newRow("https") << "https://id.example/r"
                           << "https://id.example/t"
                           << "https://id.example/r" + wk << true;
    QTest::newRow("trailing slash") << "https://id.example/r/"
                                    << "https://id.example/t"
                                    << "https://id.example/r" + wk << true;
    QTest::newRow("loopback http") << "http://127.0.0.1:8080/r"
                                   << "http://127.0.0.1:8080/t"
                                   << "http://127.0.0.1:8080/r" + wk << true;
    QTest::newRow("remote http") << "http://id.example/r"
                                 << "http://id.example/t"
                                 << "http://id.example/r" + wk << false;
    // Same host but realm q instead of r: comparing hosts alone would wrongly accept this.
    QTest::newRow("other realm") << "https://id.example/q"
                                 << "https://id.example/t"
                                 << "https://id.example/r" + wk << false;
    // The issuer matches here, so the refusal has to come from checking the token endpoint's
    // scheme.
    QTest::newRow("javascript endpoint") << "https://id.example/r"
                                         << "javascript:alert(1)"
                                         << "https://id.example/r" + wk << false;
}

void TestOpenIdcConfigMaintainer::acceptDiscovery()
{
    QFETCH(QString, issuer);
    QFETCH(QString, token);
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    identityobj doc;
    doc.issuer = issuer;
    doc.token_endpoint = token;
    doc.authorization_endpoint = issuer + "/auth";
    QString why;
    QCOMPARE(openidcconfigmaintainer::accept_discovery(doc, address, &why), accepted);
    // The reason text is filled exactly when the document is refused and left empty on acceptance.
    QCOMPARE(why.isEmpty(), accepted);
}

QTEST_GUILESS_MAIN(TestOpenIdcConfigMaintainer)
#include "tst_openidcconfigmaintainer.moc"
