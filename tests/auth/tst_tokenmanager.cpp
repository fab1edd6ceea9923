/*
 * Drives the token manager and its stores end to end against a fake provider, with storage in
 * memory and a clock that the test sets. A test usually puts a token in storage through start(),
 * waits for the initial load, and then moves m_now to make the token due. Manager signals pass
 * through a relay to the spies, while answers to a store arrive in callbacks that fill an Answer.
 * The provider replies from the test thread, so that thread must keep its event loop running
 * whenever a reply is expected.
 */
#include "authtestsupport.h"
#include "records/registration.h"
#include "tokens/manager.h"
#include "tokens/store.h"
#include "tokens/storetokensource.h"

#include <QThread>
#include <QtTest>

#include <atomic>

using namespace hauth;
using authtest::MemoryStorage;
using authtest::Provider;
using Fault = FakeOidcHandler::Fault;

namespace {

// Collects what a store hands to its callback. Both pointers stay null until the first answer, so
// wait for calls to reach 1 before reading them; a higher count shows that one request was
// answered twice.
struct Answer
{
    std::shared_ptr<token> tok;
    std::shared_ptr<hauth::error> err;
    int calls = 0;
};

// The callback keeps the bare pointer, so the Answer has to live for as long as the store may
// still call it.
store::token_callback into(Answer *a)
{
    return [a](std::shared_ptr<token> t, std::shared_ptr<hauth::error> e) {
        a->tok = t;
        a->err = e;
        ++a->calls;
    };
}

// The manager's signals re-emitted in the test thread, where the spies read them.
class Relay : public QObject
{
    Q_OBJECT

signals:
    void loaded(bool ok);
    void created(std::shared_ptr<hauth::token> token, std::shared_ptr<hauth::error> error);
    void authError();
    void mismatch(QString application, QString user);
};

} // namespace

class TestTokenManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadSurvivesBadFirstCopy_data();
    void loadSurvivesBadFirstCopy();
    void signedOutCallersGetAnError();
    void refreshAtTheMargin();
    void failedPersistKeepsPreviousToken();
    void oneRefreshForCallersOnManyThreads();
    void authFailureReportedOnce();
    void refusedAccessTokenIsRenewed();
    void frozenProviderKeepsTheSignIn();
    void migrationFreshLegacyToken();
    void migrationDueLegacyToken();
    void migrationCustomerGroupMismatch();
    void revokedLegacyTokenAsksForSignIn();
    void apiTokenSourceAndSessionName();
    void currentTokenReachesStores_data();
    void currentTokenReachesStores();
    void shutdownWithRefreshInFlight();

private:
    void start(const QByteArray &stored);
    bool waitLoaded(bool *ok);
    // The provider answers each token request with a new token, 300 ms late.
    void delayRefreshes()
    {
        // The lambda runs for each request, so every refresh gets a token of its own, with the
        // access lifetime set at that moment. The delay holds a refresh open while other callers
        // arrive. init() clears the route again.
        m_provider.service.route("POST", m_provider.oidc->tokenPath(), [this](const FakeRequest &) {
            return FakeReply::json(m_provider.oidc->mintToken("alice")).delayed(300);
        });
    }
    // Requests of an earlier test may still arrive: count those of this token.
    int refreshesOf(const token &t) const
    {
        int n = 0;
        // Adds 1 when a request went to the token path and its body holds this refresh token as
        // plain text. Refreshes made with a successor token are therefore not counted.
        for (const FakeRequest &r : m_provider.service.requests())
            n += r.path == m_provider.oidc->tokenPath() && r.body.contains(t.refresh_token.toLatin1());
        return n;
    }

    // One provider serves all the tests; the storage is new for each test, and the manager, relay
    // and load spy are new for each start().
    Provider m_provider;
    std::shared_ptr<MemoryStorage> m_storage;
    std::shared_ptr<manager> m_manager;
    // Seconds since the epoch, read by the manager through now_secs. It is atomic because that
    // read can come from another thread than the test's.
    std::atomic<qint64> m_now { 0 };
    std::unique_ptr<QSignalSpy> m_loaded;
    std::unique_ptr<Relay> m_relay;
    // start() copies this into the manager's timing, so a test has to change it before calling
    // start().
    int m_postTimeoutMs = 5000;
};

void TestTokenManager::initTestCase()
{
    QVERIFY(m_provider.start());
    // The same one-time token is returned by the createToken routes in the migration tests; the
    // two texts must stay equal for the password grant to be accepted.
    m_provider.oidc->addLegacyToken("alice", "0tt-for-alice");
}

void TestTokenManager::init()
{
    // The provider outlives a test, so whatever the last one did to its routes, fault, brand and
    // lifetime is undone here. Tests can therefore change these and return early on a failed
    // check.
    m_provider.service.clearRoutes();
    m_provider.service.clearRequests();
    m_provider.oidc->setTokenFault(Fault::None, 0);
    m_provider.oidc->setBrandCode("MARVOLA");
    m_provider.oidc->setAccessLifetime(300);
    m_provider.installMaintainer();
    m_storage = std::make_shared<MemoryStorage>();
    // Begins at the real time because the provider stamps its tokens with the real clock.
    m_now = QDateTime::currentSecsSinceEpoch();
    m_postTimeoutMs = 5000;
}

void TestTokenManager::cleanup()
{
    // Shutdown comes first, while the receivers of the manager's signals still exist. Then the spy
    // goes before the relay it watches, and the relay before the manager.
    store::shutdown();
    m_loaded.reset();
    m_relay.reset();
    m_manager.reset();
}

// Builds and starts a manager on the current m_storage. An empty argument stores nothing, which is
// how a test begins signed out.
void TestTokenManager::start(const QByteArray &stored)
{
    if (!stored.isEmpty())
        m_storage->values.insert(manager::TokenKey, stored);
    // The callbacks hold this copy of the shared pointer, so a manager keeps its own storage even
    // after a test puts a new one in m_storage.
    auto storage = m_storage;
    manager::timing t;
    // Checks come every 20 ms so that a short wait proves something: 150 ms leaves room for about
    // seven of them.
    t.refresh_check_ms = 20;
    t.patch_retry_ms = 50;
    t.now_secs = [this] { return m_now.load(); };
    t.network.post_timeout_ms = m_postTimeoutMs;
    t.network.retry_delay = [](int) { return 20; };
    hauthconfig cfg = m_provider.config();
    cfg.device_name = "PC1";
    m_manager = register_metatypes([storage](const QString &k) { return storage->read(k); },
        [storage](const QString &k, const QByteArray &b) { storage->write(k, b); },
        [] {
            auto c = std::make_shared<credentials>();
            c->username = "alice";
            return c;
        },
        cfg, t);
    m_relay = std::make_unique<Relay>();
    connect(m_manager.get(), &manager::initial_token_loaded, m_relay.get(), &Relay::loaded);
    connect(m_manager.get(), &manager::token_created, m_relay.get(), &Relay::created);
    connect(m_manager.get(), &manager::authentication_error, m_relay.get(), &Relay::authError);
    connect(m_manager.get(), &manager::customer_group_mismatch, m_relay.get(), &Relay::mismatch);
    m_loaded = std::make_unique<QSignalSpy>(m_relay.get(), &Relay::loaded);
    // Comes last, because a signal sent before the relay and the load spy are connected would be
    // lost and waitLoaded() would run into its time limit.
    store::initialize();
}

// Returns false only when no load was reported in 10 s, and then leaves *ok alone. Whether a token
// was loaded is told by *ok, so callers check both.
bool TestTokenManager::waitLoaded(bool *ok)
{
    // The signal may already have been recorded, and wait() reacts only to a new one, hence the
    // look at the list first.
    if (m_loaded->isEmpty() && !m_loaded->wait(10000))
        return false;
    *ok = m_loaded->first().first().toBool();
    return true;
}

void TestTokenManager::loadSurvivesBadFirstCopy_data()
{
    QTest::addColumn<QByteArray>("firstRead");
    // JSON cut off in the middle of a key, as a half-written value would be.
    QTest::newRow("damaged") << QByteArray("{\"access_tok");
    QTest::newRow("empty") << QByteArray();
}

void TestTokenManager::loadSurvivesBadFirstCopy()
{
    QFETCH(QByteArray, firstRead);
    const token t = authtest::providerToken(m_provider, "alice");
    // Only the first read is spoilt. The good token that start() stores is found only if the load
    // reads again.
    m_storage->scriptedReads << firstRead;
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok));
    QVERIFY(ok);
    auto s = store::create();
    Answer a;
    s->get(into(&a));
    QTRY_COMPARE_WITH_TIMEOUT(a.calls, 1, 10000);
    QVERIFY(a.err->ok());
    // The same access token as the stored one: it was loaded, not replaced by a refresh.
    QCOMPARE(a.tok->access_token, t.access_token);
    QCOMPARE(a.tok->mUsername, QStringLiteral("alice"));
}

void TestTokenManager::signedOutCallersGetAnError()
{
    // Both scripted reads are junk and nothing is stored behind them, so reading again does not
    // help and the load reports false.
    m_storage->scriptedReads << "junk"
                             << "junk";
    start(QByteArray());
    // Starts as true so that the check below passes only if the load really reported false.
    bool ok = true;
    QVERIFY(waitLoaded(&ok));
    QVERIFY(!ok);
    QTRY_VERIFY(m_manager->needs_credentials());
    auto s = store::create();
    Answer a;
    s->get(into(&a));
    QTRY_COMPARE_WITH_TIMEOUT(a.calls, 1, 10000);
    QVERIFY(!a.err->ok());
    QCOMPARE(int(a.err->kind()), int(error::AuthenticationRequired));
    // The error is given without asking the provider at all.
    QCOMPARE(m_provider.service.requestCount(), 0);
}

void TestTokenManager::refreshAtTheMargin()
{
    const token t = authtest::providerToken(m_provider, "alice");
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    QSignalSpy created(m_relay.get(), &Relay::created);
    m_provider.oidc->setAccessLifetime(3600); // the new token is not due at once

    // init() set a lifetime of 300 s, so the token becomes due at created_at + 300 less the
    // margin. This is one second earlier.
    m_now = t.created_at + t.expires_in - token::RefreshMarginSecs - 1;
    QTest::qWait(150); // several checks, one second before the margin
    QCOMPARE(refreshesOf(t), 0);

    // The boundary itself counts as due: exactly the margin left is enough to start a refresh.
    m_now = t.created_at + t.expires_in - token::RefreshMarginSecs;
    QTRY_COMPARE_WITH_TIMEOUT(created.count(), 1, 10000);
    const auto fresh = created.first().at(0).value<std::shared_ptr<token>>();
    QVERIFY(created.first().at(1).value<std::shared_ptr<hauth::error>>()->ok());
    QVERIFY(fresh->refresh_token != t.refresh_token);
    // The new token is already in storage when its signal is seen; a refresh reported as good has
    // been persisted.
    QCOMPARE(token(m_storage->value(manager::TokenKey)).refresh_token, fresh->refresh_token);
    QCOMPARE(refreshesOf(t), 1);
}

void TestTokenManager::failedPersistKeepsPreviousToken()
{
    const token t = authtest::providerToken(m_provider, "alice");
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    // The provider has no fault set, so the refresh itself works and only the storing goes wrong.
    // The manager then has to report an error together with the old token, and keep that token as
    // the current one.
    m_storage->corruptWrites = true;
    QSignalSpy created(m_relay.get(), &Relay::created);
    // The kept token is still due: the clock is turned back as the manager reports,
    // before its next check could refresh again with a refresh token already spent.
    const qint64 calm = t.created_at;
    // A direct connection runs the lambda inside the emit, in the emitting thread; a queued one
    // could come after the next check, only 20 ms away. The value is captured by copy because the
    // connection lasts until the manager is gone, longer than this function.
    connect(
        m_manager.get(), &manager::token_created, this, [this, calm] { m_now = calm; }, Qt::DirectConnection);
    m_now = t.expires_at;
    QTRY_COMPARE_WITH_TIMEOUT(created.count(), 1, 10000);
    const auto reported = created.first().at(0).value<std::shared_ptr<token>>();
    const auto e = created.first().at(1).value<std::shared_ptr<hauth::error>>();
    QCOMPARE(e->text(), QStringLiteral("Unable to persist token."));
    QCOMPARE(reported->refresh_token, t.refresh_token);
    QCOMPARE(m_manager->current_token()->refresh_token, t.refresh_token);
}

void TestTokenManager::oneRefreshForCallersOnManyThreads()
{
    const token t = authtest::providerToken(m_provider, "alice");
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    // The 300 ms delay keeps the one refresh open long enough for the workers to start and ask.
    delayRefreshes();
    m_provider.oidc->setAccessLifetime(3600); // the new token is not due at once
    m_now = t.expires_at; // due; the timer and every caller want a refresh

    // Four threads with five requests each make 20 answers, all of which must come from a single
    // refresh.
    constexpr int threads = 4;
    constexpr int perThread = 5;
    std::atomic<int> answered { 0 };
    std::atomic<int> good { 0 };
    QList<QThread *> workers;
    for (int i = 0; i < threads; ++i) {
        // Each worker creates its own store and runs its own event loop to receive the answers.
        // The counter mine is a plain int that the poll timer reads in the worker, so the test
        // relies on the callbacks running there too; the totals shared between workers are atomic.
        QThread *thread = QThread::create([&] {
            auto s = store::create();
            int mine = 0;
            for (int k = 0; k < perThread; ++k)
                s->get([&, mine = &mine](std::shared_ptr<token> tok, std::shared_ptr<hauth::error> e) {
                    ++*mine;
                    answered.fetch_add(1);
                    if (e->ok() && tok->is_valid())
                        good.fetch_add(1);
                });
            QEventLoop loop;
            QTimer deadline;
            QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
            // Ends the loop if an answer is missing, so the worker finishes and the totals show
            // the failure. It is shorter than the 15 s that the test thread waits.
            deadline.start(10000);
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (mine == perThread)
                    loop.quit();
            });
            poll.start(5);
            loop.exec();
        });
        workers << thread;
        thread->start();
    }
    // The fake answers from this thread: keep its loop running while waiting.
    QTRY_COMPARE_WITH_TIMEOUT(answered.load(), threads * perThread, 15000);
    // The workers use this function's locals by reference, so they are joined before it returns,
    // and deleted here because nothing else owns them.
    for (QThread *w : workers) {
        QVERIFY(w->wait(15000));
        delete w;
    }
    QCOMPARE(good.load(), threads * perThread);
    QCOMPARE(refreshesOf(t), 1);
}

void TestTokenManager::authFailureReportedOnce()
{
    const token t = authtest::providerToken(m_provider, "alice");
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    QSignalSpy authErrors(m_relay.get(), &Relay::authError);
    m_provider.oidc->setTokenFault(Fault::InvalidGrant, -1);
    m_now = t.expires_at;
    QTRY_COMPARE_WITH_TIMEOUT(authErrors.count(), 1, 10000);
    QTRY_VERIFY(m_manager->needs_credentials());

    auto s = store::create();
    Answer a;
    s->get(into(&a));
    QTRY_COMPARE_WITH_TIMEOUT(a.calls, 1, 10000);
    QCOMPARE(int(a.err->kind()), int(error::AuthenticationRequired));
    // The clock still stands at the expiry, so the token remains due during this wait. Only the
    // signed-out state keeps the checks from refreshing or reporting again.
    QTest::qWait(150);
    QCOMPARE(authErrors.count(), 1);
    QCOMPARE(refreshesOf(t), 1); // no refresh while signed out
}

void TestTokenManager::refusedAccessTokenIsRenewed()
{
    const token t = authtest::providerToken(m_provider, "alice");
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    QSignalSpy authErrors(m_relay.get(), &Relay::authError);
    auto s = store::create();

    // Refused well before its expiry: refreshed at once.
    Answer renewed;
    // The clock has not moved, so the refusal alone causes this refresh.
    s->renew(t.access_token, false, into(&renewed));
    QTRY_COMPARE_WITH_TIMEOUT(renewed.calls, 1, 10000);
    QVERIFY(renewed.err->ok());
    QVERIFY(renewed.tok->access_token != t.access_token);
    QCOMPARE(refreshesOf(t), 1);

    // A second caller that held the old one gets the new one, no new refresh.
    Answer late;
    // The same call as the first one, but the token passed in is no longer the current one.
    s->renew(t.access_token, false, into(&late));
    QTRY_COMPARE_WITH_TIMEOUT(late.calls, 1, 10000);
    QCOMPARE(late.tok->access_token, renewed.tok->access_token);
    // Counts every request to the token path, so a refresh made with the renewed token would show
    // up here, which refreshesOf(t) would miss.
    QCOMPARE(m_provider.requestsTo(m_provider.oidc->tokenPath()), 1);
    QCOMPARE(authErrors.count(), 0);

    // The replacement refused too: the sign-in is asked for.
    Answer refused;
    s->renew(renewed.tok->access_token, true, into(&refused));
    QTRY_COMPARE_WITH_TIMEOUT(refused.calls, 1, 10000);
    QCOMPARE(int(refused.err->kind()), int(error::AuthenticationRequired));
    QTRY_COMPARE(authErrors.count(), 1);
    QVERIFY(m_manager->needs_credentials());
}

void TestTokenManager::frozenProviderKeepsTheSignIn()
{
    // The provider stops answering across a refresh for ten time limits, then
    // answers: it spent the refresh token when the request came in, so the
    // late answer holds the only one that still works.
    const token t = authtest::providerToken(m_provider, "alice");
    m_postTimeoutMs = 200;
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    QSignalSpy authErrors(m_relay.get(), &Relay::authError);
    QSignalSpy created(m_relay.get(), &Relay::created);
    m_provider.oidc->setAccessLifetime(3600);
    // Delays one token request by 2000 ms against the 200 ms limit set above. The lifetime of 3600
    // s keeps the token that arrives late from being due at once.
    m_provider.oidc->setTokenDelay(2000, 1);
    m_now = t.expires_at; // due: a caller now waits for the refresh
    auto s = store::create();
    Answer a;
    s->get(into(&a));
    QTRY_COMPARE_WITH_TIMEOUT(a.calls, 1, 15000);
    QVERIFY2(a.err->ok(), qPrintable(a.err->text()));
    QVERIFY(a.tok->refresh_token != t.refresh_token);
    QVERIFY(m_provider.oidc->isRefreshTokenLive(a.tok->refresh_token));
    QCOMPARE(token(m_storage->value(manager::TokenKey)).refresh_token, a.tok->refresh_token);
    QCOMPARE(refreshesOf(t), 1); // the spent token was never sent again
    QCOMPARE(authErrors.count(), 0);
    QVERIFY(!m_manager->needs_credentials());

    // And the sign-in goes on with the rotated token (whose successor is
    // not due at once).
    m_provider.oidc->setAccessLifetime(7200);
    m_now = a.tok->expires_at;
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->current_token()->refresh_token != a.tok->refresh_token, 10000);
    QVERIFY(m_manager->current_token()->is_valid());
    QCOMPARE(authErrors.count(), 0);
}

void TestTokenManager::migrationFreshLegacyToken()
{
    // A token of the older scheme, still fresh: brand configuration, user
    // information, a one-time token, then the password grant.
    m_provider.service.route("GET", "/rest/token/alice/createToken",
        FakeReply::xml("<token><authToken>0tt-for-alice</authToken></token>"));
    const token legacy = authtest::providerToken(m_provider, "alice", false);
    start(legacy.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    QSignalSpy created(m_relay.get(), &Relay::created);
    QTRY_COMPARE_WITH_TIMEOUT(created.count(), 1, 10000);
    QVERIFY(created.first().at(1).value<std::shared_ptr<hauth::error>>()->ok());
    const token stored(m_storage->value(manager::TokenKey));
    // The id token shows that the stored token came from the new grant and is not the legacy one
    // written back.
    QVERIFY(stored.has_id_token());
    QVERIFY(stored.identityobj);
    QTRY_VERIFY(!m_manager->is_migrating()); // ends once the new token is stored

    const QList<FakeRequest> requests = m_provider.service.requests();
    // A fresh legacy token is not refreshed first; the migration begins with the brand
    // configuration.
    QCOMPARE(requests.first().path, QStringLiteral("/rest/info/linksByBrand/MARVOLA"));
}

void TestTokenManager::migrationDueLegacyToken()
{
    m_provider.service.route("GET", "/rest/token/alice/createToken",
        FakeReply::xml("<token><authToken>0tt-for-alice</authToken></token>"));
    registration reg;
    reg.client_id = "legacy-client";
    m_storage->values.insert(manager::RegistrationKey, reg.to_json_bytes());
    const token legacy = authtest::providerToken(m_provider, "alice", false);
    // Ten seconds past the expiry, so the legacy token has to be refreshed before it can be
    // migrated. The first request checked at the end shows that order.
    m_now = legacy.expires_at + 10;
    start(legacy.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    QSignalSpy created(m_relay.get(), &Relay::created);
    // The refresh is under way; new tokens are made on the real clock.
    m_now = QDateTime::currentSecsSinceEpoch();
    QTRY_COMPARE_WITH_TIMEOUT(created.count(), 1, 10000);
    QVERIFY(created.first().at(1).value<std::shared_ptr<hauth::error>>()->ok());
    QVERIFY(token(m_storage->value(manager::TokenKey)).has_id_token());
    QVERIFY(!m_manager->is_migrating());
    QCOMPARE(m_provider.service.requests().first().path, QStringLiteral("/auth/v1/token"));
}

void TestTokenManager::migrationCustomerGroupMismatch()
{
    m_provider.oidc->setBrandCode("marvola"); // differs in case only
    const token legacy = authtest::providerToken(m_provider, "alice", false);
    // The configuration for MARVOLA names this provider as the issuer, which leaves the brand code
    // as the difference that the manager finds.
    m_provider.service.route("GET", "/rest/info/linksByBrand/MARVOLA",
        FakeReply::json(QJsonDocument(QJsonObject { { "realmUrl", m_provider.oidc->issuer() } }).toJson()));
    start(legacy.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    QSignalSpy mismatch(m_relay.get(), &Relay::mismatch);
    QTRY_COMPARE_WITH_TIMEOUT(mismatch.count(), 1, 10000);
    QCOMPARE(mismatch.first().at(0).toString(), QStringLiteral("MARVOLA"));
    QCOMPARE(mismatch.first().at(1).toString(), QStringLiteral("marvola"));
    // start() puts the token straight into the values, so it does not count as a write. Zero means
    // the manager left the stored legacy token untouched.
    QCOMPARE(m_storage->writes, 0);
    m_now = legacy.expires_at + 100; // due, but refresh stopped for good
    QTest::qWait(150);
    QCOMPARE(m_provider.requestsTo("/auth/v1/token"), 0);
}

void TestTokenManager::revokedLegacyTokenAsksForSignIn()
{
    registration reg;
    reg.client_id = "legacy-client";
    m_storage->values.insert(manager::RegistrationKey, reg.to_json_bytes());
    token legacy = authtest::providerToken(m_provider, "alice", false);
    // Replaced after minting, so the token looks normal in storage and fails only when the
    // provider is asked to refresh it.
    legacy.refresh_token = "revoked";
    m_now = legacy.expires_at + 10;
    start(legacy.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    QSignalSpy authErrors(m_relay.get(), &Relay::authError);
    QTRY_COMPARE_WITH_TIMEOUT(authErrors.count(), 1, 10000);
    QVERIFY(!m_manager->is_migrating());
    QTest::qWait(200); // no retry loop behind it
    // The wait above is far longer than the 20 ms check and the 50 ms patch retry set in start(),
    // so a loop would have sent more than this one request.
    QCOMPARE(m_provider.requestsTo("/auth/v1/token"), 1);
}

void TestTokenManager::apiTokenSourceAndSessionName()
{
    const token t = authtest::providerToken(m_provider, "alice");
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    storetokensource source;
    QString access;
    // Starts as an error, because the wait below looks for NoError and must not be satisfied
    // before the callback has run. The rename further down does the same.
    Error err(Error::UnkownError, "unset");
    source.get([&](const QString &a, const Error &e) {
        access = a;
        err = e;
    });
    QTRY_COMPARE_WITH_TIMEOUT(err.code(), Error::NoError, 10000);
    QCOMPARE(access, t.access_token);
    QCOMPARE(source.username(), QStringLiteral("alice"));

    auto s = store::create();
    Error renamed(Error::UnkownError, "unset");
    s->rename_session("Anna's PC", [&](Error e) { renamed = e; });
    QTRY_COMPARE_WITH_TIMEOUT(renamed.code(), Error::NoError, 10000);
    QCOMPARE(m_provider.oidc->lastSessionName(), QStringLiteral("Anna's PC"));

    bool out = false;
    s->logout([&] { out = true; });
    QTRY_VERIFY_WITH_TIMEOUT(out, 10000);
    // Checked without another wait: by the time the logout callback runs, the provider has already
    // dropped the refresh token.
    QVERIFY(!m_provider.oidc->isRefreshTokenLive(t.refresh_token));
}

void TestTokenManager::currentTokenReachesStores_data()
{
    QTest::addColumn<bool>("refreshUnderWay");
    QTest::newRow("nothing under way: the asking store alone") << false;
    QTest::newRow("a refresh under way: every store") << true;
}

void TestTokenManager::currentTokenReachesStores()
{
    QFETCH(bool, refreshUnderWay);
    const token t = authtest::providerToken(m_provider, "alice");
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    delayRefreshes();
    QSignalSpy created(m_relay.get(), &Relay::created);
    auto waiting = store::create();
    Answer renewed;
    // With the 300 ms delay in place, this refresh is still open when the two get() calls below
    // are answered.
    if (refreshUnderWay)
        waiting->renew(t.access_token, false, into(&renewed));
    // A store dropped with its request on the way is never answered.
    auto dropped = store::create();
    Answer gone;
    dropped->get(into(&gone));
    // Destroys the store before the event loop runs again, so its callback must stay silent
    // although the manager still handles the request.
    dropped.reset();
    auto asking = store::create();
    Answer a;
    asking->get(into(&a));
    QTRY_COMPARE_WITH_TIMEOUT(a.calls, 1, 10000);
    QVERIFY(a.err->ok());
    // The token is not due, so get() hands out the current one and does not wait for the refresh.
    QCOMPARE(a.tok->access_token, t.access_token);
    QCOMPARE(gone.calls, 0);
    if (!refreshUnderWay) {
        // An answer meant for the asking store alone does not go out as token_created.
        QCOMPARE(created.count(), 0);
        QCOMPARE(refreshesOf(t), 0);
        return;
    }
    // Each get() answered every store, the renewing one first, which takes
    // the current token as well; the refresh's own answer still follows.
    QCOMPARE(created.count(), 2);
    QCOMPARE(renewed.calls, 1);
    QCOMPARE(renewed.tok->access_token, t.access_token);
    QTRY_COMPARE_WITH_TIMEOUT(created.count(), 3, 10000);
    QVERIFY(created.last().at(1).value<std::shared_ptr<hauth::error>>()->ok());
    QVERIFY(created.last().at(0).value<std::shared_ptr<token>>()->access_token != t.access_token);
    // The renewing store's callback was used up by the first of those answers, so the refreshed
    // token reaches it through the signal only.
    QCOMPARE(renewed.calls, 1);
}

void TestTokenManager::shutdownWithRefreshInFlight()
{
    const token t = authtest::providerToken(m_provider, "alice");
    start(t.to_json());
    bool ok = false;
    QVERIFY(waitLoaded(&ok) && ok);
    m_provider.oidc->setTokenFault(Fault::Stall, -1);
    m_now = t.expires_at;
    // Waits until the refresh has reached the provider, so that the shutdown below really meets an
    // open reply.
    QTRY_COMPARE_WITH_TIMEOUT(m_provider.requestsTo(m_provider.oidc->tokenPath()), 1, 10000);
    auto s = store::create();
    Answer a;
    s->get(into(&a));
    store::shutdown(); // returns with the reply still open
    // The manager can still be reached after the shutdown; it is stopped, not removed.
    QVERIFY(store::current_manager());
    store::shutdown(); // a second one does nothing
    // A second start after a shutdown is a fresh component.
    m_storage = std::make_shared<MemoryStorage>();
    m_provider.oidc->setTokenFault(Fault::None, 0);
    // Replaces the manager, the relay and the load spy, so the next waitLoaded() sees the new load
    // only. The clock still stands at the expiry, yet the load reports true: it tells whether a
    // token was found, not whether it is fresh.
    start(t.to_json());
    QVERIFY(waitLoaded(&ok) && ok);
}

// Runs the tests without a GUI but with the event loop that timers and network replies need. The
// .moc include after it is required because the Q_OBJECT classes are declared in this source file.
QTEST_GUILESS_MAIN(TestTokenManager)
#include "tst_tokenmanager.moc"
