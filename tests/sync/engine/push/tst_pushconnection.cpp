/*
 * Drives the push link, HNote::connection, against a local fake service and push server, and
 * checks subscription, event delivery, refusal, retry, keep-alive, logging and TLS. For each test
 * init() starts a plain server and a fresh token script; make() then builds a connection from
 * whatever m_base and m_tokens hold at that moment, so a test that needs another server or address
 * sets it first. Tests attach their signal spies before the connection starts, then compare what
 * the client announced with what the server counted. Compressed timings keep retries and timeouts
 * short.
 */
#include "push/pushconnection.h"
#include "pushfixture.h"

#include "fakecertificates.h"
#include "socketprobe.h"
#include "fakeuuid.h"
#include "freeports.h"
#include "huuid.h"
#include "logging.h"
#include "tlsconfig.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>


// Lets the enum travel in a QVariant, which addColumn and QFETCH need for the scheme column of
// linkSendsWithoutDelay.
Q_DECLARE_METATYPE(FakeService::Scheme)

using HNote::connection;
using HNote::HNotification;
using HNote::pushtiming;

namespace {

// The user agent holds a quote and a backslash: the frame must stay JSON.
const QString UserAgent = QStringLiteral("Desktop_Harvo \"1.0\" \\ test");

// Retries in a fraction of a second, where a test waits for one.
pushtiming quickRetry()
{
    // Fields not set here keep the defaults of pushtiming; the keep-alive tests start from this
    // value and override more of them.
    pushtiming t;
    t.retryMs = 200;
    t.setupRetryMs = 100;
    return t;
}

// Body of a NEW_UPLOAD event. actorDevice differs from the user agent's device, and it comes back
// in the event's origin as "anna @ OtherPC".
QJsonObject upload(const QString &path)
{
    return QJsonObject { { "FROM", path }, { "md5", "0123456789abcdef0123456789abcdef" }, { "size", "3" },
        { "actorDevice", "OtherPC" } };
}

} // namespace

class tst_PushConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void subscribesAndAnnouncesEvents();
    void deliveredEventsAreNotKept();
    void framesItMustRefuse();
    void refusedSubscriptions_data();
    void refusedSubscriptions();
    void disabledClientStaysDisabled();
    void frameBeforeTheAnswerIsAnInvalidAnswer();
    void resubscriptionReportsMissedEvents();
    void keepAliveClosesASilentLink();
    void pongInAnyCase();
    void refusedConnectionIsAnnouncedAtOnce();
    void waitsForFirstRunSetup();
    void failedTokenRequestRetries();
    void tokenNeverReachesTheLog();
    void plainWebsocketOnlyToLoopback();
    void tlsWithTrustedCa();
    void tlsWithUntrustedCaIsRefused();
    void linkSendsWithoutDelay_data();
    void linkSendsWithoutDelay();

private:
    // Builds a connection but does not start it, so a test can attach its spies first. Changing
    // m_base afterwards is meant for the next connection made, not this one.
    std::unique_ptr<connection> make(const pushtiming &timing = pushtiming(), bool setupCompleted = true);
    // Starts c; the token requests made when it first announced a loss (-1: none in 10 s).
    int requestsAtFirstLoss(connection *c);
    // A new service and push server; the connections made next go there.
    bool serve(FakeService::Scheme scheme, FakeService::Identity identity = FakeService::Identity::Trusted,
        quint16 webSocketPort = 0);
    QString wsBase() const { return m_service->webSocketUrl().toString(); }

    // Declared before m_push, which is built on a raw pointer to it: members are destroyed in
    // reverse order, so the push server goes first.
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<FakePushServer> m_push;
    // Shared with the token source of the connections made: a test sets fail here to make requests
    // fail and reads requests to count them.
    std::shared_ptr<FixedTokenSource::Script> m_tokens;
    // The address handed to the next connection. serve() sets it, and some tests overwrite it with
    // one that cannot work.
    QString m_base;
};

void tst_PushConnection::initTestCase()
{
    // The test CA is the only one trusted, as a local run would set it.
    QFile ca(FakeCertificates::caCertificatePath());
    QVERIFY(ca.open(QIODevice::ReadOnly));
    // Has to happen before any test makes a TLS connection; tlsWithTrustedCa passes only with this
    // CA in place.
    QVERIFY(TLSConfig(ca.readAll()).load());
    // The spies store signal arguments as QVariant and the tests read them back with value(),
    // which needs these types known to the meta-type system, under the names the signals use.
    qRegisterMetaType<std::shared_ptr<HNote::HNotification>>("std::shared_ptr<HNote::HNotification>");
    qRegisterMetaType<std::shared_ptr<HNote::subscription>>("std::shared_ptr<HNote::subscription>");
}

void tst_PushConnection::init()
{
    QVERIFY(serve(FakeService::Scheme::Http));
    // A new script for each test, so that request counts start afresh and a failure switched on by
    // one test does not reach the next.
    m_tokens = std::make_shared<FixedTokenSource::Script>();
}

void tst_PushConnection::cleanup()
{
    // The push server holds a pointer to the service, so it has to go first; serve() keeps the
    // same order.
    m_push.reset();
    m_service.reset();
}

// Returns false if the service does not start. The old servers are gone by then, m_push is null
// and m_base still holds the previous address, so callers wrap the call in QVERIFY.
bool tst_PushConnection::serve(
    FakeService::Scheme scheme, FakeService::Identity identity, quint16 webSocketPort)
{
    m_push.reset();
    m_service = std::make_unique<FakeService>();
    if (!m_service->start(scheme, identity, 0, webSocketPort))
        return false;
    m_push = std::make_unique<FakePushServer>(m_service.get());
    // The one account the tests use. The same pair has to come from the token source, since the
    // client puts it in the socket's path, /ws/anna/s3cret-token.
    m_push->addUser(QStringLiteral("anna"), QStringLiteral("s3cret-token"));
    m_base = wsBase();
    return true;
}

// Tells how many attempts it took before a loss was announced: each attempt asks for a token once,
// so 1 means the first failure was announced and 3 means two were passed over in silence.
int tst_PushConnection::requestsAtFirstLoss(connection *c)
{
    // The count is taken inside the slot, not after the wait, because retries go on and would
    // raise it while the loop below sleeps.
    QList<int> counts;
    const auto link
        = connect(c, &connection::disconnected_from_host, this, [&] { counts << m_tokens->requests.load(); });
    // invokeMethod runs the call in the thread the connection lives in: directly if that is this
    // thread, otherwise through its event loop. The tests start every connection this way.
    QMetaObject::invokeMethod(c, [conn = c] { conn->start_if_not_started(); });
    QElapsedTimer clock;
    clock.start();
    while (counts.isEmpty() && clock.elapsed() < 10000)
        QTest::qWait(20);
    // The slot writes to counts, a local of this function, while the connection lives on; a later
    // loss would otherwise write to a dead list.
    disconnect(link);
    return counts.isEmpty() ? -1 : counts.first();
}

std::unique_ptr<connection> tst_PushConnection::make(const pushtiming &timing, bool setupCompleted)
{
    return std::make_unique<connection>(UserAgent, m_base, setupCompleted, timing, tokensFrom(m_tokens));
}

void tst_PushConnection::subscribesAndAnnouncesEvents()
{
    auto c = make();
    // Attached before the start, so that no early signal can be missed.
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QSignalSpy events(c.get(), &connection::new_event);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    QVERIFY(c->is_connected());
    QCOMPARE(m_push->paths(), QStringList { "/ws/anna/s3cret-token" });
    // The subscription frame, as JSON: the quote in the user agent is escaped.
    const QJsonObject frame = QJsonDocument::fromJson(m_push->received().value(0).toUtf8()).object();
    QCOMPARE(frame.value("SUBSCRIBE").toObject().value("path").toString(), QStringLiteral("ALL"));
    QCOMPARE(frame.value("SUBSCRIBE").toObject().value("UA").toString(), UserAgent);
    QVERIFY(m_push->refusals().isEmpty());
    const auto sub = subscribed.at(0).at(0).value<std::shared_ptr<HNote::subscription>>();
    QCOMPARE(sub->path, QStringLiteral("ALL"));
    // Nothing has been pushed yet, so this is the server's own starting value, handed over in its
    // answer.
    QCOMPARE(sub->uuid, m_push->newestUuid());

    const QUuid first = m_push->pushPath("anna", "NEW_UPLOAD", upload("/anna/Harvo/Sync/a.txt"));
    const QUuid second = m_push->pushPath("anna", "DELETE", QJsonObject { { "FROM", "/anna/Harvo/Sync/b" } });
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 10000);
    const auto n = events.at(0).at(0).value<std::shared_ptr<HNotification>>();
    QCOMPARE(n->uuid(), first);
    QCOMPARE(n->path(), QStringLiteral("/anna/Harvo/Sync/a.txt"));
    QCOMPARE(n->origin().toString(), QStringLiteral("anna @ OtherPC"));
    QCOMPARE(
        events.at(1).at(0).value<std::shared_ptr<HNotification>>()->subtype(), int(HNotification::Delete));
    // Not a strict comparison: two pushes in quick succession can carry the same millisecond. The
    // time is read from the UUID itself, which only a time-based one holds, hence the version
    // check.
    QVERIFY(uuidTimeMs(first) <= uuidTimeMs(second));
    QCOMPARE(first.version(), QUuid::Time);

    // The re-announcement names the newest event seen.
    subscribed.clear();
    // Sent over the open socket, without reconnecting. The spy was emptied first, so the one entry
    // awaited is the new announcement.
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->send_subscription(); });
    QTRY_COMPARE(subscribed.size(), 1);
    QCOMPARE(subscribed.at(0).at(0).value<std::shared_ptr<HNote::subscription>>()->uuid, second);
}

// Once its receivers have let go, a burst's records are freed: the link
// keeps none of them for long after handing them over.
void tst_PushConnection::deliveredEventsAreNotKept()
{
    auto c = make();
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    // Weak pointers watch the records without keeping them alive. A QSignalSpy on this signal
    // would store the shared pointers itself, and the count of held records could not fall to 0.
    std::vector<std::weak_ptr<HNotification>> delivered;
    connect(
        c.get(), &connection::new_events, this, [&](const QVector<std::shared_ptr<HNotification>> &events) {
            for (const auto &event : events)
                delivered.push_back(event);
        });
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    for (int i = 0; i < 3; ++i)
        m_push->pushPath("anna", "NEW_UPLOAD", upload(QStringLiteral("/anna/Harvo/Sync/%1.txt").arg(i)));
    QTRY_COMPARE_WITH_TIMEOUT(int(delivered.size()), 3, 10000);
    // Counts the records that still have an owner somewhere.
    const auto held = [&] {
        return std::count_if(delivered.begin(), delivered.end(),
            [](const std::weak_ptr<HNotification> &e) { return !e.expired(); });
    };
    // Polled rather than checked once, since the link may let go a little after the delivery.
    QTRY_COMPARE_WITH_TIMEOUT(held(), 0, 5000);
    QVERIFY(c->is_connected());
}

// Each is dropped with a log line; the link stays up and later events pass.
void tst_PushConnection::framesItMustRefuse()
{
    auto c = make();
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QSignalSpy events(c.get(), &connection::new_event);
    QSignalSpy lost(c.get(), &connection::disconnected_from_host);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    // A well-formed event in every respect but its user: mallory's, arriving on anna's socket.
    QJsonObject other { { "T", "PATH" }, { "ST", "DELETE" }, { "A", "mallory" }, { "U", "mallory" },
        { "D", QJsonObject { { "FROM", "/mallory/Harvo/Sync/x" } } } };
    m_push->push("anna", other); // to anna's socket, for another user
    m_push->sendText(QStringLiteral("{not json"));
    // The type is in lower case, where the accepted events have "PATH", and the other keys are
    // absent.
    m_push->sendText(QStringLiteral("{\"EVENT\":{\"T\":\"path\",\"ST\":\"DELETE\"}}"));
    // Whole but for a repeated key.
    m_push->sendText(
        QStringLiteral("{\"EVENT\":{\"T\":\"PATH\",\"ST\":\"DELETE\",\"TS\":\"1\",\"U\":\"anna\","
                       "\"A\":\"anna\",\"U\":\"anna\",\"uuid\":\"{1c7a1f40-cb4e-11ef-8000-0242ac120002}\","
                       "\"D\":{\"FROM\":\"/anna/Harvo/Sync/x\"}}}"));
    m_push->sendBinary(QByteArray(64, 'b'));
    // Sent last on the same socket. Frames arrive in order, so once this event is seen the refused
    // ones have been handled; had one of them passed, the first entry would carry another uuid.
    const QUuid good
        = m_push->pushPath("anna", "CREATE_DIR", QJsonObject { { "FROM", "/anna/Harvo/Sync/d" } });
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 10000);
    QCOMPARE(events.at(0).at(0).value<std::shared_ptr<HNotification>>()->uuid(), good);
    // A client that dropped the link and came back could still receive the good event, so the loss
    // signal and the server's connection count are checked as well.
    QCOMPARE(lost.size(), 0);
    QCOMPARE(m_push->connectionCount(), 1);

    // Over the size bound: the socket is closed, and a new one follows.
    subscribed.clear();
    // Each x is one byte in UTF-8, so the frame is ten bytes over MaxFrameBytes.
    m_push->sendText(QString(int(connection::MaxFrameBytes) + 10, QLatin1Char('x')));
    // This connection uses the default timing, not the quick one, hence the longer wait for its
    // retry.
    QTRY_COMPARE_WITH_TIMEOUT(m_push->connectionCount(), 2, 30000);
    QCOMPARE(events.size(), 1);
}

void tst_PushConnection::refusedSubscriptions_data()
{
    // The answers travel as int, since only Scheme is declared as a meta-type; the test casts them
    // back.
    QTest::addColumn<int>("answer");
    QTest::newRow("401") << int(FakePushServer::Answer::Unauthorized);
    QTest::newRow("other error") << int(FakePushServer::Answer::OtherError);
    QTest::newRow("PATH all in lower case") << int(FakePushServer::Answer::WrongPath);
    QTest::newRow("LAST_UUID missing") << int(FakePushServer::Answer::NoUuid);
}

// The socket is closed and the retry (compressed) opens a new one with a new token.
void tst_PushConnection::refusedSubscriptions()
{
    QFETCH(int, answer);
    // Set before the client starts, so that its first subscription already meets the refusal.
    m_push->setAnswer(FakePushServer::Answer(answer));
    auto c = make(quickRetry());
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QSignalSpy gone(m_push.get(), &FakePushServer::clientGone);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    // The client closes the refused socket itself.
    QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, 10000);
    // The close is seen before the 200 ms retry has opened a second socket.
    QCOMPARE(m_push->connectionCount(), 1);
    QCOMPARE(subscribed.size(), 0);
    m_push->setAnswer(FakePushServer::Answer::Subscribe);
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    QCOMPARE(m_push->connectionCount(), 2);
    // One request for each connection: the token that was refused is not used again.
    QCOMPARE(m_tokens->requests.load(), 2);
}

void tst_PushConnection::disabledClientStaysDisabled()
{
    m_push->setAnswer(FakePushServer::Answer::Disabled);
    auto c = make(quickRetry());
    QSignalSpy disabled(c.get(), &connection::client_disabled);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(disabled.size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!c->is_connected(), 10000);
    // The server would now accept a subscription, so from here on only the client's own state
    // keeps it away.
    m_push->setAnswer(FakePushServer::Answer::Subscribe);
    // Starts return at once; a connect only announces it again.
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    const Credentials credentials { QStringLiteral("anna"), QStringLiteral("s3cret-token") };
    // connectToHost is private: reached by name as the credentials' answer would.
    QMetaObject::invokeMethod(c.get(), "connectToHost", Q_ARG(Credentials, credentials));
    // The second announcement comes from connectToHost alone: the start before it returned without
    // one.
    QTRY_COMPARE(disabled.size(), 2);
    QTest::qWait(600); // three retry periods
    QCOMPARE(m_push->connectionCount(), 1);
    // Still the request of the first start: the second start asked for no token.
    QCOMPARE(m_tokens->requests.load(), 1);
}

void tst_PushConnection::frameBeforeTheAnswerIsAnInvalidAnswer()
{
    // An event, then a pong, before the answer: both are read as answers.
    m_push->sendBeforeAnswer(QStringLiteral("{\"PONG\":\"ok\"}"));
    auto c = make(quickRetry());
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    // The first socket was given up over the early frame; the second got the proper answer and
    // subscribed.
    QCOMPARE(m_push->connectionCount(), 2);
}

void tst_PushConnection::resubscriptionReportsMissedEvents()
{
    auto c = make(quickRetry());
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QSignalSpy missed(c.get(), &connection::missed_events);
    QSignalSpy events(c.get(), &connection::new_event);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    // The first subscription after start reports nothing missed.
    QCOMPARE(missed.size(), 0);
    // Gives the client a newest event of its own to compare with the one named in the next
    // subscription answer.
    const QUuid seen = m_push->pushPath("anna", "DELETE", QJsonObject { { "FROM", "/anna/Harvo/Sync/1" } });
    QTRY_COMPARE(events.size(), 1);

    // Back with the same newest event: nothing missed.
    m_push->closeAll();
    // The server's newest event is still the one the client has seen, so the comparison finds no
    // gap.
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 2, 10000);
    QCOMPARE(missed.size(), 0);

    // Events happened while away: missed_events before the subscription.
    QList<QString> order;
    // The spies each count one signal and cannot tell which of two came first, so both write to
    // one list.
    connect(c.get(), &connection::missed_events, this, [&] { order << "missed"; });
    connect(c.get(), &connection::subscribed, this, [&] { order << "subscribed"; });
    const QUuid later = FakeUuid::next();
    // Changes what the server will name as newest without sending an event: the client can learn
    // of it only from the answer to its next subscription.
    m_push->setNewestUuid(later);
    m_push->closeAll();
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 3, 10000);
    QCOMPARE(missed.size(), 1);
    // The signal carries the range of the gap: the last event the client saw, then the newest one
    // on the server.
    QCOMPARE(missed.at(0).at(0).toUuid(), seen);
    QCOMPARE(missed.at(0).at(1).toUuid(), later);
    QCOMPARE(order, QList<QString>({ "missed", "subscribed" }));
}

// The intervals are the subject: compressed ten-fold and more.
void tst_PushConnection::keepAliveClosesASilentLink()
{
    pushtiming t = quickRetry();
    t.pingTickMs = 20;
    t.pingIntervalMs = 200;
    t.pongTimeoutMs = 700;
    // Replaces the 200 ms of quickRetry, so that the link is not back up before the test has seen
    // it down.
    t.retryMs = 5000;
    auto c = make(t);
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    QElapsedTimer clock;
    clock.start();
    // Three pings span two intervals: if the first goes out at once, the others follow at 200 and
    // 400 ms, which is the lower bound checked next.
    QTRY_COMPARE_WITH_TIMEOUT(m_push->pingCount(), 3, 10000);
    // At most one ping per interval.
    QVERIFY2(clock.elapsed() >= 2 * 200, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(c->is_connected());

    // Pongs withheld: events do not count; closed after the pong timeout.
    m_push->setPongs(false);
    QSignalSpy gone(m_push.get(), &FakePushServer::clientGone);
    clock.restart();
    // The fifth event goes out about 400 ms in. With the last pong up to one 200 ms interval old
    // at the start, that is still inside the 700 ms timeout, so the events travel on a live link.
    for (int i = 0; i < 5; ++i) {
        m_push->pushPath("anna", "DELETE", QJsonObject { { "FROM", "/anna/Harvo/Sync/x" } });
        QTest::qWait(100);
    }
    QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, 10000);
    QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(!c->is_connected());
}

void tst_PushConnection::pongInAnyCase()
{
    pushtiming t = quickRetry();
    t.pingTickMs = 20;
    t.pingIntervalMs = 100;
    t.pongTimeoutMs = 400;
    t.retryMs = 5000;
    // Upper case here, while frameBeforeTheAnswerIsAnInvalidAnswer sends "ok" in lower case.
    m_push->setPongText(QStringLiteral("{\"PONG\":\"OK\"}"));
    auto c = make(t);
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    // Well past the pong timeout, still up: every pong counted.
    QTRY_COMPARE_WITH_TIMEOUT(m_push->pingCount(), 12, 20000);
    // Twelve pings at least 100 ms apart take 1100 ms or more, over twice the 400 ms pong timeout;
    // uncounted pongs would have closed the link by now.
    QVERIFY(c->is_connected());
    QCOMPARE(m_push->connectionCount(), 1);
}

// Refused: announced at once; two other losses in a row announce nothing, the third does.
void tst_PushConnection::refusedConnectionIsAnnouncedAtOnce()
{
    const int port = freeLoopbackPorts(1);
    QVERIFY(port > 0);
    // The servers from init() are not wanted here: nothing may listen until the loss has been
    // announced.
    m_push.reset();
    m_service.reset();
    m_base = QStringLiteral("ws://127.0.0.1:%1").arg(port);
    auto c = make(quickRetry());
    QSignalSpy back(c.get(), &connection::reconnected_to_host);
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    // Refused: announced on the first attempt.
    QCOMPARE(requestsAtFirstLoss(c.get()), 1);
    // The client keeps retrying the address it was made with, so the new server has to come up on
    // that same port.
    QVERIFY(serve(FakeService::Scheme::Http, FakeService::Identity::Trusted, quint16(port)));
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    // A loss that was announced is followed by one announcement of the return.
    QCOMPARE(back.size(), 1);
}

void tst_PushConnection::failedTokenRequestRetries()
{
    m_tokens->fail = true;
    auto c = make(quickRetry());
    QSignalSpy back(c.get(), &connection::reconnected_to_host);
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    // Two failures in a row announce nothing; the third does.
    QCOMPARE(requestsAtFirstLoss(c.get()), 3);
    // The client is still retrying by itself; the next request succeeds without another start.
    m_tokens->fail = false;
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
    QCOMPARE(back.size(), 1);
    // The failed requests opened no socket: without credentials there is no path to connect to.
    QCOMPARE(m_push->connectionCount(), 1);
}

void tst_PushConnection::waitsForFirstRunSetup()
{
    auto c = make(quickRetry(), false);
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTest::qWait(350); // three set-up retry periods
    // Set-up holds back the token request too, not just the socket.
    QCOMPARE(m_tokens->requests.load(), 0);
    QCOMPARE(m_push->connectionCount(), 0);
    // The start made earlier is still pending: setup_ok is enough, and the test does not start the
    // client again.
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->setup_ok(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
}

void tst_PushConnection::tokenNeverReachesTheLog()
{
    QTemporaryDir logs;
    const QString file = logs.filePath(QStringLiteral("push.log"));
    QVERIFY(setup_logging(1, 10485760, file, 64, hlog::RollingFileAppender));
    {
        // Refused credentials, then a handshake the endpoint does not take
        // (the plain HTTP port): both log socket errors and frames.
        m_push->setAnswer(FakePushServer::Answer::Unauthorized);
        auto c = make(quickRetry());
        QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
        // The second connection shows that the first refusal has been handled, and so had its
        // chance to be logged.
        QTRY_COMPARE_WITH_TIMEOUT(m_push->connectionCount(), 2, 10000);
        c.reset();
        m_base = m_service->baseUrl().toString().replace(QStringLiteral("http"), QStringLiteral("ws"));
        auto wrong = make(quickRetry());
        QSignalSpy lost(wrong.get(), &connection::disconnected_from_host);
        QMetaObject::invokeMethod(wrong.get(), [conn = wrong.get()] { conn->start_if_not_started(); });
        QTRY_VERIFY_WITH_TIMEOUT(lost.size() >= 1, 10000);
    }
    // Both connections are gone by now, destroyed at the latest with the block above. Logging is
    // set up again with 0 in place of the rolling file appender before the file is read.
    QVERIFY(setup_logging(1, 10485760, file, 255, 0));
    QFile log(file);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // These two checks prove that the failures did reach the file; on an empty log the check for
    // the token would pass without meaning anything.
    QVERIFY(text.contains("Invalid credentials"));
    QVERIFY(text.contains("socket disconnnected") || text.contains("disconnected"));
    QVERIFY2(!text.contains("s3cret-token"), text.constData());
}

void tst_PushConnection::plainWebsocketOnlyToLoopback()
{
    // A plain WebSocket to a host that is not loopback, a loopback address with the wrong scheme,
    // and text that is no usable URL.
    for (const QString &base : { QStringLiteral("ws://192.0.2.1:9"), QStringLiteral("http://127.0.0.1:9"),
             QStringLiteral("not a url") }) {
        // The count compared below is a total, so each address needs a script of its own.
        m_tokens = std::make_shared<FixedTokenSource::Script>();
        m_base = base;
        auto c = make(quickRetry());
        // Each attempt is refused before anything is opened: announced as
        // other losses are, on the third in a row.
        QCOMPARE(requestsAtFirstLoss(c.get()), 3);
        QVERIFY(!c->is_connected());
    }
}

void tst_PushConnection::tlsWithTrustedCa()
{
    // Replaces the plain server that init() started and points m_base at the TLS one.
    QVERIFY(serve(FakeService::Scheme::Https, FakeService::Identity::Trusted));
    QVERIFY(m_base.startsWith(QLatin1String("wss://localhost:")));
    auto c = make(quickRetry());
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QSignalSpy events(c.get(), &connection::new_event);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 15000);
    m_push->pushPath("anna", "NEW_UPLOAD", upload("/anna/Harvo/Sync/tls.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 10000);
}

void tst_PushConnection::tlsWithUntrustedCaIsRefused()
{
    // The server's certificate comes from a CA other than the one loaded in initTestCase.
    QVERIFY(serve(FakeService::Scheme::Https, FakeService::Identity::UnknownCa));
    auto c = make(quickRetry());
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QSignalSpy lost(c.get(), &connection::disconnected_from_host);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    // Three refused handshakes in a row, none of them waived.
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 15000);
    QCOMPARE(subscribed.size(), 0);
    // The TLS handshake fails before the WebSocket request is sent, so the server counts no
    // connection and the path with the token does not leave the client.
    QCOMPARE(m_push->connectionCount(), 0);
    QVERIFY(!c->is_connected());
}

void tst_PushConnection::linkSendsWithoutDelay_data()
{
    QTest::addColumn<FakeService::Scheme>("scheme");
    QTest::newRow("ws") << FakeService::Scheme::Http;
    QTest::newRow("wss") << FakeService::Scheme::Https;
}

// The link's frames are small: with Nagle's algorithm on, each would wait
// for the server's delayed acknowledgement of the one before.
void tst_PushConnection::linkSendsWithoutDelay()
{
    QFETCH(FakeService::Scheme, scheme);
    QVERIFY(serve(scheme, FakeService::Identity::Trusted));
    auto c = make(quickRetry());
    QSignalSpy subscribed(c.get(), &connection::subscribed);
    QMetaObject::invokeMethod(c.get(), [conn = c.get()] { conn->start_if_not_started(); });
    QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 15000);
    // Looks up the sockets by the port they are connected to, since the connection does not hand
    // out its own.
    const QList<int> flags = testsockets::noDelayOfConnectionsTo(quint16(QUrl(m_base).port()));
    // An empty list holds no 0 either, so the check below means something only once the socket has
    // been found.
    QCOMPARE(flags.size(), 1);
    QVERIFY2(!flags.contains(0), "the push link waits for acknowledgements");
}

// The tests need an event loop but no GUI, so this main creates a QCoreApplication. The moc output
// is included after it because the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(tst_PushConnection)
#include "tst_pushconnection.moc"
