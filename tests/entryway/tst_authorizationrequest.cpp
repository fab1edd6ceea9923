/*
 * Checks how an authorization request is built from a provider configuration: the random strings
 * and PKCE pair that go into it, the URL query that comes out, and the values written back into
 * the configuration. Tests that build a request take a fresh configuration from config(), because
 * make_authorization_request changes the object it is given. The URL is taken apart with QUrlQuery
 * instead of being compared whole, since state and challenge differ on each run. The helpers that
 * pick response type and scope are also tested alone, from a table.
 */
#include "authorizationrequest.h"
#include "records/identityobj.h"
#include "records/openidcconfig.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>

using namespace entryway;

namespace {

std::shared_ptr<hauth::openidcconfig> config()
{
    auto cfg = std::make_shared<hauth::openidcconfig>(QStringLiteral("https://id.example/realms/r"),
        QStringLiteral("/callback"), QStringLiteral("desktop"));
    cfg->port = 49152;
    cfg->ptr = std::make_shared<hauth::identityobj>();
    cfg->ptr->authorization_endpoint = QStringLiteral("https://id.example/realms/r/auth");
    // "code" stands second here and the scopes hold an empty entry, so a request has to search the
    // types for "code" and drop the empty scope, giving "openid email" with a single space.
    cfg->ptr->response_types_supported = QStringList { "id_token", "code" };
    cfg->ptr->scopes_supported = QStringList { "openid", "", "email" };
    return cfg;
}

} // namespace

class TestAuthorizationRequest : public QObject
{
    Q_OBJECT

private slots:
    void randomStrings_data();
    void randomStrings();
    void pkceIsS256();
    void requestQuery();
    void outsideTextStaysInItsItem();
    void newRequestReplacesTheLast();
    void providerHelpers_data();
    void providerHelpers();
};

void TestAuthorizationRequest::randomStrings_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("state") << 32;
    QTest::newRow("verifier") << 64;
}

void TestAuthorizationRequest::randomStrings()
{
    QFETCH(int, length);
    // The star lets the empty string match too, which the row of length 0 needs.
    static const QRegularExpression alnum(QStringLiteral("^[0-9A-Za-z]*$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString s = random_alnum_string(length);
        QCOMPARE(s.size(), length);
        QVERIFY(alnum.match(s).hasMatch());
        seen.insert(s);
    }
    // Distinctness is checked from 32 characters up, where a repeat among 50 draws is practically
    // impossible. Short lengths must repeat or may well do so: length 0 has one possible value and
    // length 1 only 62.
    if (length >= 32)
        QCOMPARE(seen.size(), 50);
}

void TestAuthorizationRequest::pkceIsS256()
{
    const PkceChallenge pkce = make_pkce_challenge();
    QCOMPARE(pkce.verifier.size(), 64);
    QCOMPARE(pkce.method, QByteArray("S256"));
    // RFC 7636: BASE64URL(SHA256(verifier)) without padding; the verifier
    // itself never travels in the URL.
    QCOMPARE(pkce.challenge,
        QCryptographicHash::hash(pkce.verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // With the "plain" method of PKCE the two would be equal, so this guards the hashing step as
    // well as the method name.
    QVERIFY(pkce.challenge != pkce.verifier);
    QVERIFY(make_pkce_challenge().verifier != pkce.verifier);
}

void TestAuthorizationRequest::requestQuery()
{
    const auto cfg = config();
    const auto request = make_authorization_request(cfg, QStringLiteral("de_DE"));
    QCOMPARE(request->url.toString(QUrl::RemoveQuery), QStringLiteral("https://id.example/realms/r/auth"));
    const QUrlQuery query(request->url);
    QStringList names;
    for (const auto &item : query.queryItems())
        names << item.first;
    // The list comparison also fixes the order of the items, so a parameter that is added, dropped
    // or moved fails here.
    QCOMPARE(names,
        QStringList({ "response_type", "scope", "redirect_uri", "client_id", "state", "code_challenge",
            "code_challenge_method", "ui_locales" }));
    const auto value
        = [&](const char *n) { return query.queryItemValue(QLatin1String(n), QUrl::FullyDecoded); };
    QCOMPARE(value("response_type"), QStringLiteral("code"));
    QCOMPARE(value("scope"), QStringLiteral("openid email"));
    // Looks at the encoded form: the space between the scopes has to go out as %20, since
    // QUrlQuery does not read a plus sign as a space.
    QVERIFY(request->url.toEncoded().contains("scope=openid%20email"));
    QCOMPARE(value("redirect_uri"), QStringLiteral("http://localhost:49152/callback"));
    QCOMPARE(value("client_id"), QStringLiteral("desktop"));
    QCOMPARE(value("state"), request->state);
    QCOMPARE(request->state.size(), 32);
    QCOMPARE(value("code_challenge"), QString::fromLatin1(request->code_challenge));
    QCOMPARE(value("code_challenge_method"), QStringLiteral("S256"));
    QCOMPARE(value("ui_locales"), QStringLiteral("de_DE"));
    QVERIFY(!request->url.toEncoded().contains(request->code_verifier));
    // The main program exchanges the code with the configuration's verifier.
    QCOMPARE(cfg->code_verifier, QString::fromLatin1(request->code_verifier));
    QCOMPARE(cfg->code_challenge, QString::fromLatin1(request->code_challenge));
    QCOMPARE(cfg->code_challenge_method, QStringLiteral("S256"));
}

void TestAuthorizationRequest::outsideTextStaysInItsItem()
{
    const auto cfg = config();
    // Both outside texts hold characters that structure a URL. Left unescaped, the client id would
    // add a second scope item and the locale a prompt item, making 10 items instead of 8, and "#x"
    // would become the fragment.
    cfg->clientid = QStringLiteral("desk top&scope=admin");
    const auto request = make_authorization_request(cfg, QStringLiteral("en&prompt=none#x"));
    const QUrlQuery query(request->url);
    QCOMPARE(query.queryItems().size(), 8);
    QCOMPARE(query.queryItemValue("ui_locales", QUrl::FullyDecoded), QStringLiteral("en&prompt=none#x"));
    QCOMPARE(query.queryItemValue("client_id", QUrl::FullyDecoded), QStringLiteral("desk top&scope=admin"));
    QVERIFY(request->url.fragment().isEmpty());
}

void TestAuthorizationRequest::newRequestReplacesTheLast()
{
    const auto cfg = config();
    const auto first = make_authorization_request(cfg, QStringLiteral("en"));
    const auto second = make_authorization_request(cfg, QStringLiteral("en"));
    QVERIFY(first->state != second->state);
    // The configuration has room for one verifier, so a code obtained with the first request's
    // challenge can no longer be exchanged from it once the second request exists.
    QCOMPARE(cfg->code_verifier, QString::fromLatin1(second->code_verifier));
    QVERIFY(first->code_verifier != second->code_verifier);
}

void TestAuthorizationRequest::providerHelpers_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("scopes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("scope");
    QTest::newRow("code offered") << QStringList { "id_token", "code" }
                                  << QStringList { "openid", "", "email" } << "code"
                                  << "openid email";
    QTest::newRow("only token") << QStringList { "token" } << QStringList { "openid" } << "token"
                                << "openid";
    // A provider that offers nothing yields empty strings. QString compares null and empty as
    // equal, so either result passes.
    QTest::newRow("nothing") << QStringList() << QStringList() << QString() << QString();
}

void TestAuthorizationRequest::providerHelpers()
{
    QFETCH(QStringList, types);
    QFETCH(QStringList, scopes);
    hauth::identityobj provider;
    provider.response_types_supported = types;
    provider.scopes_supported = scopes;
    QTEST(response_type(provider), "type");
    QTEST(scope(provider), "scope");
}

QTEST_GUILESS_MAIN(TestAuthorizationRequest)
#include "tst_authorizationrequest.moc"
