// The upload metrics reporter against the fake metrics endpoint: one batch
// per period, a bounded queue, the key and the token in headers, nothing
// sent without a token.
#include "telemetry/metricsreporter.h"
#include "telemetryfixture.h"

#include <QJsonArray>
#include <QtTest>

// Checks how the reporter gathers reports for a period, posts them as one JSON array and drops
// what it may not send. Three tests build a reporter of their own on the stack, call init() and
// feed it with report(); the last goes through the static start(), submit() and shutdown(). The
// fake endpoint is shared and its batches pile up across the tests, so each test counts from the
// number it found at its start.
class TestMetricsReporter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void reportsOfOnePeriodGoInOneBatch();
    void theQueueIsBounded();
    void nothingIsSentWithoutAToken();
    void startsOnceInItsOwnThread();

private:
    uplr::networkthread::Config config(int maxQueued = 1000) const;
    static std::shared_ptr<uplr::report> report(const QString &xid);

    TelemetryFixture m_fx;
};

void TestMetricsReporter::initTestCase()
{
    QVERIFY(m_fx.start());
}

void TestMetricsReporter::init()
{
    // nothingIsSentWithoutAToken() switches the sign-in off for a while; the other tests need it
    // on.
    m_fx.signedIn->storeRelease(1);
}

uplr::networkthread::Config TestMetricsReporter::config(int maxQueued) const
{
    uplr::networkthread::Config c;
    // Short enough to keep the waits brief, yet far longer than a loop of report() calls takes, so
    // that reports made in a row fall into one period.
    c.periodMs = 200;
    c.maxQueued = maxQueued;
    c.apiKey = QString::fromLatin1(TelemetryFixture::metricsKey());
    c.token = m_fx.tokens();
    return c;
}

std::shared_ptr<uplr::report> TestMetricsReporter::report(const QString &xid)
{
    auto r = std::make_shared<uplr::report>();
    // The xid is what the tests tell reports apart by; the tag is the same for all.
    r->xid = xid;
    r->tags = QStringList({ QStringLiteral("backup") });
    return r;
}

void TestMetricsReporter::reportsOfOnePeriodGoInOneBatch()
{
    const int before = m_fx.endpoints->batches().size();
    uplr::networkthread reporter(m_fx.baseUrl(), QByteArray("Desktop_Harvo"), config());
    reporter.init();
    for (const char *xid : { "a", "b", "c" })
        reporter.report(report(QString::fromLatin1(xid)));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.endpoints->batches().size(), before + 1, 10000);
    const QJsonArray batch = m_fx.endpoints->batches().last();
    QCOMPARE(batch.size(), 3);
    // The batch keeps the order of the report() calls.
    QCOMPARE(batch.at(0).toObject().value(QStringLiteral("xid")).toString(), QStringLiteral("a"));
    // Later periods without reports send nothing; the next report goes alone.
    reporter.report(report(QStringLiteral("d")));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.endpoints->batches().size(), before + 2, 10000);
    // An empty batch posted in between could also bring the count to before + 2, but its size
    // would be 0.
    QCOMPARE(m_fx.endpoints->batches().last().size(), 1);
    QCOMPARE(m_fx.endpoints->refusals(), QStringList());
    const FakeRequest sent = m_fx.service.lastRequest();
    QCOMPARE(sent.header("User-Agent"), QByteArray("Desktop_Harvo"));
    // The target is the path with its query, so a key passed as a query parameter would show up
    // here.
    QVERIFY(!sent.target.contains("apikey"));
}

void TestMetricsReporter::theQueueIsBounded()
{
    const int before = m_fx.endpoints->batches().size();
    uplr::networkthread reporter(m_fx.baseUrl(), QByteArray("Desktop_Harvo"), config(5));
    reporter.init();
    // Eight reports, "0" to "7", meet a limit of five. The batch holds "0" to "4": a full queue
    // turns new reports away and keeps the old ones.
    for (int i = 0; i < 8; ++i)
        reporter.report(report(QString::number(i)));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.endpoints->batches().size(), before + 1, 10000);
    const QJsonArray batch = m_fx.endpoints->batches().last();
    QCOMPARE(batch.size(), 5);
    QCOMPARE(batch.at(4).toObject().value(QStringLiteral("xid")).toString(), QStringLiteral("4"));
}

void TestMetricsReporter::nothingIsSentWithoutAToken()
{
    const int requests = m_fx.service.requestCount();
    const int before = m_fx.endpoints->batches().size();
    m_fx.signedIn->storeRelease(0);
    uplr::networkthread reporter(m_fx.baseUrl(), QByteArray("Desktop_Harvo"), config());
    reporter.init();
    // Read before the report is made, so that the ask it causes is certain to be counted on top.
    const int refused = m_fx.refusedAsks->loadAcquire();
    reporter.report(report(QStringLiteral("dropped")));
    // Once the batch was refused a token it is gone; a signed-in one goes alone.
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.refusedAsks->loadAcquire(), refused + 1, 10000);
    // Only after the refused ask has been seen: signing in earlier could give the first batch its
    // token.
    m_fx.signedIn->storeRelease(1);
    reporter.report(report(QStringLiteral("sent")));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.endpoints->batches().size(), before + 1, 10000);
    const QJsonArray batch = m_fx.endpoints->batches().last();
    // Had the refused batch been put back in the queue, "dropped" would travel along and the size
    // would be 2.
    QCOMPARE(batch.size(), 1);
    QCOMPARE(batch.at(0).toObject().value(QStringLiteral("xid")).toString(), QStringLiteral("sent"));
    QCOMPARE(m_fx.service.requestCount(), requests + 1);
}

void TestMetricsReporter::startsOnceInItsOwnThread()
{
    const int before = m_fx.endpoints->batches().size();
    // With no reporter started, submit() says no. This holds because the tests above build their
    // reporters directly and leave the static one alone.
    QVERIFY(!uplr::networkthread::submit(report(QStringLiteral("nobody"))));
    uplr::networkthread::start(m_fx.baseUrl(), QByteArray("Desktop_Harvo"), config());
    // The second start must change nothing. Had its address or name been taken over, the batch
    // below would not reach the fake endpoint under the first user agent.
    uplr::networkthread::start(QStringLiteral("https://127.0.0.1:1"), QByteArray("second"), config());
    QVERIFY(uplr::networkthread::isRunning());
    QVERIFY(uplr::networkthread::submit(report(QStringLiteral("threaded"))));
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.endpoints->batches().size(), before + 1, 10000);
    QCOMPARE(m_fx.service.lastRequest().header("User-Agent"), QByteArray("Desktop_Harvo"));
    uplr::networkthread::shutdown();
    QVERIFY(!uplr::networkthread::isRunning());
    // After shutdown() submit() refuses again, just as before the start.
    QVERIFY(!uplr::networkthread::submit(report(QStringLiteral("after"))));
}

QTEST_GUILESS_MAIN(TestMetricsReporter)
#include "tst_metricsreporter.moc"
