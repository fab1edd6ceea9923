/*
 * Parses, writes and re-reads the JSON records used in sign-in: tokens, provider errors, client
 * configuration, discovery documents and registrations. The current time is passed in as a number,
 * so expiry results don't depend on the clock. Members that are absent or of the wrong type fall
 * back to empty, zero or false instead of failing the parse, and the tests fix what the records
 * then report. Round trips show which fields survive storage and which are left out.
 */
#include "records/autherror.h"
#include "records/identityobj.h"
#include "records/jsonfields.h"
#include "records/openidcconfig.h"
#include "records/registration.h"
#include "records/token.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace hauth;

namespace {

// Text that isn't a JSON object gives an empty object, so a broken record shows up as missing
// members in the checks that follow.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestSignInRecords : public QObject
{
    Q_OBJECT

private slots:
    void tokenFromProviderReply();
    void storedTokenRoundTrip();
    void tokenTimes_data();
    void tokenTimes();
    void tokenWrongTypesAndJunk_data();
    void tokenWrongTypesAndJunk();
    void refreshMargin_data();
    void refreshMargin();
    void expiryDescription_data();
    void expiryDescription();
    void providerErrors_data();
    void providerErrors();
    void errorKindsAndTexts();
    void clientConfigurationJson();
    void discoveryAndRegistrationRoundTrip();
    void sha1Hex();
};

void TestSignInRecords::tokenFromProviderReply()
{
    const qint64 now = 1700000000;
    // The reply has a lifetime but no creation time, so the time passed in is used: 1700000000 +
    // 300 gives the expiry.
    const token t(R"({"access_token":"a","refresh_token":"r","expires_in":300,"scope":"openid"})", now);
    QCOMPARE(t.created_at, now);
    QCOMPARE(t.expires_at, now + 300);
    QCOMPARE(t.scope, QStringLiteral("openid"));
    QVERIFY(t.is_valid());

    const QJsonObject written = objectOf(t.to_json());
    // JSON numbers are read as doubles, which hold whole seconds of this size exactly, so
    // comparing for equality is fine.
    QCOMPARE(written.value("created_at").toDouble(), double(now));
    QCOMPARE(written.value("expires_at").toDouble(), double(now + 300));
    // The scope is read from a reply but not written back. Empty texts and null sub-records are
    // left out altogether rather than stored as blanks.
    QVERIFY(!written.contains("scope"));
    QVERIFY(!written.contains("id_token"));
    QVERIFY(!written.contains("identityobj"));
}

void TestSignInRecords::storedTokenRoundTrip()
{
    token t;
    t.access_token = "acc";
    t.refresh_token = "ref";
    t.id_token = "id";
    t.mUsername = "alice";
    t.expires_in = 60;
    t.refresh_expires_in = 1800;
    t.created_at = 1000;
    t.expires_at = 1060;
    t.identityobj = std::make_shared<identityobj>();
    t.identityobj->issuer = "https://id.example/auth/realms/r";
    t.identityobj->token_endpoint = "https://id.example/t";
    t.openidcfg = std::make_shared<openidcconfig>("https://id.example/d", "/callback", "desktop");
    t.registration = std::make_shared<registration>();
    t.registration->client_id = "legacy-client";

    // The time 5 is far from the stored 1000, so a creation time that failed to survive storage
    // would show up as 5.
    const token back(t.to_json(), 5);
    QCOMPARE(back.access_token, t.access_token);
    QCOMPARE(back.refresh_token, t.refresh_token);
    QCOMPARE(back.id_token, t.id_token);
    QCOMPARE(back.mUsername, t.mUsername);
    QCOMPARE(back.created_at, 1000);
    QCOMPARE(back.expires_at, 1060);
    QCOMPARE(back.refresh_expires_in, 1800);
    QVERIFY(back.identityobj && back.openidcfg && back.registration);
    // The endpoint was set only on the nested discovery record, so the token must look it up
    // there.
    QCOMPARE(back.token_endpoint(), QUrl("https://id.example/t"));
    QCOMPARE(back.openidcfg->clientid, QStringLiteral("desktop"));
    QCOMPARE(back.registration->client_id, QStringLiteral("legacy-client"));
}

void TestSignInRecords::tokenTimes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("created");
    // The expiry is worked out as created_at + expires_in, and a stored expires_at doesn't count:
    // the first row holds 5 but reads 1000 + 60 = 1060.
    QTest::addColumn<qint64>("expiresAt");

    // now = 500 for every row
    QTest::newRow("expires_at disagrees: recomputed")
        << QByteArray(R"({"created_at":1000,"expires_in":60,"expires_at":5})") << qint64(1000)
        << qint64(1060);
    // These values exceed the 32-bit limit of 2147483647, so the times must stay 64-bit all the
    // way: 4102444800 + 300 = 4102445100.
    QTest::newRow("after 2038 stays intact") << QByteArray(R"({"created_at":4102444800,"expires_in":300})")
                                             << qint64(4102444800) << qint64(4102445100);
    // 12.5 isn't a whole number and reads as 0; a creation time of 0 counts as absent and becomes
    // now, 500, which puts the expiry at 510.
    QTest::newRow("fraction reads 0, then now")
        << QByteArray(R"({"created_at":12.5,"expires_in":10})") << qint64(500) << qint64(510);
    // 1e300 doesn't fit a 64-bit integer. It reads as 0 and takes the same path to now, with no
    // overflowing conversion.
    QTest::newRow("absurdly large reads 0")
        << QByteArray(R"({"created_at":1e300,"expires_in":1})") << qint64(500) << qint64(501);
    // Not clamped to zero: 1000 - 5 = 995, a token that had expired before it was created.
    QTest::newRow("negative lifetime kept")
        << QByteArray(R"({"created_at":1000,"expires_in":-5})") << qint64(1000) << qint64(995);
}

void TestSignInRecords::tokenTimes()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, created);
    QFETCH(qint64, expiresAt);
    const token t(json, 500);
    QCOMPARE(t.created_at, created);
    QCOMPARE(t.expires_at, expiresAt);
}

void TestSignInRecords::tokenWrongTypesAndJunk_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("html") << QByteArray("<html>oops</html>");
    QTest::newRow("array") << QByteArray(R"(["access_token","a"])");
    QTest::newRow("empty") << QByteArray();
    // No conversion between types takes place: the text "300" doesn't become a lifetime of 300,
    // and a text or array in place of a nested record leaves that pointer null.
    QTest::newRow("wrong types") << QByteArray(
        R"({"access_token":5,"refresh_token":true,"expires_in":"300","identityobj":"x","openidcfg":[1]})");
}

void TestSignInRecords::tokenWrongTypesAndJunk()
{
    QFETCH(QByteArray, json);
    const token t(json, 77);
    QVERIFY(t.access_token.isEmpty());
    QVERIFY(t.refresh_token.isEmpty());
    QCOMPARE(t.expires_in, 0);
    // The creation time is filled in even when nothing could be parsed, so it says nothing about
    // whether the token is usable; is_valid() does.
    QCOMPARE(t.created_at, 77);
    QVERIFY(!t.identityobj && !t.openidcfg);
    QVERIFY(!t.is_valid());
    QVERIFY(t.needs_refresh(77));
}

void TestSignInRecords::refreshMargin_data()
{
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<qint64>("expiresIn");
    // The token expires at 10000 + expiresIn and is asked about at 10100. A lifetime of 130 leaves
    // 30 seconds and needs a refresh; 131 leaves 31 and does not. The margin includes its
    // boundary.
    QTest::addColumn<bool>("needs");
    // created 100 seconds ago
    QTest::newRow("inside the 30 s margin") << "a"
                                            << "r" << qint64(130) << true;
    QTest::newRow("just outside the margin") << "a"
                                             << "r" << qint64(131) << false;
    // 3500 seconds remain, yet the answer is true: needs_refresh() also reports a token that lacks
    // either half, so true doesn't mean that a refresh token exists.
    QTest::newRow("no refresh token") << "a"
                                      << "" << qint64(3600) << true;
    QTest::newRow("no access token") << ""
                                     << "r" << qint64(3600) << true;
}

void TestSignInRecords::refreshMargin()
{
    QFETCH(QString, access);
    QFETCH(QString, refresh);
    QFETCH(qint64, expiresIn);
    QFETCH(bool, needs);
    token t;
    t.access_token = access;
    t.refresh_token = refresh;
    t.created_at = 10000;
    t.expires_in = expiresIn;
    t.expires_at = t.created_at + expiresIn;
    QCOMPARE(t.needs_refresh(10100), needs);
    // Validity looks at the two texts only and ignores time, so an expired token can still be
    // valid.
    QCOMPARE(t.is_valid(), !access.isEmpty() && !refresh.isEmpty());
}

void TestSignInRecords::expiryDescription_data()
{
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("text");
    QTest::newRow("ahead") << "r" << qint64(1040) << "token expires in 20 seconds";
    // At the exact expiry second the wording is still "expires in 0 seconds"; "expired" begins one
    // second later.
    QTest::newRow("at the end") << "r" << qint64(1060) << "token expires in 0 seconds";
    QTest::newRow("past") << "r" << qint64(1065) << "token expired 5 seconds ago";
    // The missing refresh token is checked before the times, so no countdown is given although 20
    // seconds remain.
    QTest::newRow("no refresh token") << "" << qint64(1040) << "Invalid token";
}

void TestSignInRecords::expiryDescription()
{
    QFETCH(QString, refresh);
    QFETCH(qint64, now);
    QFETCH(QString, text);
    token t;
    t.access_token = "a";
    t.refresh_token = refresh;
    t.created_at = 1000;
    t.expires_in = 60;
    t.expires_at = 1060;
    QCOMPARE(t.describe_expiry(now), text);
}

void TestSignInRecords::providerErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");
    // This one code gets its own kind and a replacement text, so callers can ask for the second
    // factor instead of showing a server failure.
    QTest::newRow("two factor") << QByteArray(R"({"error":"invalid_client_or_otp_missing_or_wrong"})")
                                << int(error::TwoFactorRequired) << "two_factor_auth_required"
                                << "";
    QTest::newRow("invalid_grant") << QByteArray(R"({"error":"invalid_grant","error_description":"gone"})")
                                   << int(error::ServerError) << "invalid_grant"
                                   << "gone";
    // The kind depends on whether an "error" member exists. Without one the result is Success, and
    // so is a body that isn't JSON at all, as in the last row; callers can't take Success here as
    // proof of a good reply.
    QTest::newRow("no error member") << QByteArray("{}") << int(error::Success) << ""
                                     << "";
    // The member is present, so this is a ServerError, but its value isn't text and the message
    // stays empty. Code that tests for an empty text would miss it.
    QTest::newRow("non-text error") << QByteArray(R"({"error":5,"error_description":[1]})")
                                    << int(error::ServerError) << ""
                                    << "";
    QTest::newRow("html body") << QByteArray("<html/>") << int(error::Success) << ""
                               << "";
}

void TestSignInRecords::providerErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, description);
    const auto e = error::from_json(json);
    QCOMPARE(int(e->kind()), kind);
    QCOMPARE(e->text(), text);
    QCOMPARE(e->description(), description);
    QCOMPARE(e->ok(), kind == error::Success);
}

void TestSignInRecords::errorKindsAndTexts()
{
    QCOMPARE(error(error::AuthenticationRequired).text(), QString()); // kind alone: texts empty
    QVERIFY(!error(error::AuthenticationRequired).ok());
    // Building from a text alone gives the Message kind, whereas the default constructor gives
    // success.
    QCOMPARE(error(QStringLiteral("boom")).kind(), error::Message);
    QCOMPARE(error(QStringLiteral("boom")).text(), QStringLiteral("boom"));
    QVERIFY(error().ok());

    const error timeout = error::timeout();
    QVERIFY(timeout.is_timeout());
    QVERIFY(!timeout.ok()); // never mistaken for success
}

void TestSignInRecords::clientConfigurationJson()
{
    openidcconfig cfg("https://id.example/d", "/callback", "desktop");
    const QJsonObject o = cfg.to_json();
    // Empty texts and a null nested record are omitted, but false and 0 are written out.
    QVERIFY(!o.contains("clientsecret"));
    QVERIFY(!o.contains("ptr"));
    // The fallbacks, true here and -1 for the port, differ from the expected values, so an omitted
    // member would fail the check instead of passing by default.
    QCOMPARE(o.value("loaded").toBool(true), false);
    QCOMPARE(o.value("port").toInt(-1), 0);

    cfg.clientsecret = "s";
    cfg.port = 51234;
    cfg.loaded = true;
    cfg.code_challenge = "ch";
    cfg.code_challenge_method = "S256";
    // The nested discovery record is stored inside the configuration and must come back as an
    // object of its own.
    cfg.ptr = std::make_shared<identityobj>();
    cfg.ptr->token_endpoint = "https://id.example/t";
    const openidcconfig back(objectOf(cfg.to_json_bytes()));
    QCOMPARE(back.url, cfg.url);
    QCOMPARE(back.clientsecret, QStringLiteral("s"));
    QCOMPARE(back.port, 51234);
    QVERIFY(back.loaded);
    QCOMPARE(back.code_challenge_method, QStringLiteral("S256"));
    QVERIFY(back.ptr);
    QCOMPARE(back.ptr->token_endpoint, cfg.ptr->token_endpoint);
}

void TestSignInRecords::discoveryAndRegistrationRoundTrip()
{
    const QByteArray doc = R"({"issuer":"https://id.example/r","token_endpoint":"https://id.example/t",
        "grant_types_supported":["authorization_code",7],"claims_parameter_supported":true,
        "request_parameter_supported":"yes","unknown_extension":"x"})";
    const identityobj d(doc);
    // The number 7 becomes an empty text instead of being dropped, so the list keeps its length
    // and positions.
    QCOMPARE(d.grant_types_supported, QStringList({ "authorization_code", "" }));
    QVERIFY(d.claims_parameter_supported);
    // The text "yes" isn't a JSON boolean and reads as false.
    QVERIFY(!d.request_parameter_supported);
    const QJsonObject written = d.to_json();
    // Members the record doesn't know are lost on writing, so the output is not a faithful copy of
    // the provider's document. Empty texts are omitted, while false flags are written.
    QVERIFY(!written.contains("unknown_extension"));
    QVERIFY(!written.contains("jwks_uri"));
    QCOMPARE(written.value("request_uri_parameter_supported").toBool(true), false);
    QCOMPARE(identityobj(written).issuer, d.issuer);

    const registration r(
        QByteArray(R"({"client_id":"c","client_secret":"topsecret","client_secret_expires_at":4102444800,
        "redirect_uris":["http://localhost/cb"]})"));
    // Past the 32-bit range, like the token times.
    QCOMPARE(r.client_secret_expires_at, 4102444800LL);
    QCOMPARE(registration(r.to_json_bytes()).redirect_uris, QStringList("http://localhost/cb"));
    QVERIFY(!r.to_json().contains("grant_types"));
    // describe() must leave the secret out of its text, whereas the stored JSON is a separate path
    // through to_json_bytes().
    QVERIFY(!r.describe().contains(QStringLiteral("topsecret")));
}

void TestSignInRecords::sha1Hex()
{
    // The published SHA-1 test value for "abc": 40 lower-case hex digits with no separators.
    QCOMPARE(sha1_hex(QStringLiteral("abc")), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

QTEST_GUILESS_MAIN(TestSignInRecords)
#include "tst_signinrecords.moc"
