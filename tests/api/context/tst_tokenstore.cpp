/*
 * Exercises the exchange of a sign-in token for a legacy token against a fake service running in
 * the test process. A request is queued under a key, the store obtains a sign-in token, sends it
 * as a bearer token to the createToken path of the user, and answers the waiting callers from the
 * one reply. The tests hold the answers in a list and let the event loop run until the expected
 * number is there. A clock owned by the test class decides when the deadline has passed.
 */
#include "apitestsupport.h"
#include "legacytoken.h"
#include "logging.h"
#include "tokenstore.h"

#include <QTemporaryDir>

#include <QtTest>

namespace {

// The values are indexes into the replies array in failures(), so both must keep the same order:
// NotFound is 0 and picks the 404, Drop is 5 and picks the last entry.
enum Fault { NotFound, ServerError, NotXml, NoToken, Stall, Drop };

const QByteArray Reply = "<token><authToken>legacy-s3cret</authToken><username>alice</username></token>";

struct Answer
{
    HToken token;
    Error error;
};

} // namespace

class TestTokenStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void batchesWaitingCallers();
    void failures_data();
    void failures();
    void signInFailures_data();
    void signInFailures();
    void everyBatchExchangesAgain();
    void failureAfterSuccessKeepsTheEarlierToken();
    void lateRequestJoinsTheRunningExchange();
    void duplicateKeyIsAnsweredAtOnce();
    void shareRequestsReachTheStore();

private:
    std::unique_ptr<TokenStore> store(QString user = QStringLiteral("alice"));
    void ask(TokenStore &s, int key, QList<Answer> *answers);

    FakeService m_service;
    // The time that the stores see. It stands still unless a test moves it, so slow machines do
    // not run into the deadline by accident.
    qint64 m_now = 1700000000000;
    QTemporaryDir m_logs;
};

void TestTokenStore::initTestCase()
{
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    Hftp::set_user_agent("Desktop_Harvo 1.0 TestOS");
    // Everything down to trace, so that cleanupTestCase can look for secrets.
    QVERIFY(m_logs.isValid());
    QVERIFY(setup_logging(1, 10485760, m_logs.filePath("harvo.log"), 32, hlog::RollingFileAppender));
}

// Runs after the last test, when the log holds the traces of the whole run. Finding "TStore" first
// proves that the store did log, without which the absence of the two tokens would mean nothing.
void TestTokenStore::cleanupTestCase()
{
    QFile log(m_logs.filePath("harvo.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    QVERIFY(lines.contains("TStore"));
    QVERIFY(!lines.contains("legacy-s3cret"));
    QVERIFY(!lines.contains(apitest::token().toUtf8()));
}

// Runs before each test. Resetting the token mode matters after signInFailures(), which leaves it
// on Fail, and clearing the requests lets the tests compare absolute counts.
void TestTokenStore::init()
{
    apitest::pointRootsAt(m_service.baseUrl());
    apitest::tokenMode().storeRelease(int(apitest::TokenMode::Answer));
    m_service.clearRoutes();
    m_service.clearRequests();
}

// The timer ticks in real time every 10 ms, but the deadline of 200 ms is measured with m_now. The
// user name is captured by value because the store asks for it after this function has returned.
std::unique_ptr<TokenStore> TestTokenStore::store(QString user)
{
    TokenStore::Timing timing;
    timing.tickMs = 10;
    timing.deadlineMs = 200;
    timing.now = [this] { return m_now; };
    return std::make_unique<TokenStore>([user] { return user; }, timing);
}

// The callback appends through the pointer, possibly much later, so the list has to live until the
// answer has come.
void TestTokenStore::ask(TokenStore &s, int key, QList<Answer> *answers)
{
    s.request(key, [answers](HToken t, Error e) { answers->append({ t, e }); });
}

void TestTokenStore::batchesWaitingCallers()
{
    m_service.route("GET", "/rest/token/alice/createToken", FakeReply::xml(Reply));
    auto s = store();
    QList<Answer> answers;
    // init() does not reset this counter, so the test compares the difference and not the total.
    const int before = apitest::tokenRequests().loadAcquire();
    ask(*s, 1, &answers);
    ask(*s, 2, &answers);
    QTRY_COMPARE(answers.size(), 2);
    for (const Answer &a : qAsConst(answers)) {
        QCOMPARE(a.error.code(), Error::NoError);
        QCOMPARE(a.token.token, QStringLiteral("legacy-s3cret"));
        QCOMPARE(a.token.username, QStringLiteral("alice"));
    }
    QCOMPARE(apitest::tokenRequests().loadAcquire() - before, 1);
    QCOMPARE(m_service.requestCount(), 1);
    const FakeRequest r = m_service.lastRequest();
    // The bearer token is the one from the sign-in, not the legacy token that the reply brings.
    QCOMPARE(r.header("Authorization"), "Bearer " + apitest::token().toLatin1());
    QCOMPARE(r.header("User-Agent"), QByteArray("Desktop_Harvo 1.0 TestOS"));
}

// A count of -1 switches the check of the request count off. The row without a user name expects
// 0, as the store must give up before it contacts the service.
void TestTokenStore::failures_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("text"); // empty: any text
    QTest::newRow("404") << "alice" << int(NotFound) << 1 << "";
    QTest::newRow("5xx") << "alice" << int(ServerError) << 1 << "";
    QTest::newRow("200 that is not the token reply") << "alice" << int(NotXml) << 1 << "";
    QTest::newRow("200 without a token") << "alice" << int(NoToken) << 1 << "Token reply without a token";
    QTest::newRow("stall is aborted at the deadline") << "alice" << int(Stall) << 1 << "";
    QTest::newRow("connection dropped") << "alice" << int(Drop) << -1 << ""; // Qt resends a GET itself
    QTest::newRow("no user name") << "" << int(NotFound) << 0 << "No username detected";
}

void TestTokenStore::failures()
{
    QFETCH(QString, user);
    QFETCH(int, fault);
    QFETCH(int, requests);
    QFETCH(QString, text);
    const QString path = "/rest/token/" + user + "/createToken";
    const FakeReply replies[] = {
        FakeReply::withStatus(404),
        FakeReply::withStatus(503, "<html>busy</html>"),
        FakeReply::xml("<html><body>Portal"),
        FakeReply::xml("<token><username>alice</username></token>"),
        FakeReply::stalled(),
        FakeReply::xml(Reply).droppedAfter(60),
    };
    m_service.route("GET", path, replies[fault]);
    auto s = store(user);
    QList<Answer> answers;
    ask(*s, 1, &answers);
    if (fault == Stall) {
        // The request must have arrived before the clock moves, so that the deadline hits a
        // running exchange. Adding 201 goes 1 ms past the limit of 200, and the next tick can
        // abort it.
        QTRY_COMPARE(m_service.requestCount(), 1);
        m_now += 201;
    }
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    QVERIFY(answers.at(0).error.code() != Error::NoError);
    QVERIFY(!answers.at(0).token.valid);
    if (!text.isEmpty())
        QCOMPARE(answers.at(0).error.message(), text);
    QVERIFY(!answers.at(0).error.message().contains(apitest::token()));
    if (requests >= 0)
        QCOMPARE(m_service.requestCount(), requests);
    // A failed exchange must also end the running state, or a later request would join an exchange
    // that no longer exists.
    QVERIFY(!s->exchanging());
}

void TestTokenStore::signInFailures_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("sign-in refuses") << int(apitest::TokenMode::Fail);
}

// The refusal happens before the exchange, so its own message reaches the callers and the service
// sees no request.
void TestTokenStore::signInFailures()
{
    QFETCH(int, mode);
    apitest::tokenMode().storeRelease(mode);
    auto s = store();
    QList<Answer> answers;
    ask(*s, 1, &answers);
    ask(*s, 2, &answers);
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers.at(0).error.code(), Error::UnkownError);
    QCOMPARE(answers.at(0).error.message(), QStringLiteral("refresh refused"));
    QCOMPARE(m_service.requestCount(), 0);
}

void TestTokenStore::everyBatchExchangesAgain()
{
    m_service.route("GET", "/rest/token/alice/createToken", FakeReply::xml(Reply));
    auto s = store();
    QList<Answer> answers;
    const int before = apitest::tokenRequests().loadAcquire();
    ask(*s, 1, &answers);
    QTRY_COMPARE(answers.size(), 1);
    // At once, on the same clock: a token is never handed out twice.
    ask(*s, 1, &answers);
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers.at(1).error.code(), Error::NoError);
    QCOMPARE(answers.at(1).token.token, QStringLiteral("legacy-s3cret"));
    QCOMPARE(m_service.requestCount(), 2);
    QCOMPARE(apitest::tokenRequests().loadAcquire() - before, 2);
}

// After a failure the answer carries both the error and the token of the earlier success. Callers
// must therefore look at the error first, since a filled token does not mean that this exchange
// worked.
void TestTokenStore::failureAfterSuccessKeepsTheEarlierToken()
{
    m_service.route("GET", "/rest/token/alice/createToken", FakeReply::xml(Reply));
    auto s = store();
    QList<Answer> answers;
    ask(*s, 1, &answers);
    QTRY_COMPARE(answers.size(), 1);
    m_service.route("GET", "/rest/token/alice/createToken", FakeReply::withStatus(500));
    ask(*s, 1, &answers);
    QTRY_COMPARE(answers.size(), 2);
    QVERIFY(answers.at(1).error.code() != Error::NoError);
    QCOMPARE(answers.at(1).token.token, QStringLiteral("legacy-s3cret"));
}

// The reply is held back for 300 ms to leave time for the second request. That is longer than the
// deadline of 200 ms, but m_now does not move, so the exchange is not aborted.
void TestTokenStore::lateRequestJoinsTheRunningExchange()
{
    m_service.route("GET", "/rest/token/alice/createToken", FakeReply::xml(Reply).delayed(300));
    auto s = store();
    QList<Answer> answers;
    ask(*s, 1, &answers);
    QTRY_VERIFY(s->exchanging());
    ask(*s, 2, &answers);
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(m_service.requestCount(), 1);
    QCOMPARE(answers.at(1).token.token, answers.at(0).token.token);
}

void TestTokenStore::duplicateKeyIsAnsweredAtOnce()
{
    m_service.route("GET", "/rest/token/alice/createToken", FakeReply::xml(Reply));
    auto s = store();
    QList<Answer> answers;
    ask(*s, 7, &answers);
    ask(*s, 7, &answers);
    // No event loop has run yet, so this one answer came from inside the second call. The first
    // request keeps waiting and is answered normally, which makes it the second entry in the list.
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).error.code(), Error::AlreadyStarted);
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers.at(1).error.code(), Error::NoError);
}

void TestTokenStore::shareRequestsReachTheStore()
{
    m_service.route("GET", "/rest/token/alice/createToken", FakeReply::xml(Reply));
    TokenStore *s = TokenStore::create([] { return QStringLiteral("alice"); });
    // A second create() returns the existing store and does not take over the new name source.
    // With the empty name the request below would fail instead of asking for alice.
    QCOMPARE(TokenStore::create([] { return QString(); }), s);
    QString token;
    // Starts as an error, so that NoError at the end proves the callback wrote it. The callback
    // sets the token first and the error right after, before the waiting loop looks again.
    Error error(Error::UnkownError, "unset");
    Hftp::legacytoken::request(3, [&](const QString &t, const Error &e) {
        token = t;
        error = e;
    });
    QTRY_COMPARE(token, QStringLiteral("legacy-s3cret"));
    QCOMPARE(error.code(), Error::NoError);
}

QTEST_GUILESS_MAIN(TestTokenStore)
#include "tst_tokenstore.moc"
