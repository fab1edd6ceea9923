/*
 * Exercises the HTTP task base class from both sides, with scripted sub-tasks that need no network
 * and with a lock check that talks to a local fake service. A chain task starts its first
 * sub-task, moves on to the next one when it completes, and takes over the last result or the
 * first error. The lock check fetches a token, sends one GET and maps the status to locked,
 * unlocked or failed. Base address, lock path and token mode are static state shared by the tests,
 * so they are set again before every test.
 */
#include "apitestsupport.h"
#include "clientcontext.h"
#include "hftptask.h"
#include "hnetworkaccessmanager.h"
#include "resolvelockpronblemtask.h"
#include "serviceerror.h"

#include <QBuffer>
#include <QtTest>

using namespace HFTP;

namespace {

// A sub-task that completes on the next turn of the event loop as scripted.
class ScriptedTask : public HftpTask
{
    Q_OBJECT

public:
    // The error text matters only for a task that starts and then fails; a refused start builds
    // its own text from the name.
    ScriptedTask(const QString &name, bool startOk, bool succeed, const QString &error = QString())
        : HftpTask(nullptr)
        , m_name(name)
        , m_startOk(startOk)
        , m_succeed(succeed)
        , m_error(error)
    {
    }
    // A refused start records the failure and returns without emitting completed, so the caller
    // has to act on the return value instead of waiting for a signal.
    bool start() override
    {
        ++starts;
        if (!m_startOk)
            return setFailed(m_name + QStringLiteral(" cannot start"));
        // The zero timer delays the end until start() has returned. With this object as context,
        // the call is dropped if the task is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (m_succeed)
                setSucceeded(m_name);
            else
                setFailed(m_error);
            // Emitted after the outcome is stored, because a listener reads succeeded() and the
            // result inside the signal.
            emit completed();
        });
        return true;
    }
    QString name() const override { return m_name; }
    // A faulty sub-task that reports its end twice.
    void completeAgain() { emit completed(); }

    // Counts calls of start(), refused ones included.
    int starts = 0;

private:
    QString m_name;
    bool m_startOk;
    bool m_succeed;
    QString m_error;
};

// Runs a chain of sub-tasks; a failed sub-task is not accepted.
class ChainTask : public HftpTask
{
    Q_OBJECT

public:
    // The sub-task is not owned. The tests declare it before the chain on the stack, so it
    // outlives the chain.
    explicit ChainTask(HftpTask *first)
        : HftpTask(nullptr)
        , m_first(first)
    {
    }
    bool start() override { return startInternal(m_first); }
    QString name() const override { return QStringLiteral("Chain"); }
    // Returning false ends the chain as failed, with the sub-task's error text as its own.
    bool acceptInternal(HftpTask *sub) override { return sub->succeeded(); }

private:
    HftpTask *m_first;
};

} // namespace

// Qt Test runs the private slots in order and calls a test once for each row of its _data slot.
class TestHftpTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void readsTheOlderErrorAnswer_data();
    void readsTheOlderErrorAnswer();
    void lockCheck_data();
    void lockCheck();
    void lockCheckNeedsItsAddress();
    void chaining();
    void failedSubTaskWithInvalidGrant();
    void nextTaskThatCannotStart();
    void secondCompletionIsIgnored();

private:
    FakeService m_service;
    // Tasks keep a raw pointer to this manager. They are locals of the tests, so they are gone
    // before init() replaces it.
    std::unique_ptr<HNetworkAccessManager> m_access;
};

// The service must be started before its base URL is read. The shortened request timeout lets the
// stalled row of lockCheck end by itself, well within the ten seconds that test waits.
void TestHftpTask::initTestCase()
{
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    apitest::pointRootsAt(m_service.baseUrl());
    ResolveLockPronblemTask::setRequestTimeout(300);
}

// Runs before each data row too, which undoes the token mode set by lockCheck and the base address
// changed by lockCheckNeedsItsAddress.
void TestHftpTask::init()
{
    apitest::tokenMode().storeRelease(int(apitest::TokenMode::Answer));
    // The base goes in without a trailing slash and the lock path without a leading one; the
    // request is expected at /rest/lock/alice.
    HftpTask::setBaseAddress(m_service.baseUrl().toString(QUrl::StripTrailingSlash));
    HftpTask::setLockCheckPath(QStringLiteral("rest/lock/alice"));
    m_service.clearRoutes();
    m_service.clearRequests();
    m_access = std::make_unique<HNetworkAccessManager>();
}

// An answer is valid only with a numeric responseCode. The text is code, id and message joined by
// " - ", and a missing id leaves its place empty: code 401 and message m give "401 -  - m".
// Element order and blanks between elements do not matter.
void TestHftpTask::readsTheOlderErrorAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole answer") << QByteArray(
        "<error><responseCode>403</responseCode><errorId>x</errorId><message>m</message></error>")
                                  << true << "403 - x - m";
    QTest::newRow("with blanks") << QByteArray(
        "<error>\n <message>m</message>\n <responseCode>401</responseCode>\n</error>")
                                 << true << "401 -  - m";
    QTest::newRow("code not a number")
        << QByteArray("<error><responseCode>abc</responseCode></error>") << false << "Invalid Error";
    QTest::newRow("no code") << QByteArray("<error><message>m</message></error>") << false << "Invalid Error";
    QTest::newRow("not xml") << QByteArray("<html><body>oops") << false << "Invalid Error";
    QTest::newRow("empty") << QByteArray() << false << "Invalid Error";
}

void TestHftpTask::readsTheOlderErrorAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    QXmlStreamReader reader(body);
    const ServiceError error = ServiceError::read(reader);
    QCOMPARE(error.valid, valid);
    QCOMPARE(error.describe(), text);
}

// Status 423 is a successful check whose answer is "locked", not an error. An error body that
// cannot be read as XML falls back to a text with the task name, the status and the raw body.
void TestHftpTask::lockCheck_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("errorText");
    QTest::newRow("still locked") << "423" << true << true << QString();
    QTest::newRow("unlocked") << "200" << true << false << QString();
    QTest::newRow("refused with an error answer") << "401" << false << false << "401 - auth - denied";
    QTest::newRow("refused with garbage")
        << "garbage" << false << false << "HTTP Error LockProblemTask - (500) garbage";
    QTest::newRow("no token") << "token" << false << false << "refresh refused";
    QTest::newRow("silent service") << "stall" << false << false << "No answer to LockProblemTask in time";
    QTest::newRow("aborted while the token is awaited") << "abort token" << false << false << "Aborted";
    QTest::newRow("aborted during the request") << "abort request" << false << false << "Aborted";
}

void TestHftpTask::lockCheck()
{
    QFETCH(QString, fault);
    QFETCH(bool, succeeded);
    QFETCH(bool, locked);
    QFETCH(QString, errorText);
    // This default serves the "200" row; in the two token rows it is never fetched.
    FakeReply reply = FakeReply::withStatus(200);
    if (fault == "423")
        reply = FakeReply::withStatus(423, "<error/>");
    else if (fault == "401")
        reply = FakeReply::xml(
            "<error><responseCode>401</responseCode><errorId>auth</errorId><message>denied</message></error>",
            401);
    else if (fault == "garbage")
        reply = FakeReply::withStatus(500, "garbage");
    else if (fault == "stall" || fault == "abort request")
        reply = FakeReply::stalled();
    else if (fault == "token")
        apitest::tokenMode().storeRelease(int(apitest::TokenMode::Fail));
    else if (fault == "abort token")
        apitest::tokenMode().storeRelease(int(apitest::TokenMode::Never));
    m_service.route("GET", "/rest/lock/alice", reply);

    ResolveLockPronblemTask task(m_access.get());
    QCOMPARE(task.errorText(), QStringLiteral("Not completed yet"));
    // Attached before start() so that no early signal can be missed.
    QSignalSpy completed(&task, &HftpTask::completed);
    QVERIFY(task.start());
    // Token mode Never keeps the task waiting for its token, so it can be aborted at once. The
    // other abort must wait until the service has seen the request, or it would hit the token
    // phase as well.
    if (fault.startsWith("abort")) {
        if (fault == "abort request")
            QTRY_COMPARE(m_service.requestCount(), 1);
        task.abort();
    }
    // The spy counts just the signals that arrive during the wait, so a completion emitted inside
    // start() or abort() would make this time out.
    QVERIFY(completed.wait(10000));
    // One more turn of the event loop lets a second, queued completion show up in the count.
    QCoreApplication::processEvents();
    QCOMPARE(completed.count(), 1);
    QVERIFY(task.isCompleted());
    QCOMPARE(task.succeeded(), succeeded);
    QCOMPARE(task.isLocked(), locked);
    if (!succeeded)
        QCOMPARE(task.errorText(), errorText);
    // Without a token nothing is sent, so there is no request whose headers could be checked.
    if (fault == "token" || fault == "abort token") {
        QCOMPARE(m_service.requestCount(), 0);
        return;
    }
    QCOMPARE(m_service.requestCount(), 1);
    const FakeRequest r = m_service.lastRequest();
    QCOMPARE(r.header("Authorization"), "Bearer " + apitest::token().toUtf8());
    QCOMPARE(r.header("User-Agent"), clientcontext::current().userAgent());
    QCOMPARE(r.header("X-HarvoAPIVersion"), QByteArray("2.2"));
}

// A start without a base address or an access manager is refused on the spot: the task counts as
// completed and failed, but emits no signal.
void TestHftpTask::lockCheckNeedsItsAddress()
{
    HftpTask::setBaseAddress(QString());
    ResolveLockPronblemTask task(m_access.get());
    QSignalSpy completed(&task, &HftpTask::completed);
    QVERIFY(!task.start());
    QVERIFY(task.isCompleted());
    QVERIFY(!task.succeeded());
    QCOMPARE(task.errorText(), QStringLiteral("Insane"));
    ResolveLockPronblemTask noAccess(nullptr);
    // With the address back in place, the null manager is the one remaining reason for the second
    // refusal.
    HftpTask::setBaseAddress(m_service.baseUrl().toString());
    QVERIFY(!noAccess.start());
    QCOMPARE(noAccess.errorText(), QStringLiteral("Insane"));
    QCoreApplication::processEvents();
    QCOMPARE(completed.count(), 0);
    QCOMPARE(m_service.requestCount(), 0);
}

// The chain reports one completion for both sub-tasks, and its result is that of the last one,
// "second".
void TestHftpTask::chaining()
{
    ScriptedTask first(QStringLiteral("first"), true, true);
    ScriptedTask second(QStringLiteral("second"), true, true);
    first.setNextTask(&second);
    ChainTask chain(&first);
    QSignalSpy completed(&chain, &HftpTask::completed);
    QVERIFY(chain.start());
    QVERIFY(completed.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(completed.count(), 1);
    QCOMPARE(second.starts, 1);
    QVERIFY(chain.succeeded());
    QCOMPARE(chain.result().toString(), QStringLiteral("second"));
}

void TestHftpTask::failedSubTaskWithInvalidGrant()
{
    ScriptedTask sub(
        QStringLiteral("refresh"), true, false, QStringLiteral("400 invalid_grant: token revoked"));
    ChainTask chain(&sub);
    QSignalSpy completed(&chain, &HftpTask::completed);
    QVERIFY(chain.start());
    QVERIFY(completed.wait(5000));
    // The status comes from the words invalid_grant in the error text: it is 401 although the text
    // itself begins with 400.
    QCOMPARE(chain.httpStatus(), 401);
    QVERIFY(!chain.succeeded());
    QCOMPARE(chain.errorText(), QStringLiteral("400 invalid_grant: token revoked"));
}

void TestHftpTask::nextTaskThatCannotStart()
{
    ScriptedTask first(QStringLiteral("first"), true, true);
    ScriptedTask second(QStringLiteral("second"), false, true);
    first.setNextTask(&second);
    ChainTask chain(&first);
    QSignalSpy completed(&chain, &HftpTask::completed);
    // Succeeds because just the first sub-task is started here. The second refuses later, without
    // a signal, and the chain must still complete with its error.
    QVERIFY(chain.start());
    QVERIFY(completed.wait(5000));
    QVERIFY(!chain.succeeded());
    QCOMPARE(chain.errorText(), QStringLiteral("second cannot start"));
}

void TestHftpTask::secondCompletionIsIgnored()
{
    ScriptedTask sub(QStringLiteral("sub"), true, true);
    ChainTask chain(&sub);
    QSignalSpy completed(&chain, &HftpTask::completed);
    QVERIFY(chain.start());
    QVERIFY(completed.wait(5000));
    // The chain has already ended, so this repeated signal must neither complete it again nor
    // change its outcome.
    sub.completeAgain();
    QCoreApplication::processEvents();
    QCOMPARE(completed.count(), 1);
    QVERIFY(chain.succeeded());
}

// Runs the tests under a QCoreApplication, which supplies the event loop without a display. The
// moc include is needed because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(TestHftpTask)
#include "tst_hftptask.moc"
