/*
 * Exercises networkthread's sign-in, refresh, migration and logout calls against a fake provider
 * that the test starts itself. The provider and the log file live for the whole run, while init()
 * builds a new networkthread and a spy on token_ready for each test. Most tests call signIn()
 * first, tell the provider to fail or delay, start one operation, and take its outcome with
 * waitToken(), which also records the tokens received. Further checks read the provider's recorded
 * requests and its view of which refresh tokens are still live. When all tests are done,
 * cleanupTestCase() searches the accumulated log for each recorded secret.
 */
#include "authtestsupport.h"
#include "logging.h"
#include "oidc/networkthread.h"
#include "records/identityobj.h"

#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace hauth;
using authtest::Provider;
using Fault = FakeOidcHandler::Fault;

// QFETCH and addColumn carry the fault through QVariant, which needs this declaration. It has to
// stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(FakeOidcHandler::Fault)

namespace {

const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
const QString clientSecret = QStringLiteral("cl1ent-s3cret-5678");
const QString legacyToken = QStringLiteral("leg4cy-tok3n-9999");

// One token_ready emission. Both pointers are null if no signal came in time, so tests check err
// before they look inside it.
struct Result
{
    std::shared_ptr<token> tok;
    std::shared_ptr<hauth::error> err;
};

// The form fields of a recorded token request.
QUrlQuery formOf(const FakeRequest &r)
{
    // A form body may write a space as '+', which QUrlQuery leaves alone. The replacement comes
    // before any percent-decoding, so a real plus, sent as %2B, is not turned into a space.
    QByteArray body = r.body;
    body.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(body));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each test and each data row, and cleanupTestCase() after the last one.
class TestNetworkThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void codeExchangeWithPkce();
    void codeExchangeFailures_data();
    void codeExchangeFailures();
    void oversizedRepliesAreCutOff_data();
    void oversizedRepliesAreCutOff();
    void refusedCustomerReplyStaysOutOfTheError();
    void refreshRotatesTokens();
    void refreshFailuresNotRetried_data();
    void refreshFailuresNotRetried();
    void refreshRetriedUntilItWorks_data();
    void refreshRetriedUntilItWorks();
    void tenthFailureIsReported();
    void refreshAnsweredWithoutRequest();
    void oneRefreshInFlight();
    void lateRefreshAnswerIsTaken_data();
    void lateRefreshAnswerIsTaken();
    void legacyTokenRefresh();
    void retryDelays_data();
    void retryDelays();
    void formEncoding_data();
    void formEncoding();
    void passwordGrant_data();
    void passwordGrant();
    void migrationThroughOneTimeToken_data();
    void migrationThroughOneTimeToken();
    void sessionNameUserInfoAndLogout();

private:
    QByteArray logText() const;
    std::shared_ptr<openidcconfig> loadedConfig(int port = 4711);
    Result waitToken(int timeoutMs = 10000);
    Result signIn();

    Provider m_provider;
    QTemporaryDir m_logs;
    // This and the spy are replaced for each data row, so timings, queued retries and unread
    // signals do not leak from one test into the next.
    std::unique_ptr<networkthread> m_net;
    std::unique_ptr<QSignalSpy> m_ready;
    QStringList m_secrets; // every code and token handed out
};

void TestNetworkThread::initTestCase()
{
    // The spy stores the signal's shared_ptr arguments as QVariants, so their types must be
    // registered before waitToken() can read them back.
    register_record_metatypes();
    QVERIFY(m_provider.start());
    m_provider.oidc->addClient("desktop", clientSecret);
    m_provider.oidc->addLegacyToken("alice", legacyToken);
    QVERIFY(m_logs.isValid());
    QVERIFY(setup_logging(1, 10485760, m_logs.filePath("harvo.log"), 32, hlog::RollingFileAppender));
}

void TestNetworkThread::cleanupTestCase()
{
    // Every test above ran at the most verbose level; no secret may be in the log.
    QFile log(m_logs.filePath("harvo.log"));
    // Opening the file and finding two expected strings shows that logging really worked. Without
    // that, an empty log would pass the search for secrets below.
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    QVERIFY(lines.contains("HAUTHNT"));
    QVERIFY(lines.contains("POST "));
    // Guards against a loop over almost nothing: if waitToken() stopped recording tokens, the
    // search below would pass without proving much.
    QVERIFY(m_secrets.size() > 20);
    m_secrets << verifier << clientSecret << legacyToken << QStringLiteral("pa55-w0rd")
              << QStringLiteral("0tt-0ne-time");
    for (const QString &secret : qAsConst(m_secrets))
        QVERIFY2(!lines.contains(secret.toUtf8()), qPrintable(secret));
}

// Clears what the previous test left in the provider (routes, recorded requests, pending faults)
// before a new networkthread is built. Tests that replace a route or count requests from zero
// depend on this.
void TestNetworkThread::init()
{
    m_provider.service.clearRoutes();
    m_provider.service.clearRequests();
    m_provider.oidc->setTokenFault(Fault::None, 0);
    m_provider.installMaintainer();
    m_net = std::make_unique<networkthread>(m_provider.config());
    networkthread::timing t;
    // Short limits keep the failure tests quick: a stalled request ends after 400 ms, and retry k
    // waits 10 + k ms, so 13 ms for k = 3 where retryDelays() expects 30000 from the real
    // schedule.
    t.post_timeout_ms = 400;
    t.refresh_wait_ms = 800;
    t.retry_delay = [](int k) { return 10 + k; };
    m_net->set_timing(t);
    m_net->init();
    m_ready = std::make_unique<QSignalSpy>(m_net.get(), &networkthread::token_ready);
}

void TestNetworkThread::cleanup()
{
    // The spy goes first so that it does not outlive the object it watches.
    m_ready.reset();
    m_net.reset();
}

// The log is never emptied between tests, so a caller that looks for a new line must compare
// counts from before and after.
QByteArray TestNetworkThread::logText() const
{
    QFile log(m_logs.filePath("harvo.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// Turns the asynchronous load_config() into a blocking call by running the event loop until the
// callback has set done. Returns null on a timeout or when the callback reports failure, so
// callers must check before use.
std::shared_ptr<openidcconfig> TestNetworkThread::loadedConfig(int port)
{
    std::shared_ptr<openidcconfig> cfg;
    bool done = false;
    m_net->load_config("MARVOLA", [&](std::shared_ptr<openidcconfig> c, bool ok) {
        cfg = ok ? c : nullptr;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000) || !cfg)
        return nullptr;
    // These values complete the loaded configuration for a PKCE exchange. The challenge is derived
    // from the verifier, so the two must change together, or the provider refuses the code as in
    // the "wrong verifier" row.
    cfg->port = port;
    cfg->clientsecret = clientSecret;
    cfg->code_verifier = verifier;
    cfg->code_challenge = FakeOidcHandler::s256(verifier);
    cfg->code_challenge_method = "S256";
    return cfg;
}

// Takes the oldest unread token_ready emission, waiting for one if needed. Because it removes what
// it returns, a later m_ready->count() of 0 means that nothing further was reported.
Result TestNetworkThread::waitToken(int timeoutMs)
{
    // QSignalSpy::wait() only notices emissions made after it is called. A result that is already
    // queued has to be checked for first, or the wait would run to its timeout.
    if (m_ready->isEmpty() && !m_ready->wait(timeoutMs))
        return {};
    const QList<QVariant> args = m_ready->takeFirst();
    const Result r { args.at(0).value<std::shared_ptr<token>>(),
        args.at(1).value<std::shared_ptr<hauth::error>>() };
    // Recording here covers each token that passes through any test. The access, refresh and ID
    // tokens can be empty, and an empty string would be found in any log.
    if (r.tok)
        for (const QString &s : { r.tok->access_token, r.tok->refresh_token, r.tok->id_token })
            if (!s.isEmpty())
                m_secrets << s;
    return r;
}

// Plays the browser's part by having the provider issue a code for alice bound to the challenge,
// then exchanges it. An empty Result means that the configuration failed to load or no answer
// came. The exchange itself posts to the token path, so tests that count requests take their
// starting count afterwards.
Result TestNetworkThread::signIn()
{
    const auto cfg = loadedConfig();
    if (!cfg)
        return {};
    const QString code
        = m_provider.oidc->issueCode("alice", cfg->code_challenge, "http://localhost:4711/callback");
    m_secrets << code;
    m_net->create_token(cfg, code);
    return waitToken();
}

void TestNetworkThread::codeExchangeWithPkce()
{
    const Result r = signIn();
    // The signal carries an error object on success too; ok() tells the outcomes apart, not a null
    // pointer.
    QVERIFY(r.tok && r.err);
    QVERIFY2(r.err->ok(), qPrintable(r.err->text()));
    QVERIFY(r.tok->is_valid());
    QVERIFY(r.tok->has_id_token());
    QCOMPARE(m_provider.oidc->userOfAccessToken(r.tok->access_token), QStringLiteral("alice"));
    QVERIFY(r.tok->identityobj && r.tok->openidcfg);
    QCOMPARE(r.tok->token_endpoint().path(), m_provider.oidc->tokenPath());

    // Relies on the token request being the last one that a sign-in sends.
    const FakeRequest post = m_provider.service.lastRequest();
    QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(post.header("Accept"), QByteArray("application/json"));
    QCOMPARE(post.header("User-Agent"), QByteArray("HarvoTest/1.0"));
    QCOMPARE(post.header("X-Client-SessionID").size(), 40);
    const QUrlQuery form = formOf(post);
    QCOMPARE(form.queryItemValue("grant_type"), QStringLiteral("authorization_code"));
    // FullyDecoded undoes the percent-encoding, so the comparison does not depend on which
    // characters of the address were escaped.
    QCOMPARE(form.queryItemValue("redirect_uri", QUrl::FullyDecoded),
        QStringLiteral("http://localhost:4711/callback"));
    QCOMPARE(form.queryItemValue("client_id"), QStringLiteral("desktop"));
    QCOMPARE(form.queryItemValue("code_verifier"), verifier);
}

// Each row gives a failure and the error kind it must become. A 401 here is a ServerError, whereas
// refreshFailuresNotRetried() expects AuthenticationRequired for the same fault. Rows with an
// empty logged column skip the log check.
void TestNetworkThread::codeExchangeFailures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("wrongVerifier");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<QString>("logged"); // the provider's code in the log
    QTest::newRow("400 invalid_grant") << Fault::InvalidGrant << false << int(error::AuthenticationRequired)
                                       << false << "HTTP 400 invalid_grant";
    QTest::newRow("400 two factor") << Fault::TwoFactor << false << int(error::TwoFactorRequired) << false
                                    << "HTTP 400 invalid_client_or_otp_missing_or_wrong";
    QTest::newRow("401 invalid_client")
        << Fault::Unauthorized << false << int(error::ServerError) << false << "HTTP 401 invalid_client";
    QTest::newRow("503 html") << Fault::ServerErrorHtml << false << int(error::Message) << false << QString();
    QTest::newRow("200 html") << Fault::Html << false << int(error::Message) << false << QString();
    // The provider does not answer, so the 400 ms limit set in init() ends the request. This is
    // the one row where is_timeout() must be true.
    QTest::newRow("stall") << Fault::Stall << false << int(error::Message) << true << QString();
    // No fault is injected here: the provider's own PKCE check has to refuse the code.
    QTest::newRow("wrong verifier") << Fault::None << true << int(error::AuthenticationRequired) << false
                                    << "HTTP 400 invalid_grant";
}

void TestNetworkThread::codeExchangeFailures()
{
    QFETCH(Fault, fault);
    QFETCH(bool, wrongVerifier);
    QFETCH(int, kind);
    QFETCH(bool, timeout);
    QFETCH(QString, logged);
    // Earlier tests may have logged the same text, so the check at the end asks for exactly one
    // more occurrence than now.
    const int loggedBefore = logText().count(logged.toUtf8());
    const auto cfg = loadedConfig();
    QVERIFY(cfg);
    const QString code
        = m_provider.oidc->issueCode("alice", cfg->code_challenge, "http://localhost:4711/callback");
    // Changed only after the code was issued, so the code stays bound to the challenge of the
    // original verifier and the exchange sends one that does not match.
    if (wrongVerifier)
        cfg->code_verifier = "not-the-verifier-that-was-challenged-0000000";
    m_provider.oidc->setTokenFault(fault);
    m_net->create_token(cfg, code);
    const Result r = waitToken();
    QVERIFY(r.err);
    QVERIFY(!r.err->ok());
    QCOMPARE(int(r.err->kind()), kind);
    QCOMPARE(r.err->is_timeout(), timeout);
    // A failed exchange still delivers a token object, but one that is not valid.
    QVERIFY(!r.tok->is_valid());
    if (!logged.isEmpty())
        QCOMPARE(logText().count(logged.toUtf8()), loggedBefore + 1);
}

void TestNetworkThread::oversizedRepliesAreCutOff_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("code exchange") << "token";
    QTest::newRow("customer information") << "customer";
    QTest::newRow("one-time token") << "createToken";
}

// Each reply is well formed but padded with 2 MiB, so a failure must come from the size and not
// from parsing. The three rows cover the token, customer and one-time token requests.
void TestNetworkThread::oversizedRepliesAreCutOff()
{
    QFETCH(QString, request);
    // Signing in has to come before the routes below, because one of them replaces the token path
    // with the oversized answer.
    const Result signedIn = signIn();
    QVERIFY(signedIn.err && signedIn.err->ok());
    // Well-formed answers that would be taken, were they not far too big.
    const QByteArray padding(2 * 1024 * 1024, 'x');
    const QByteArray customer = R"({"brand_code":"MARVOLA","username":"alice","pad":")" + padding + "\"}";
    m_provider.service.route("GET", "/account/v1/customer", FakeReply::json(customer));
    m_provider.service.route("GET", "/rest/token/alice/createToken",
        FakeReply::xml("<token><authToken>" + padding + "</authToken></token>"));
    const QByteArray tok
        = R"({"access_token":"oversized-access","refresh_token":"oversized-refresh","id_token":"oversized-id","pad":")"
        + padding + "\"}";
    m_provider.service.route("POST", m_provider.oidc->tokenPath(), FakeReply::json(tok));
    // A copy, so that setting the user name leaves the signed-in token alone. The name forms part
    // of the createToken path routed above.
    auto old = std::make_shared<token>(*signedIn.tok);
    old->mUsername = "alice";
    if (request == "token") {
        const auto cfg = loadedConfig();
        QVERIFY(cfg);
        // The code need not be one that the provider issued, since the fixed route answers
        // whatever is posted.
        m_net->create_token(cfg, "any-code");
        const Result r = waitToken();
        QVERIFY(r.err && !r.err->ok());
        QVERIFY2(!r.tok->is_valid(), qPrintable(r.err->text()));
    } else if (request == "customer") {
        bool answered = false;
        Error err;
        m_net->get_user_info_for_patch(old, [&](std::shared_ptr<token>, QString, QString, Error e) {
            answered = true;
            err = e;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QVERIFY2(err.code() != Error::NoError, qPrintable(err.message()));
        // The message must stay short, which shows that the padded body was not copied into it.
        QVERIFY(err.message().size() < 200);
    } else {
        m_net->patch_token("PC1", old);
        const Result r = waitToken();
        QVERIFY(r.err);
        // The migration must stop at the oversized reply. The loop then checks that the padding
        // was not passed on in a token request; the sign-in's own POST is also in the list and is
        // well below 4096 bytes.
        QCOMPARE(r.err->text(), QStringLiteral("Unable to create_intermediate_token"));
        for (const FakeRequest &q : m_provider.service.requests())
            QVERIFY(q.method != "POST" || q.path != m_provider.oidc->tokenPath() || q.body.size() < 4096);
    }
    // A request that was cut off must no longer count as in flight.
    QCOMPARE(m_net->in_flight(), 0);
}

void TestNetworkThread::refusedCustomerReplyStaysOutOfTheError()
{
    const Result signedIn = signIn();
    QVERIFY(signedIn.err && signedIn.err->ok());
    m_provider.service.route("GET", "/account/v1/customer",
        FakeReply::json(R"({"error":"invalid_token","detail":"body-text-never-shown"})", 401));
    Error err;
    bool answered = false;
    m_net->get_user_info_for_patch(signedIn.tok, [&](std::shared_ptr<token>, QString, QString, Error e) {
        answered = true;
        err = e;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    // The reply has two fields: the error code belongs in the message, next to the HTTP status,
    // while the detail text must reach neither the message nor the log.
    QCOMPARE(err.code(), Error::UnkownError);
    QCOMPARE(err.message(), QStringLiteral("HTTP 401 invalid_token"));
    QVERIFY(!logText().contains("body-text-never-shown"));
}

void TestNetworkThread::refreshRotatesTokens()
{
    const Result first = signIn();
    QVERIFY(first.err && first.err->ok());
    // The test sets the user name itself, so finding it on the second token shows that a refresh
    // carries it over.
    first.tok->mUsername = "alice";
    m_net->refresh_token(first.tok, nullptr);
    // Checked before the event loop runs again: the refresh counts as started as soon as the call
    // returns.
    QVERIFY(m_net->is_refreshing());
    const Result second = waitToken();
    QVERIFY(second.err && second.err->ok());
    QVERIFY(second.tok->is_valid());
    QVERIFY(second.tok->refresh_token != first.tok->refresh_token);
    QVERIFY(!m_provider.oidc->isRefreshTokenLive(first.tok->refresh_token));
    // These compare pointers: the new token shares the identity and configuration objects of the
    // old one and does not get fresh copies.
    QCOMPARE(second.tok->identityobj, first.tok->identityobj);
    QCOMPARE(second.tok->openidcfg, first.tok->openidcfg);
    QCOMPARE(second.tok->mUsername, QStringLiteral("alice"));
    const QUrlQuery form = formOf(m_provider.service.lastRequest());
    QCOMPARE(form.queryItemValue("grant_type"), QStringLiteral("refresh_token"));
    QCOMPARE(form.queryItemValue("client_secret"), clientSecret);

    // The old refresh token is spent: the provider refuses it.
    m_net->refresh_token(first.tok, nullptr);
    const Result third = waitToken();
    QCOMPARE(int(third.err->kind()), int(error::AuthenticationRequired));
}

void TestNetworkThread::refreshFailuresNotRetried_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("400 invalid_grant") << Fault::InvalidGrant;
    QTest::newRow("401") << Fault::Unauthorized;
}

// A 400 invalid_grant or a 401 is the provider's final word on the refresh token, so asking again
// is pointless. The result must arrive at once as AuthenticationRequired, with no retried signal.
void TestNetworkThread::refreshFailuresNotRetried()
{
    QFETCH(Fault, fault);
    const Result first = signIn();
    QVERIFY(first.err && first.err->ok());
    QSignalSpy retried(m_net.get(), &networkthread::retried);
    m_provider.oidc->setTokenFault(fault);
    m_net->refresh_token(first.tok, nullptr);
    const Result r = waitToken();
    QVERIFY(r.err);
    QCOMPARE(int(r.err->kind()), int(error::AuthenticationRequired));
    QCOMPARE(retried.count(), 0);
}

void TestNetworkThread::refreshRetriedUntilItWorks_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("503 html") << Fault::ServerErrorHtml;
    QTest::newRow("stall") << Fault::Stall;
}

void TestNetworkThread::refreshRetriedUntilItWorks()
{
    QFETCH(Fault, fault);
    const Result first = signIn();
    QVERIFY(first.err && first.err->ok());
    QSignalSpy retried(m_net.get(), &networkthread::retried);
    // Two attempts fail and the third succeeds, hence two retried signals and a single
    // token_ready.
    m_provider.oidc->setTokenFault(fault, 2);
    m_net->refresh_token(first.tok, nullptr);
    const Result r = waitToken(15000);
    QVERIFY(r.err);
    QVERIFY2(r.err->ok(), qPrintable(r.err->text()));
    QVERIFY(r.tok->is_valid());
    QCOMPARE(retried.count(), 2);
    QCOMPARE(m_ready->count(), 0); // the failures themselves were never reported
}

void TestNetworkThread::tenthFailureIsReported()
{
    const Result first = signIn();
    QVERIFY(first.err && first.err->ok());
    // Taken after the sign-in, so that its token request is not counted as a refresh attempt.
    const int before = m_provider.requestsTo(m_provider.oidc->tokenPath());
    QSignalSpy retried(m_net.get(), &networkthread::retried);
    // With -1 the fault does not run out, unlike the count of 2 in refreshRetriedUntilItWorks().
    m_provider.oidc->setTokenFault(Fault::ServerErrorHtml, -1);
    m_net->refresh_token(first.tok, nullptr);
    const Result r = waitToken(20000);
    QVERIFY(r.err);
    QVERIFY(!r.err->ok()); // an HTML 503 is a failure, not a provider "success"
    // When the attempts are used up, the caller gets back the very token object it passed in.
    QCOMPARE(r.tok, first.tok);
    // The first attempt is not a retry, so a limit of ten means ten requests but nine retried
    // signals.
    QCOMPARE(retried.count(), networkthread::MaxConsecutiveFailures - 1);
    QCOMPARE(
        m_provider.requestsTo(m_provider.oidc->tokenPath()) - before, networkthread::MaxConsecutiveFailures);
    QCOMPARE(m_net->queued_retries(), 0);
}

// Two refreshes that cannot succeed are answered locally: a token without a refresh token asks for
// a new sign-in, and an older token with an empty registration is reported as Uninitialized. No
// sign-in happens here, so the request count must be exactly zero.
void TestNetworkThread::refreshAnsweredWithoutRequest()
{
    token halfToken;
    halfToken.access_token = "only-access";
    m_net->refresh_token(std::make_shared<token>(halfToken), nullptr);
    Result r = waitToken(1000);
    QCOMPARE(int(r.err->kind()), int(error::AuthenticationRequired));

    token legacy;
    legacy.access_token = "a";
    legacy.refresh_token = "r";
    m_net->refresh_token(std::make_shared<token>(legacy), std::make_shared<registration>());
    r = waitToken(1000);
    QCOMPARE(int(r.err->kind()), int(error::Uninitialized));
    QCOMPARE(m_provider.service.requestCount(), 0);
}

// Calls made while a refresh is running join it. This matters because each refresh spends the
// refresh token: a second request with the same one would be refused.
void TestNetworkThread::oneRefreshInFlight()
{
    const Result first = signIn();
    QVERIFY(first.err && first.err->ok());
    const int before = m_provider.requestsTo(m_provider.oidc->tokenPath());
    m_net->refresh_token(first.tok, nullptr);
    m_net->refresh_token(first.tok, nullptr);
    m_net->refresh_token(first.tok, nullptr);
    const Result r = waitToken();
    QVERIFY(r.err && r.err->ok());
    // Leaves time for a surplus result or request to show up before the counts are checked.
    QTest::qWait(100);
    QCOMPARE(m_ready->count(), 0);
    QCOMPARE(m_provider.requestsTo(m_provider.oidc->tokenPath()) - before, 1);
}

// With a wait of 10000 ms, the answer at 1500 ms arrives before a second attempt is due, so one
// request is enough. With 1000 ms, the second attempt goes out about 500 ms before that answer.
// With 500 ms and an answer at 8000 ms, the refusal is reported without waiting for the first
// answer.
void TestNetworkThread::lateRefreshAnswerIsTaken_data()
{
    QTest::addColumn<int>("answerMs"); // when the provider's first answer leaves
    QTest::addColumn<int>("waitMs"); // how long a refresh is awaited
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("requests");
    // Past the time limit, before another attempt would go out.
    QTest::newRow("late answer") << 1500 << 10000 << true << 1;
    // The next attempt is refused (its refresh token was spent by the first)
    // and that refusal waits for the first answer.
    QTest::newRow("answer after a refusal") << 1500 << 1000 << true << 2;
    QTest::newRow("no answer: the refusal stands") << 8000 << 500 << false << 2;
}

void TestNetworkThread::lateRefreshAnswerIsTaken()
{
    QFETCH(int, answerMs);
    QFETCH(int, waitMs);
    QFETCH(bool, signedIn);
    QFETCH(int, requests);
    const Result first = signIn();
    QVERIFY(first.err && first.err->ok());
    networkthread::timing t;
    // Set only after the sign-in, which keeps the longer limit from init(). The 100 ms limit
    // passes long before any answer in the rows, so each one is late.
    t.post_timeout_ms = 100;
    t.refresh_wait_ms = waitMs;
    t.retry_delay = [](int) { return 10; };
    m_net->set_timing(t);
    const int before = m_provider.requestsTo(m_provider.oidc->tokenPath());
    // The provider spends the refresh token as the request arrives and
    // answers long after the time limit: a frozen or far service.
    m_provider.oidc->setTokenDelay(answerMs, 1);
    m_net->refresh_token(first.tok, nullptr);
    const Result r = waitToken(15000);
    QVERIFY(r.err);
    QCOMPARE(m_provider.requestsTo(m_provider.oidc->tokenPath()) - before, requests);
    // Spent in every row, even where no answer was taken: the provider uses the token up when the
    // request arrives.
    QVERIFY(!m_provider.oidc->isRefreshTokenLive(first.tok->refresh_token));
    if (!signedIn) {
        QCOMPARE(int(r.err->kind()), int(error::AuthenticationRequired));
        // Once the refusal has been reported, the unanswered first request must not linger.
        QCOMPARE(m_net->in_flight(), 0);
        return;
    }
    QVERIFY2(r.err->ok(), qPrintable(r.err->text()));
    QVERIFY(r.tok->is_valid());
    // The second attempt brought only a refusal, so a live refresh token here has to come from the
    // late first answer.
    QVERIFY(m_provider.oidc->isRefreshTokenLive(r.tok->refresh_token));
    QCOMPARE(r.tok->openidcfg, first.tok->openidcfg);
    QTest::qWait(200);
    QCOMPARE(m_ready->count(), 0); // nothing else is reported, the refusal neither
    QVERIFY(!m_net->is_refreshing());
    QCOMPARE(m_net->in_flight(), 0);
    QCOMPARE(m_net->queued_retries(), 0);

    // The late answer's refresh token is the one that works now.
    m_net->refresh_token(r.tok, nullptr);
    const Result next = waitToken();
    QVERIFY(next.err && next.err->ok());
}

void TestNetworkThread::legacyTokenRefresh()
{
    // A token of the older scheme is refreshed at the service's own token
    // address with the registered client.
    const Result first = signIn();
    QVERIFY(first.err && first.err->ok());
    // A token becomes one of the older scheme by losing its ID token, identity and configuration.
    // It is cleared on a copy, which keeps the refresh token that the provider still accepts.
    auto legacy = std::make_shared<token>(*first.tok);
    legacy->id_token.clear();
    legacy->identityobj.reset();
    legacy->openidcfg.reset();
    auto reg = std::make_shared<registration>();
    reg->client_id = "legacy-client";
    reg->client_secret = clientSecret;
    m_net->refresh_token(legacy, reg);
    const Result r = waitToken();
    QVERIFY2(r.err && r.err->ok(), r.err ? qPrintable(r.err->text()) : "no answer");
    QVERIFY(r.tok->is_valid());
    const FakeRequest post = m_provider.service.lastRequest();
    // The path and the upper-case grant type distinguish this request from the OpenID refresh,
    // which posts "refresh_token" in lower case.
    QCOMPARE(post.path, QStringLiteral("/auth/v1/token"));
    QCOMPARE(formOf(post).queryItemValue("grant_type"), QStringLiteral("REFRESH_TOKEN"));
    QCOMPARE(formOf(post).queryItemValue("client_id"), QStringLiteral("legacy-client"));
}

// The delays grow unevenly at first, from 15 s at k = 2 to 30 s and then 55 s. From k = 4 to k =
// 16 they rise by 60 s over 12 steps, 5 s a step on average. One more such step from 115 s gives
// exactly 120 s, so it is the row for 50 that shows the cap holding.
void TestNetworkThread::retryDelays_data()
{
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("ms");
    QTest::newRow("0") << 0 << 5000;
    QTest::newRow("1") << 1 << 10000;
    QTest::newRow("2") << 2 << 15000;
    QTest::newRow("3") << 3 << 30000;
    QTest::newRow("4") << 4 << 55000;
    QTest::newRow("16") << 16 << 115000;
    QTest::newRow("17 cap") << 17 << 120000;
    QTest::newRow("50 cap") << 50 << 120000;
}

void TestNetworkThread::retryDelays()
{
    QFETCH(int, k);
    QFETCH(int, ms);
    QCOMPARE(networkthread::retry_delay_ms(k), ms);
}

// Characters with a meaning in a form must be escaped: '+' becomes %2B, '&' becomes %26 and '='
// becomes %3D. A space becomes %20 and not '+', while ':' and '/' stay as they are. Other text is
// escaped byte by byte as UTF-8, so "ä" gives %C3%A4.
void TestNetworkThread::formEncoding_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("reserved") << "a+b?c%d" << QByteArray("k=a%2Bb%3Fc%25d");
    QTest::newRow("uri stays readable") << "http://localhost:1/cb" << QByteArray("k=http://localhost:1/cb");
    QTest::newRow("field separators") << "x&y=z" << QByteArray("k=x%26y%3Dz");
    QTest::newRow("utf-8") << QString::fromUtf8("ä ö") << QByteArray("k=%C3%A4%20%C3%B6");
}

void TestNetworkThread::formEncoding()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    QCOMPARE(networkthread::encode_form({ { QStringLiteral("k"), value } }), encoded);
}

void TestNetworkThread::passwordGrant_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::newRow("legacy token") << legacyToken << true;
    QTest::newRow("wrong") << "nope" << false;
}

void TestNetworkThread::passwordGrant()
{
    QFETCH(QString, password);
    QFETCH(bool, ok);
    const auto cfg = loadedConfig();
    QVERIFY(cfg);
    // The older token is sent as the password of a password grant, which is how an existing login
    // is exchanged for OpenID tokens.
    m_net->setup_from_hfstoken("alice", password, cfg);
    const Result r = waitToken();
    QVERIFY(r.err);
    QCOMPARE(r.err->ok(), ok);
    QCOMPARE(r.tok->is_valid(), ok);
    if (ok) {
        // The result must hold the same configuration object that was passed in, since later
        // refreshes take their endpoint and client from it.
        QCOMPARE(r.tok->openidcfg, cfg);
        QVERIFY(r.tok->identityobj);
    } else {
        QVERIFY(r.err->text().startsWith("Unable to initialize openid from ott grant: "));
    }
    const QUrlQuery form = formOf(m_provider.service.lastRequest());
    QCOMPARE(form.queryItemValue("scope", QUrl::FullyDecoded), QStringLiteral("offline_access openid"));
    QCOMPARE(form.queryItemValue("grant_type"), QStringLiteral("password"));
}

// The first reply has two authToken elements, and only the second value is registered with the
// provider. The row therefore succeeds only if the last element is used.
void TestNetworkThread::migrationThroughOneTimeToken_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::newRow("one-time token") << QByteArray(
        "<token><authToken>old</authToken><authToken>0tt-0ne-time</authToken></token>")
                                    << true;
    QTest::newRow("no authToken") << QByteArray("<token/>") << false;
}

// patch_token() first asks the service for a one-time token, authorised by the old access token,
// and then signs in with it. If the reply holds no authToken, the error differs from the one for
// an oversized reply.
void TestNetworkThread::migrationThroughOneTimeToken()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    m_provider.oidc->addLegacyToken("alice", "0tt-0ne-time");
    m_provider.service.route("GET", "/rest/token/alice/createToken", FakeReply::xml(reply));
    const Result signedIn = signIn();
    QVERIFY(signedIn.err && signedIn.err->ok());
    auto old = std::make_shared<token>(*signedIn.tok);
    old->mUsername = "alice";
    m_net->patch_token("PC1", old);
    const Result r = waitToken();
    QVERIFY(r.err);
    QCOMPARE(r.err->ok(), ok);
    if (ok) {
        QVERIFY(r.tok->is_valid());
        QCOMPARE(r.tok->mUsername, QStringLiteral("alice"));
        QVERIFY(r.tok->identityobj);
    } else {
        QCOMPARE(r.err->text(), QStringLiteral("Unable to do_patch"));
    }
    const QList<FakeRequest> requests = m_provider.service.requests();
    bool sawCreate = false;
    for (const FakeRequest &q : requests) {
        if (q.path == "/rest/token/alice/createToken") {
            sawCreate = true;
            QCOMPARE(q.header("Authorization"), "Bearer " + old->access_token.toLatin1());
        }
    }
    // Without this, the header check in the loop would pass unnoticed if the request had never
    // been sent.
    QVERIFY(sawCreate);
    // The shared legacy token is registered for alice again, so that other tests can count on it
    // whatever the registration above did to it.
    m_provider.oidc->addLegacyToken("alice", legacyToken);
}

void TestNetworkThread::sessionNameUserInfoAndLogout()
{
    const Result r = signIn();
    QVERIFY(r.err && r.err->ok());

    // Starts as an error, so the wait below can end only when the callback has delivered NoError.
    Error named(Error::UnkownError, "unset");
    m_net->set_session_name(r.tok, "Anna's PC", [&](Error e) { named = e; });
    QTRY_COMPARE_WITH_TIMEOUT(named.code(), Error::NoError, 10000);
    QCOMPARE(m_provider.oidc->lastSessionName(), QStringLiteral("Anna's PC"));

    QString brand;
    QString user;
    m_net->get_user_info_for_patch(r.tok, [&](std::shared_ptr<token>, QString b, QString u, Error) {
        brand = b;
        user = u;
    });
    // The callback sets the brand before the user, so once the user matches, the brand can be
    // checked without another wait.
    QTRY_COMPARE_WITH_TIMEOUT(user, QStringLiteral("alice"), 10000);
    QCOMPARE(brand, QStringLiteral("MARVOLA"));

    bool loggedOut = false;
    m_net->logout(r.tok, [&] { loggedOut = true; });
    QTRY_VERIFY_WITH_TIMEOUT(loggedOut, 10000);
    // Logging out has to end the session at the provider as well: the refresh token is no longer
    // accepted there.
    QVERIFY(!m_provider.oidc->isRefreshTokenLive(r.tok->refresh_token));
    QCOMPARE(
        m_provider.service.lastRequest().header("Authorization"), "Bearer " + r.tok->access_token.toLatin1());
}

// Supplies main() with a QCoreApplication, whose event loop the network calls and timers need, but
// without a display. The .moc file is included because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestNetworkThread)
#include "tst_networkthread.moc"
