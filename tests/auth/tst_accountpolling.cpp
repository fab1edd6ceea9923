/*
 * Checks two pollers that keep account data current: one object that reports the user's storage
 * figures by signal, and a process-wide one that keeps the customer record and calls back those
 * who asked for it. Requests go through the API worker with a token from the sign-in store to a
 * local fake service, whose request log shows how many checks were really made. Worker and store
 * are set up once; routes, request log and the process-wide poller's settings are renewed for each
 * test. That poller reads a clock the tests move by hand.
 */
#include "account/accountmanager.h"
#include "account/authaccountinfo.h"
#include "authtestsupport.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "requestsettings.h"
#include "stub.h"
#include "tokens/store.h"
#include "tokens/storetokensource.h"

#include <QtTest>

#include <atomic>

using namespace hauth;
using authtest::MemoryStorage;
using authtest::Provider;

namespace {

const QString userPath = QStringLiteral("/hfs/alice");

// The numbers return in pollerWaitsForTimerOrPoke(): 1073741824 bytes of capacity and 524288 used.
QByteArray userXml()
{
    return "<user><username>alice</username><capacity>1073741824</capacity><usage>524288</usage></user>";
}

} // namespace

// Both account pollers against the fake's account endpoints, through the
// API worker and the sign-in token store.
class TestAccountPolling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pollerWaitsForTimerOrPoke();
    void pokesAreSpaced();
    void oneCheckAtATime();
    void badAnswersEmitNothing_data();
    void badAnswersEmitNothing();

    void customerRecordAndCallbacks();
    void pollsAreSpacedAndRefreshedWhenOld();
    void callbackAskingAgainIsAnsweredOnce();
    void failedOrIncompleteReplies();

private:
    int userRequests() const { return m_provider.requestsTo(userPath); }
    int customerRequests() const { return m_provider.requestsTo("/account/v1/customer"); }
    std::unique_ptr<AccountManager> poller(int pollMs, qint64 spacingMs);

    Provider m_provider;
    std::shared_ptr<MemoryStorage> m_storage;
    // Seconds, read by the customer poller through now_secs. It is not reset between tests, so
    // they move it by differences and do not count on a fixed value.
    std::atomic<qint64> m_now { 1000000 };
};

void TestAccountPolling::initTestCase()
{
    // Needed for the signal spy to record the user carried by updated() and give it back from a
    // QVariant.
    qRegisterMetaType<Hftp::User>("Hftp::User");
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("accountpolling");
    HCSettings::instance()->setUname("alice");
    QVERIFY(m_provider.start());
    Hftp::set_server_roots(
        { { "default", { { "default", m_provider.base() } } }, { "api", { { "api", m_provider.base() } } } });
    Hftp::set_user_agent("HarvoTest/1.0");
    Hftp::start_worker();

    m_storage = std::make_shared<MemoryStorage>();
    // The token has to be in storage before the store starts, since the manager loads it from
    // there.
    m_storage->values.insert(manager::TokenKey, authtest::providerToken(m_provider, "alice").to_json());
    // The callbacks hold their own share of the storage, so it stays alive for as long as they do.
    auto storage = m_storage;
    auto m = register_metatypes([storage](const QString &k) { return storage->read(k); },
        [storage](const QString &k, const QByteArray &b) { storage->write(k, b); },
        [] {
            auto c = std::make_shared<credentials>();
            c->username = "alice";
            return c;
        },
        m_provider.config());
    // The manager emits on its own thread: take the signal queued onto this one.
    bool loaded = false;
    QObject receiver;
    // Connected before initialize(), or the signal could be missed. The local receiver also ends
    // the connection when this function returns, so the reference to loaded cannot outlive it.
    connect(m.get(), &manager::initial_token_loaded, &receiver, [&loaded] { loaded = true; });
    store::initialize();
    QTRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
    // Installed after the token has been loaded, so that requests made by the tests have one to
    // send.
    install_token_source();
}

void TestAccountPolling::cleanupTestCase()
{
    // Polling ends first, then the worker that carries its requests, then the store that supplies
    // their token.
    accountinfo::stopPolling();
    Hftp::stop_worker();
    store::shutdown();
}

void TestAccountPolling::init()
{
    m_provider.service.clearRoutes();
    m_provider.service.clearRequests();
    // The storage host answers the account's own path for a signed-in caller.
    m_provider.service.route("GET", userPath, [this](const FakeRequest &r) {
        // Skips the seven characters of "Bearer " to get at the bare token. A request without a
        // token of alice gets 401, so a good answer also proves that the stored token was sent.
        const QString access = QString::fromLatin1(r.header("Authorization").mid(7));
        return m_provider.oidc->userOfAccessToken(access) == "alice" ? FakeReply::xml(userXml())
                                                                     : FakeReply::withStatus(401);
    });
    accountinfo::timing t;
    // The timer fires every 30 ms of real time, while the age of the record is measured on the
    // test clock. Hours can pass without waiting.
    t.poll_timer_ms = 30;
    t.now_secs = [this] { return m_now.load(); };
    accountinfo::configure([] { return Hftp::make_stub(); }, t);
}

void TestAccountPolling::cleanup()
{
    accountinfo::stopPolling();
}

// The two values are set apart so that a test can rule one out: an hour for the timer leaves the
// pokes as the sole cause of a check.
std::unique_ptr<AccountManager> TestAccountPolling::poller(int pollMs, qint64 spacingMs)
{
    AccountManager::timing t;
    t.poll_ms = pollMs;
    t.poke_spacing_ms = spacingMs;
    return std::make_unique<AccountManager>(Hftp::make_stub(), t);
}

void TestAccountPolling::pollerWaitsForTimerOrPoke()
{
    auto p = poller(400, 60000);
    QSignalSpy updated(p.get(), &AccountManager::updated);
    p->start();
    // Starting does not check by itself: at 150 ms the 400 ms timer has not fired yet, and there
    // must be no request.
    QTest::qWait(150);
    QCOMPARE(userRequests(), 0);
    QVERIFY(updated.wait(10000));
    const auto user = updated.first().first().value<Hftp::User>();
    QCOMPARE(user.username, QStringLiteral("alice"));
    QCOMPARE(user.capacity, 1073741824LL);
    QCOMPARE(user.usage, 524288LL);
    p->stop();
}

void TestAccountPolling::pokesAreSpaced()
{
    auto p = poller(3600000, 400);
    QSignalSpy updated(p.get(), &AccountManager::updated);
    // The forced poke checks at once and starts the 400 ms spacing. Both pokes after it fall
    // inside that time and merge into one pending check: still 1 request after 100 ms, then 2. The
    // last wait of 450 ms is longer than the spacing, so a third would show.
    p->force_poke();
    QVERIFY(updated.wait(10000));
    p->poke();
    p->poke();
    QVERIFY(p->is_poke_pending());
    QTest::qWait(100);
    QCOMPARE(userRequests(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 2, 10000);
    QTest::qWait(450);
    QCOMPARE(userRequests(), 2); // two pokes, one delayed check
}

void TestAccountPolling::oneCheckAtATime()
{
    // The slow answer keeps the first check open while the other pokes arrive; even a forced one
    // must not start a second.
    m_provider.service.route("GET", userPath, FakeReply::xml(userXml()).delayed(300));
    auto p = poller(3600000, 1800000);
    QSignalSpy updated(p.get(), &AccountManager::updated);
    p->force_poke();
    p->force_poke();
    p->poke();
    QVERIFY(p->is_checking());
    QVERIFY(updated.wait(10000));
    QTest::qWait(100);
    QCOMPARE(userRequests(), 1);
    QVERIFY(!p->is_checking());
}

void TestAccountPolling::badAnswersEmitNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("server error") << 500 << QByteArray("<error><code>500</code></error>");
    QTest::newRow("not xml") << 200 << QByteArray("{\"user\":1}");
    QTest::newRow("other element") << 200 << QByteArray("<device><name>x</name></device>");
}

void TestAccountPolling::badAnswersEmitNothing()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_provider.service.route("GET", userPath, FakeReply::xml(body, status));
    auto p = poller(3600000, 1800000);
    QSignalSpy updated(p.get(), &AccountManager::updated);
    p->force_poke();
    // Waits for the request and then for the end of the check. Without both, a count of 0 could
    // just mean that the answer had not come yet.
    QTRY_COMPARE_WITH_TIMEOUT(userRequests(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!p->is_checking(), 10000);
    QCOMPARE(updated.count(), 0);
}

void TestAccountPolling::customerRecordAndCallbacks()
{
    QVERIFY(accountinfo::brandCode().isEmpty());
    int dropped = 0;
    accountinfo::request([&] { ++dropped; }); // no instance: dropped
    accountinfo::startPolling();
    QVERIFY(accountinfo::brandCode().isEmpty()); // before the first reply
    int early = 0;
    // Asked before there is a record: the callback is kept and runs when the first reply arrives.
    // The later one finds the record present and is answered without another request, so the count
    // stays at 1.
    accountinfo::request([&] { ++early; });
    QTRY_COMPARE_WITH_TIMEOUT(early, 1, 10000);
    QCOMPARE(accountinfo::brandCode(), QStringLiteral("MARVOLA"));
    QCOMPARE(accountinfo::email(), QStringLiteral("alice@example.com"));
    int late = 0;
    accountinfo::request([&] { ++late; });
    QTRY_COMPARE_WITH_TIMEOUT(late, 1, 2000);
    // Time for a callback to run a second time, if it were not forgotten after the first.
    QTest::qWait(50);
    QCOMPARE(early, 1);
    QCOMPARE(late, 1);
    QCOMPARE(dropped, 0);
    QCOMPARE(customerRequests(), 1);
}

void TestAccountPolling::pollsAreSpacedAndRefreshedWhenOld()
{
    accountinfo::startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(customerRequests(), 1, 10000);
    // The request count rises before the reply is handled. The spacing runs from the good reply,
    // so the clock may not move until the record is in.
    QTRY_VERIFY(!accountinfo::brandCode().isEmpty());
    m_now += 20;
    accountinfo::startPolling(); // inside 30 s of a good reply: nothing
    QTest::qWait(100);
    QCOMPARE(customerRequests(), 1);
    m_now += 15;
    accountinfo::startPolling(); // 35 s after: allowed
    QTRY_COMPARE_WITH_TIMEOUT(customerRequests(), 2, 10000);
    QTest::qWait(100); // the minute timer finds the record fresh
    QCOMPARE(customerRequests(), 2);
    // More than an hour after the last reply the timer asks on its own, without startPolling().
    // Counting from 1000000, the clock has gone through 1000020 and 1000035 to 1003636; the step
    // back then puts it at 996436, before the last reply.
    m_now += 3601;
    QTRY_COMPARE_WITH_TIMEOUT(customerRequests(), 3, 10000);
    m_now -= 7200; // a clock that went back asks again rather than never
    accountinfo::startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(customerRequests(), 4, 10000);
}

void TestAccountPolling::callbackAskingAgainIsAnsweredOnce()
{
    accountinfo::startPolling();
    int first = 0;
    int second = 0;
    // Asks again from inside a callback, while the waiting ones are being answered. The inner
    // request must be neither lost nor cause the outer one to run twice.
    accountinfo::request([&] {
        ++first;
        accountinfo::request([&] { ++second; });
    });
    QTRY_COMPARE_WITH_TIMEOUT(second, 1, 10000);
    QTest::qWait(50);
    QCOMPARE(first, 1);
    QCOMPARE(second, 1);
}

void TestAccountPolling::failedOrIncompleteReplies()
{
    m_provider.service.route("GET", "/account/v1/customer", FakeReply::json("{}", 500));
    accountinfo::startPolling();
    int called = 0;
    accountinfo::request([&] { ++called; });
    // The callback outlives the failed reply: it stays waiting and is answered by the next good
    // one, without being asked for again.
    QTRY_COMPARE_WITH_TIMEOUT(customerRequests(), 1, 10000);
    QTest::qWait(100);
    QCOMPARE(called, 0); // waits for a good reply
    QVERIFY(accountinfo::brandCode().isEmpty());

    // Valid JSON with no brand code and a usage that is not a number still counts as a good reply.
    // The email is taken, the brand code stays empty and the waiting callback runs.
    m_provider.service.route(
        "GET", "/account/v1/customer", FakeReply::json(R"({"email":"a@b","usage":"lots"})"));
    // Moves the clock past the spacing, so that a new request is allowed after the failed one.
    m_now += 61;
    accountinfo::startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(called, 1, 10000);
    QVERIFY(accountinfo::brandCode().isEmpty());
    QCOMPARE(accountinfo::email(), QStringLiteral("a@b"));
}

QTEST_GUILESS_MAIN(TestAccountPolling)
#include "tst_accountpolling.moc"
