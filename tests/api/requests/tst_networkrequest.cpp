/*
 * Tests the behaviour common to all network tasks: headers, status mapping, timeouts, aborts,
 * retries, token handling, throttling and certificate checks. Small subclasses of NetworkRequest
 * expose hooks that the real tasks keep to themselves, and local token sources and throttles
 * control when a request may go on. init() resets the service roots, token mode, counters and
 * routes, because several tests change them; each test then starts a task and waits for its queued
 * finished signal. Tests that must set fields first build the task and call start() themselves,
 * while the others use start_task().
 */
#include "apitestsupport.h"
#include "downloadthrottle.h"
#include "gettask.h"
#include "hnetworkaccessmanager.h"
#include "posttask.h"
#include "streamtask.h"
#include "taskfactory.h"

#include <QtTest>

using namespace Hftp;
using apitest::waitFinished;

namespace {

// A task whose target, retry limit and start outcome a case chooses.
class ProbeTask : public NetworkRequest
{
public:
    // By default the probe does not retry and starts normally, so a test sees exactly one attempt
    // unless it asks for more.
    ProbeTask(const ServerPath &target, HNetworkAccessManager *access, int retryLimit = 0,
        Error startError = Error())
        : NetworkRequest(target, access, nullptr, 0, nullptr)
        , m_startError(startError)
    {
        setRetryLimit(retryLimit);
    }

    QString description() const override { return QStringLiteral("PROBE"); }
    // The only way by which localPath reaches the base class; pathCharacters() relies on it.
    QString extraText() const override { return localPath; }
    // Serves both the first attempt and each retry, so whatever it sets up, such as the timeout,
    // is set again for every attempt.
    Error start() override
    {
        // Only returns the error and does not finish the task; that is left to whoever called
        // start().
        if (m_startError.code() != Error::NoError)
            return m_startError;
        setTimeout(timeout);
        return getWithToken(makeRequest(path, { { "mode", "list" } }, true));
    }
    QByteArray data() const override { return m_body; }

protected:
    // Replaces the body instead of appending, so after a retry data() holds only what the latest
    // attempt delivered.
    void parseData(QByteArray data) override { m_body = data; }
    // The base class prepares its own state first, then the same request is sent again. A start
    // error has no caller to go to here, so it is stored and the task finished on the spot;
    // otherwise the task would never end.
    void prepareRetry() override
    {
        NetworkRequest::prepareRetry();
        const Error e = start();
        if (e.code() != Error::NoError) {
            setError(e);
            finish();
        }
    }

public:
    // Relative to the service root, which adds /hfs: the default is requested as /hfs/probe.
    QString path = QStringLiteral("/probe");
    QString localPath;
    // Counted in the seconds of setSecondLength(), so with 20 ms to the second a value of 50 lasts
    // one real second.
    int timeout = 5;
    int idleTicks = 0;

    // Aborts, queued, after the first reply: between that reply and its retry.
    bool abortAfterReply = false;

protected:
    void onIdle() override { ++idleTicks; }
    void afterReply() override
    {
        // Reads and clears the flag in one step, so the abort is queued once and not again after
        // later replies.
        if (std::exchange(abortAfterReply, false))
            QMetaObject::invokeMethod(
                this, [this] { abort(); }, Qt::QueuedConnection);
    }

public:
private:
    Error m_startError;
    QByteArray m_body;
};

// Answers at once, as the token store does while it holds a valid token.
class ImmediateTokenSource : public TokenSource
{
public:
    // Calls back before get() returns, so the request is sent from within the caller's stack. The
    // test of a retry that renews the access object needs exactly this.
    void get(Callback done) override { done(apitest::token(), Error()); }
    QString username() const override { return apitest::user(); }
};

// Grants a few bytes at a time and wakes its readers from a short timer.
class SlowThrottle : public DownloadThrottle
{
public:
    SlowThrottle()
    {
        // A reader that was refused bytes waits for this signal before asking again; the timer
        // repeats it every 2 ms for as long as the throttle lives.
        connect(&m_tick, &QTimer::timeout, this, [this] { emit otherDownloadsGogo(); });
        m_tick.start(2);
    }
    // The first, third and fifth ask get 0, the ones between at most 700 bytes: a wish for 4000
    // becomes 700, one for 300 stays 300.
    qint64 grant(int, qint64 wanted) override
    {
        // Every other ask is refused, so the starved path runs too.
        return (++m_asks % 2) ? 0 : qMin<qint64>(wanted, 700);
    }
    void registerStarved(int) override { ++starved; }
    // Keeps a list and not a flag, so that a task reporting its end twice would show up as two
    // entries.
    void finishRequest(int id) override { finishedIds.append(id); }
    qint64 rate() const override { return 1000; }

    int starved = 0;
    QList<int> finishedIds;

private:
    QTimer m_tick;
    int m_asks = 0;
};

// A chunked reader under a throttle, as the download task reads.
class ThrottledRead : public NetworkRequest
{
public:
    ThrottledRead(HNetworkAccessManager *access, DownloadThrottle *throttle)
        : NetworkRequest(ServerPath(), access, nullptr, 2, throttle)
    {
    }
    QString description() const override { return QStringLiteral("READ"); }
    Error start() override
    {
        return getWithToken(makeRequest(QStringLiteral("/big"), { { "mode", "bin" } }, true));
    }

    QByteArray got;
    int chunks = 0;

protected:
    // Counts only the pieces that arrive while reading. Both hooks append to the same buffer, so
    // comparing it with the payload reveals bytes lost as well as bytes delivered twice.
    void addData(QByteArray data) override { got += data, ++chunks; }
    void parseData(QByteArray data) override { got += data; }
};

} // namespace

class TestNetworkRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void getSendsServiceHeadersAndToken();
    void deviceHeader_data();
    void deviceHeader();
    void statusMapping_data();
    void statusMapping();
    void pathCharacters_data();
    void pathCharacters();
    void timeoutEndsTheTask_data();
    void timeoutEndsTheTask();
    void silentReplyIsIdleBeforeItTimesOut();
    void abortEndsTheTask();
    void abortWhileWaitingForTokenSendsNothing();
    void tokenFailureSendsNothing();
    void tokenOnlyToServiceHosts_data();
    void tokenOnlyToServiceHosts();
    void plainHttpOnlyOnLoopback_data();
    void plainHttpOnlyOnLoopback();
    void postSendsFormOrBody_data();
    void postSendsFormOrBody();
    void streamHandsOnEveryByte();
    void streamErrorDocumentIsNotContent_data();
    void streamErrorDocumentIsNotContent();
    void retries_data();
    void retries();
    void retryAfterTimeoutReportsTheNewAttempt();
    void abortBeforeTheRetrySendsNothingMore();
    void retryRenewingTheAccessFromInsideTheLastReply();
    void unknownHostIsAConnectionError();
    void finishTwiceEmitsOnce();
    void failedStartFinishesLater();
    void throttledChunksArriveWhole();
    void untrustedServiceGetsNothing();
    void rejectedChainIsAFailureNotACancel();

private:
    FakeService m_service;
    std::unique_ptr<HNetworkAccessManager> m_access;
};

void TestNetworkRequest::initTestCase()
{
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    // This string and the device name below are compared literally with the headers in later
    // tests.
    set_user_agent("Desktop_Harvo 1.0 TestOS 1.2.3 x86_64");
    set_device_name("My PC");
    // Real seconds: only a test of a timeout compresses them.
    NetworkRequest::setSecondLength(1000);
}

void TestNetworkRequest::init()
{
    // Some tests point the roots at another or a non-existent host, so they are set back before
    // each case.
    apitest::pointRootsAt(m_service.baseUrl());
    // Two tests leave the mode at Never or Fail; without this reset the tasks of later tests would
    // get no token.
    apitest::tokenMode().storeRelease(int(apitest::TokenMode::Answer));
    // plainHttpOnlyOnLoopback() reads this counter to learn whether a token was asked for at all.
    apitest::tokenRequests().storeRelease(0);
    m_service.clearRoutes();
    m_service.clearRequests();
    m_access = std::make_unique<HNetworkAccessManager>();
}

void TestNetworkRequest::cleanup()
{
    // Tasks are locals of the tests and already gone, so the access object has no user left when
    // it is destroyed.
    m_access.reset();
}

void TestNetworkRequest::getSendsServiceHeadersAndToken()
{
    m_service.route("GET", "/hfs/alice/my docs", FakeReply::ok("the body"));
    // The path has no leading slash, yet it is requested below /hfs/; the description keeps it as
    // it was passed in.
    std::unique_ptr<GetTask> task(start_task<GetTask>(QStringLiteral("alice/my docs"), m_access.get(),
        QStringHash { { "mode", "list" }, { "q", "a+b&c" } }));
    QVERIFY(waitFinished(task.get()));

    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->data(), QByteArray("the body"));
    QCOMPARE(task->httpStatus(), 200);
    QCOMPARE(task->description(), QStringLiteral("GET alice/my docs"));

    QCOMPARE(m_service.requestCount(), 1);
    const FakeRequest r = m_service.lastRequest();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.path, QStringLiteral("/hfs/alice/my docs"));
    QCOMPARE(r.queryItem("mode"), QStringLiteral("list"));
    // An unescaped "&" would end the value after "a+b" and start a second item named "c", and an
    // unescaped "+" could be read as a blank.
    QCOMPARE(r.query.queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("a+b&c"));
    QCOMPARE(r.header("User-Agent"), QByteArray("Desktop_Harvo 1.0 TestOS 1.2.3 x86_64"));
    QCOMPARE(r.header("x-hftp-version"), QByteArray("2.4"));
    QCOMPARE(r.header("X-Hfs-DeviceName-Base64"), QByteArray("My PC").toBase64());
    // The id has twelve digits and does not start with zero; the next check ties the header to the
    // id the task reports.
    QVERIFY(QRegularExpression("^[1-9][0-9]{11}$").match(QString::fromLatin1(r.header("X-ID"))).hasMatch());
    QCOMPARE(QString::fromLatin1(r.header("X-ID")), task->xId());
    QCOMPARE(r.header("Authorization"), "Bearer " + apitest::token().toLatin1());
}

void TestNetworkRequest::deviceHeader_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("sent");
    // With no device, or with the service's own name as device, the header carries the local name
    // set in initTestCase(). Any other device is sent as given.
    QTest::newRow("no device") << QString() << QByteArray("My PC");
    QTest::newRow("service's own device") << "Harvo" << QByteArray("My PC");
    // The name is turned into UTF-8 before the base64 step, so the letter ü contributes the two
    // bytes C3 BC.
    QTest::newRow("named device, utf-8") << QString::fromUtf8("Büro") << QByteArray("B\xc3\xbcro");
}

void TestNetworkRequest::deviceHeader()
{
    QFETCH(QString, device);
    QFETCH(QByteArray, sent);
    m_service.route("GET", "/hfs/probe", FakeReply::ok());
    std::unique_ptr<ProbeTask> task(
        start_task<ProbeTask>(ServerPath(device, "Docs", "/home/a/Docs"), m_access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(m_service.lastRequest().header("X-Hfs-DeviceName-Base64"), sent.toBase64());
}

// A dropAfter of -1 sends the body in full. The text is looked for inside the message, so a null
// string accepts any message.
void TestNetworkRequest::statusMapping_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("dropAfter");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    const auto lock
        = [](const char *cause) { return QByteArray("<error><cause>") + cause + "</cause></error>"; };
    QTest::newRow("401") << 401 << QByteArray() << -1 << int(Error::AuthenticationError) << QString();
    QTest::newRow("404") << 404 << QByteArray() << -1 << int(Error::DoesNotExist) << QString();
    QTest::newRow("409") << 409 << QByteArray() << -1 << int(Error::UnkownError) << "Constraint violation";
    QTest::newRow("460") << 460 << QByteArray() << -1 << int(Error::CapacityError) << QString();
    QTest::newRow("507") << 507 << QByteArray() << -1 << int(Error::CapacityError) << QString();
    // One status stands for several locks; the cause element in the body picks the error code.
    QTest::newRow("480 payment") << 480 << lock("PAYMENT_LOCK") << -1 << int(Error::WritePaymentLock)
                                 << QString();
    QTest::newRow("480 breach") << 480 << lock("BREACH_LOCK") << -1 << int(Error::WriteBreachLock)
                                << QString();
    QTest::newRow("481 expire") << 481 << lock("EXPIRE_LOCK") << -1 << int(Error::ReadExpireLock)
                                << QString();
    QTest::newRow("481 business") << 481 << lock("BUSINESS_LOCK") << -1 << int(Error::ReadBusinessLock)
                                  << QString();
    // A cause the client does not know, or no body at all, still yields the general Locked code
    // instead of an unknown error.
    QTest::newRow("480 unknown cause is still a lock")
        << 480 << lock("NEW_LOCK") << -1 << int(Error::Locked) << QString();
    QTest::newRow("481 without body") << 481 << QByteArray() << -1 << int(Error::Locked) << QString();
    // The message is put together from code, hostname, reason and message of the body. The 404
    // inside the body is only quoted: the error stays HfsError and does not become DoesNotExist.
    QTest::newRow("500 with error element")
        << 500
        << QByteArray("<error><code>404</code><message>gone</message><reason>NoSuchFile</reason>"
                      "<hostname>node7</hostname><x-id>77</x-id></error>")
        << -1 << int(Error::HfsError) << "[404 : node7]NoSuchFile : gone  https://localhost:";
    QTest::newRow("500 empty") << 500 << QByteArray() << -1 << int(Error::UnkownError) << "Http error 500 : ";
    // A body that is no error element falls back to the plain HTTP error text.
    QTest::newRow("502 html page") << 502 << QByteArray("<html><body>bad gateway</body></html>") << -1
                                   << int(Error::UnkownError) << "Http error 502";
    // A good status is not enough: the connection drops after 300 of 4000 bytes, and the task must
    // fail although it got a 200.
    QTest::newRow("200 cut short") << 200 << QByteArray(4000, 'x') << 300 << int(Error::UnkownError)
                                   << "Http error 200";
}

void TestNetworkRequest::statusMapping()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, dropAfter);
    QFETCH(int, code);
    QFETCH(QString, text);
    FakeReply reply = FakeReply::xml(body, status);
    if (dropAfter >= 0)
        reply.droppedAfter(dropAfter);
    m_service.route("GET", "/hfs/probe", reply);
    std::unique_ptr<ProbeTask> task(start_task<ProbeTask>(ServerPath(), m_access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
    QVERIFY2(task->lastError().message().contains(text), qPrintable(task->lastError().message()));
    // The body of a failed reply is kept out of parseData(), so an error document is never taken
    // for content.
    QVERIFY(task->data().isEmpty());
    QCOMPARE(task->httpStatus(), status);
    // With a retry limit of 0 even the server errors lead to a single request.
    QCOMPARE(m_service.requestCount(), 1);
}

void TestNetworkRequest::pathCharacters_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<int>("code");
    // Built from UTF-8 bytes; the character lies outside the basic plane and becomes a surrogate
    // pair in the QString.
    const QString emoji = QString::fromUtf8("/hfs/a\xf0\x9f\x98\x80.txt");
    // The service answers 400 with an error element in all rows, which alone would give HfsError.
    // Emoji in the path and control characters in the local path take precedence over it.
    QTest::newRow("emoji beats the error element") << emoji << QString() << int(Error::EmojiiInUrl);
    QTest::newRow("control character in local path")
        << "/hfs/a.txt" << QString("C:/a\x01b.txt") << int(Error::InvalidAsciiInUrl);
    // A line feed does not count as an offending control character, so the error element decides.
    QTest::newRow("line feed is allowed") << "/hfs/a.txt" << QString("C:/a\nb.txt") << int(Error::HfsError);
}

void TestNetworkRequest::pathCharacters()
{
    QFETCH(QString, path);
    QFETCH(QString, localPath);
    QFETCH(int, code);
    m_service.route(
        "GET", "/hfs*", FakeReply::xml("<error><code>400</code><message>bad</message></error>", 400));
    // Built by hand because path and localPath must be set before start() reads them.
    ProbeTask *probe = new ProbeTask(ServerPath(), m_access.get());
    std::unique_ptr<ProbeTask> task(probe);
    // Drops the leading "/hfs", which the request adds again: "/hfs/a.txt" becomes "/a.txt".
    probe->path = path.mid(4);
    probe->localPath = localPath;
    QCOMPARE(probe->start().code(), Error::NoError);
    QVERIFY(waitFinished(probe));
    QCOMPARE(int(probe->lastError().code()), code);
}

void TestNetworkRequest::timeoutEndsTheTask_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : { "get", "post", "stream" })
        QTest::newRow(kind) << kind;
}

void TestNetworkRequest::timeoutEndsTheTask()
{
    QFETCH(QString, kind);
    // Any method matches, since the post row uses the same route as the others.
    m_service.route("*", "/hfs/slow", FakeReply::stalled());
    // Makes a second last 20 ms while this object lives, so the limits of the tasks pass quickly.
    const apitest::CompressedSeconds fast(true, 20);
    std::unique_ptr<NetworkRequest> task;
    if (kind == "get") {
        task.reset(start_task<GetTask>(QStringLiteral("/slow"), m_access.get(), QStringHash()));
    } else if (kind == "post") {
        task.reset(start_task<PostTask>(QStringLiteral("/slow"), m_access.get(), QStringHash()));
    } else {
        // Stream tasks take the limit from their creator, as the worker gives it.
        task.reset(start_task<StreamTask>(QStringLiteral("/slow"), m_access.get(), QStringHash()));
        // A limit set after the start still takes effect: 60 short seconds are 1.2 real ones.
        task->setTimeout(60);
    }
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::Timeout);
    // A timeout does not lead to a second request here, as none of these tasks was given a retry
    // limit.
    QCOMPARE(m_service.requestCount(), 1);
}

void TestNetworkRequest::silentReplyIsIdleBeforeItTimesOut()
{
    m_service.route("GET", "/hfs/probe", FakeReply::stalled());
    const apitest::CompressedSeconds fast(true, 20);
    std::unique_ptr<ProbeTask> task(new ProbeTask(ServerPath(), m_access.get()));
    // 40 short seconds are 800 ms. Idle calls begin after 10 of them, at 200 ms, which leaves
    // about 600 ms for at least one to arrive.
    task->timeout = 40;
    QCOMPARE(task->start().code(), Error::NoError);
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::Timeout);
    // Between 10 silent seconds and the limit the task is told it is idle.
    QVERIFY(task->idleTicks >= 1);
}

void TestNetworkRequest::abortEndsTheTask()
{
    m_service.route("GET", "/hfs/slow", FakeReply::stalled());
    std::unique_ptr<GetTask> task(
        start_task<GetTask>(QStringLiteral("/slow"), m_access.get(), QStringHash()));
    QSignalSpy finished(task.get(), &NetworkRequest::finished);
    // Makes sure that the request is under way; the case of an abort before sending is tested
    // separately below.
    QTRY_COMPARE(m_service.requestCount(), 1);
    // Through the meta-object, as queued callers reach it.
    QVERIFY(QMetaObject::invokeMethod(task.get(), [t = task.get()] { t->abort(); }));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(task->lastError().code(), Error::Cancelled);
}

void TestNetworkRequest::abortWhileWaitingForTokenSendsNothing()
{
    // The token source never answers, so the task hangs before its request and abort() has to end
    // it without any reply to cancel.
    apitest::tokenMode().storeRelease(int(apitest::TokenMode::Never));
    m_service.route("POST", "/hfs/alice/file", FakeReply::ok());
    std::unique_ptr<PostTask> task(start_task<PostTask>(
        QStringLiteral("/alice/file"), m_access.get(), QStringHash { { "dl", "true" } }));
    QSignalSpy finished(task.get(), &NetworkRequest::finished);
    // Called before the event loop has run; the finished signal still comes later, so the wait
    // below sees it.
    task->abort();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(task->lastError().code(), Error::Cancelled);
    QCOMPARE(m_service.requestCount(), 0);
}

void TestNetworkRequest::tokenFailureSendsNothing()
{
    apitest::tokenMode().storeRelease(int(apitest::TokenMode::Fail));
    std::unique_ptr<GetTask> task(start_task<GetTask>(QStringLiteral("/x"), m_access.get(), QStringHash()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::UnkownError);
    // The token source's own message is passed on unchanged, so the cause of the failure is not
    // lost.
    QCOMPARE(task->lastError().message(), QStringLiteral("refresh refused"));
    QCOMPARE(m_service.requestCount(), 0);
}

void TestNetworkRequest::tokenOnlyToServiceHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("withToken");
    QTest::newRow("configured host") << "localhost" << true;
    // The decision compares host names, not machines: the address reaches the very same service,
    // yet no token goes along.
    QTest::newRow("same server, other name") << "127.0.0.1" << false;
}

void TestNetworkRequest::tokenOnlyToServiceHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, withToken);
    m_service.route("GET", "/elsewhere", FakeReply::ok("x"));
    // A full URL is used as it stands, without the /hfs prefix.
    const QString url = QStringLiteral("https://%1:%2/elsewhere?old=1").arg(host).arg(m_service.port());
    std::unique_ptr<GetTask> task(start_task<GetTask>(url, m_access.get(), QStringHash { { "n", "1" } }));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    const FakeRequest r = m_service.lastRequest();
    QCOMPARE(r.path, QStringLiteral("/elsewhere"));
    // The parameters given to the task replace the query in the URL, so old=1 is gone and only n=1
    // is sent.
    QCOMPARE(r.query.toString(), QStringLiteral("n=1"));
    QCOMPARE(r.hasHeader("Authorization"), withToken);
}

void TestNetworkRequest::plainHttpOnlyOnLoopback_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sent");
    QTest::newRow("get to another machine") << "get" << false;
    QTest::newRow("post to another machine") << "post" << false;
    QTest::newRow("get on loopback") << "get" << true;
}

void TestNetworkRequest::plainHttpOnlyOnLoopback()
{
    QFETCH(QString, kind);
    QFETCH(bool, sent);
    // A second service without TLS, used beside m_service, with its own port and request count.
    FakeService plain;
    QVERIFY(plain.start(FakeService::Scheme::Http));
    plain.route("*", "/x", FakeReply::ok("clear"));
    // 192.0.2.0/24 is reserved for documentation: nothing answers there.
    const QString url = sent ? QStringLiteral("http://127.0.0.1:%1/x").arg(plain.port())
                             : QStringLiteral("http://192.0.2.1:%1/x").arg(plain.port());
    std::unique_ptr<NetworkRequest> task;
    if (kind == "get")
        task.reset(start_task<GetTask>(url, m_access.get(), QStringHash { { "mode", "list" } }));
    else
        task.reset(start_task<PostTask>(url, m_access.get(), QStringHash { { "dl", "true" } }));
    QVERIFY(waitFinished(task.get()));
    // A real attempt at the reserved address would end in a connection error or timeout, so
    // InvalidRequest shows that the task refused the URL itself.
    QCOMPARE(task->lastError().code(), sent ? Error::NoError : Error::InvalidRequest);
    QCOMPARE(plain.requestCount(), sent ? 1 : 0);
    // The refusal comes before the token is fetched: a rejected URL leaves the counter at 0.
    QCOMPARE(apitest::tokenRequests().loadAcquire() > 0, sent);
}

void TestNetworkRequest::postSendsFormOrBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("sentType");
    // Without a content type the task falls back to the form type, even though the body is empty.
    QTest::newRow("empty form") << QByteArray() << QByteArray()
                                << QByteArray("application/x-www-form-urlencoded");
    QTest::newRow("json body") << QByteArray("{\"a\":1}") << QByteArray("application/json")
                               << QByteArray("application/json");
}

void TestNetworkRequest::postSendsFormOrBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, sentType);
    // The reply uses status 201, so the test also shows that a success other than 200 is accepted.
    m_service.route("POST", "/hfs/alice/dir", FakeReply::xml("<folder/>", 201));
    std::unique_ptr<PostTask> task(start_task<PostTask>(
        QStringLiteral("alice/dir"), m_access.get(), body, contentType, QStringHash { { "mkDir", "true" } }));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->data(), QByteArray("<folder/>"));
    QCOMPARE(task->description(), QStringLiteral("POST alice/dir"));
    const FakeRequest r = m_service.lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    // The parameters go into the query for both rows; they are not moved into the form body.
    QCOMPARE(r.queryItem("mkDir"), QStringLiteral("true"));
    QCOMPARE(r.header("Content-Type"), sentType);
    QCOMPARE(r.body, body);
    QVERIFY(r.hasHeader("Authorization"));
}

void TestNetworkRequest::streamHandsOnEveryByte()
{
    QByteArray payload;
    // Consecutive numbers make each stretch of the payload different, so lost, repeated or swapped
    // pieces cannot go unnoticed. The 2000 numbers add up to 8890 bytes, far more than one chunk
    // of 700.
    for (int i = 0; i < 2000; ++i)
        payload += QByteArray::number(i) + ',';
    m_service.route("GET", "/hfs/alice?mode=liststream2", FakeReply::xml(payload).chunked(700, 5));
    std::unique_ptr<StreamTask> task(start_task<StreamTask>(
        QStringLiteral("alice"), m_access.get(), QStringHash { { "mode", "liststream2" } }));
    QByteArray got;
    int chunks = 0;
    // Connected after the start, but before the event loop runs, so the first piece is not missed.
    connect(task.get(), &NetworkRequest::streamed, this, [&](QByteArray d) { got += d, ++chunks; });
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(got, payload);
    // No exact number is possible, because the network layer may join several chunks into one
    // read.
    QVERIFY(chunks >= 1);
    QCOMPARE(task->description(), QStringLiteral("STREAM alice"));
}

void TestNetworkRequest::streamErrorDocumentIsNotContent_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::newRow("481 with its cause")
        << 481 << QByteArray("<error><code>481</code><cause>EXPIRE_LOCK</cause></error>")
        << int(Error::ReadExpireLock);
    // More than 3000 bytes arrive in chunks of 500, so the document has to be collected in full
    // before it can be parsed.
    QTest::newRow("500 with an error element, in pieces") << 500
                                                          << QByteArray("<error><code>503</code><message>")
            + QByteArray(3000, 'm') + "</message><reason>Busy</reason></error>"
                                                          << int(Error::HfsError);
}

void TestNetworkRequest::streamErrorDocumentIsNotContent()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    m_service.route("GET", "/hfs/alice", FakeReply::xml(body, status).chunked(500, 2));
    std::unique_ptr<StreamTask> task(start_task<StreamTask>(
        QStringLiteral("alice"), m_access.get(), QStringHash { { "mode", "liststream2" } }));
    QByteArray streamed;
    connect(task.get(), &NetworkRequest::streamed, this, [&](QByteArray d) { streamed += d; });
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
    // An error body must not reach the listeners of streamed(), who would take it for part of the
    // listing.
    QVERIFY(streamed.isEmpty());
    // The code comes from the document: the second row has HTTP status 500 but reports the 503 in
    // its body.
    QCOMPARE(task->errorReply().code, status == 481 ? 481 : 503);
}

void TestNetworkRequest::retries_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("attempts");
    QTest::newRow("limit 0 never retries") << 0 << 1;
    // A limit of 2 allows three retries after the first attempt, hence four requests; 0 switches
    // retrying off.
    QTest::newRow("limit 2 tries four times") << 2 << 4;
}

void TestNetworkRequest::retries()
{
    QFETCH(int, limit);
    QFETCH(int, attempts);
    m_service.route("GET", "/hfs/probe", FakeReply::withStatus(500));
    std::unique_ptr<ProbeTask> task(start_task<ProbeTask>(ServerPath(), m_access.get(), limit));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(m_service.requestCount(), attempts);
    QCOMPARE(task->lastError().code(), Error::UnkownError);
}

void TestNetworkRequest::retryAfterTimeoutReportsTheNewAttempt()
{
    // Counts the requests, so that the route can stall the first one and answer the second.
    int seen = 0;
    m_service.route("GET", "/hfs/probe", [&seen](const FakeRequest &) {
        return ++seen == 1 ? FakeReply::stalled() : FakeReply::ok("second");
    });
    // The second attempt is a success path: a budget of a second, not of a tick.
    const apitest::CompressedSeconds fast(true, 20);
    auto task = std::make_unique<ProbeTask>(ServerPath(), m_access.get(), 1);
    // 50 seconds of 20 ms give each attempt one real second, enough for the second to succeed.
    task->timeout = 50;
    QCOMPARE(task->start().code(), Error::NoError);
    QVERIFY(waitFinished(task.get()));
    // The timeout of the first attempt must be cleared; if it stayed, a successful retry would
    // still be reported as failed.
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->data(), QByteArray("second"));
    QCOMPARE(seen, 2);
}

void TestNetworkRequest::abortBeforeTheRetrySendsNothingMore()
{
    m_service.route("GET", "/hfs/probe", FakeReply::withStatus(500));
    auto task = std::make_unique<ProbeTask>(ServerPath(), m_access.get(), 2);
    // The limit would permit four requests. The abort is queued after the first reply and runs
    // before the retry is sent, so the count stays at one.
    task->abortAfterReply = true;
    QCOMPARE(task->start().code(), Error::NoError);
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::Cancelled);
    QCOMPARE(m_service.requestCount(), 1);
}

// With a token at hand a retry sends from inside the destruction of the
// reply before it; that send may renew the access object's inner manager,
// whose child the dying reply still is.
void TestNetworkRequest::retryRenewingTheAccessFromInsideTheLastReply()
{
    // Puts the shared token source back when the function is left, also through a failed check, so
    // that later tests do not keep the immediate one.
    struct Reinstall
    {
        ~Reinstall() { apitest::installTokenSource(); }
    } reinstall;
    set_token_source_factory([] { return std::make_unique<ImmediateTokenSource>(); });
    // Each reply closes its connection, so each retry needs a new handshake; with a limit of one
    // this forces the access object to replace its inner manager.
    m_access->set_handshake_limit(1);
    m_service.route("GET", "/hfs/probe", FakeReply::withStatus(500).closing());
    const QNetworkAccessManager *first = m_access->current_manager();

    auto task = std::make_unique<ProbeTask>(ServerPath(), m_access.get(), 2);
    QCOMPARE(task->start().code(), Error::NoError);
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(m_service.requestCount(), 4); // three retries
    QCOMPARE(task->lastError().code(), Error::UnkownError);
    // Proves that the renewal did happen, since otherwise the test would pass without touching the
    // critical path.
    QVERIFY(m_access->current_manager() != first);
    // Replaced managers wait until their last reply is gone; none may be left over once the task
    // has finished.
    QCOMPARE(m_access->retired_count(), 0);
}

void TestNetworkRequest::unknownHostIsAConnectionError()
{
    // Decided by the reply's error, not its (translatable) text.
    apitest::pointRootsAt(QUrl(QStringLiteral("https://nohost.invalid")));
    // The .invalid domain is reserved and never resolves, so the lookup fails on any machine.
    std::unique_ptr<ProbeTask> task(start_task<ProbeTask>(ServerPath(), m_access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::ConnectionError);
}

void TestNetworkRequest::finishTwiceEmitsOnce()
{
    // Never started: finish() is called directly, to test its guard without a network reply.
    ProbeTask task(ServerPath(), m_access.get());
    QSignalSpy finished(&task, &NetworkRequest::finished);
    task.finish();
    QCOMPARE(finished.count(), 0); // always queued
    // Must be announced before the second call. QtTest also fails the test if the message does not
    // appear, so the warning itself is checked.
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QStringLiteral("Hftp::NetworkRequest::finish() double finish : %1").arg(task.id())));
    task.finish();
    QTRY_COMPARE(finished.count(), 1);
    // Gives a wrongly queued second signal the chance to arrive before the count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

void TestNetworkRequest::failedStartFinishesLater()
{
    std::unique_ptr<ProbeTask> task(start_task<ProbeTask>(
        ServerPath(), m_access.get(), 0, Error(Error::InvalidRequest, QStringLiteral("cannot start"))));
    // The start has already failed here, yet the spy still catches the signal because it is
    // queued. A direct emission would be lost to callers that connect after start_task().
    QSignalSpy finished(task.get(), &NetworkRequest::finished);
    QCOMPARE(finished.count(), 0);
    QTRY_COMPARE(finished.count(), 1);
    // The first argument of the signal is the task's id, which lets a receiver tell which task
    // ended.
    QCOMPARE(finished.at(0).at(0).toInt(), task->id());
    QCOMPARE(task->lastError().code(), Error::InvalidRequest);
    QCOMPARE(m_service.requestCount(), 0);
}

void TestNetworkRequest::throttledChunksArriveWhole()
{
    // Two halves with different letters, so that pieces delivered in the wrong order around the
    // middle change the result.
    const QByteArray payload = QByteArray(30000, 'a') + QByteArray(30000, 'b');
    m_service.route("GET", "/hfs/big", FakeReply::ok(payload).chunked(4000, 1));
    // Declared before the task, which holds a pointer to it, and therefore destroyed after it.
    SlowThrottle throttle;
    std::unique_ptr<ThrottledRead> task(start_task<ThrottledRead>(m_access.get(), &throttle));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->got.size(), payload.size());
    QCOMPARE(task->got, payload);
    QVERIFY(task->chunks > 1);
    // Confirms that the throttle really held the reader back; the data checks above would also
    // pass without any waiting.
    QVERIFY(throttle.starved > 0);
    // The task reports its end to the throttle once, under its own id.
    QCOMPARE(throttle.finishedIds, QList<int> { task->id() });
}

void TestNetworkRequest::untrustedServiceGetsNothing()
{
    FakeService rogue;
    QVERIFY(rogue.start(FakeService::Scheme::Https, FakeService::Identity::UnknownCa));
    // Makes the rogue service the configured host, so the certificate is all that stands between
    // it and a request with a token.
    apitest::pointRootsAt(rogue.baseUrl());
    std::unique_ptr<GetTask> task(
        start_task<GetTask>(QStringLiteral("/alice"), m_access.get(), QStringHash()));
    QVERIFY(waitFinished(task.get()));
    // Only failure is required, as Qt's own check stops the session here; the next test fixes the
    // code for the check made by the access object.
    QVERIFY(task->lastError().code() != Error::NoError);
    QVERIFY(task->data().isEmpty());
    QCOMPARE(rogue.requestCount(), 0);
}

void TestNetworkRequest::rejectedChainIsAFailureNotACancel()
{
    // Qt is told to let the session through, so the access object's own
    // chain check is what stops it.
    HNetworkAccessManager lenient([] {
        auto *inner = new QNetworkAccessManager;
        // The inner manager is also the context of the connection, so the lambda goes when the
        // manager is deleted.
        connect(inner, &QNetworkAccessManager::sslErrors, inner,
            [](QNetworkReply *reply, const QList<QSslError> &) { reply->ignoreSslErrors(); });
        return inner;
    });
    FakeService rogue;
    QVERIFY(rogue.start(FakeService::Scheme::Https, FakeService::Identity::UnknownCa));
    apitest::pointRootsAt(rogue.baseUrl());
    std::unique_ptr<GetTask> task(start_task<GetTask>(QStringLiteral("/alice"), &lenient, QStringHash()));
    QVERIFY(waitFinished(task.get()));
    // Stopping a session from the client side could look like an abort by the user; the task must
    // report SSLError and not Cancelled.
    QCOMPARE(task->lastError().code(), Error::SSLError);
    QCOMPARE(rogue.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestNetworkRequest)
#include "tst_networkrequest.moc"
