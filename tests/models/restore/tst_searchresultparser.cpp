/*
 * Runs one searchResultParser at a time against the fake service and checks the request it sends
 * and the single report it gives back. The parser works in a thread of its own and goes away when
 * it is done, so a test reads the outcome from a record filled by its signal and leaves the parser
 * alone afterwards. The shared run() starts it, can stop it midway, and returns when the report
 * has come and the thread is gone. The tests cover good and bad answers, a missing token, a stop
 * and a refused user name.
 */
#include "restoretestsupport.h"
#include "searchresultparser.h"

#include <QThread>
#include <QtTest>

// One search page in its own thread against the fake service: what it asks
// for, and that it reports exactly once whatever happens.
class TestSearchResultParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void outcomes_data();
    void outcomes();
    void stoppedSearchStillReports();
    void userNameThatWouldChangeThePath();

private:
    struct Outcome
    {
        QList<HCFile> files;
        bool ok = false;
        QString message;
        // Counts the reports, so that a second one is noticed and not just written over the first.
        int reports = 0;
    };
    void run(searchResultParser *parser, Outcome *outcome, bool stop = false);

    FakeService m_service;
};

void TestSearchResultParser::initTestCase()
{
    QVERIFY(restoretest::startService(m_service));
}

void TestSearchResultParser::init()
{
    m_service.clearRoutes();
    m_service.clearRequests();
    // The token mode is shared by the whole program, and one row of outcomes() sets it to Fail;
    // without this the tests after it would get no token.
    apitest::tokenMode().storeRelease(int(apitest::TokenMode::Answer));
}

// Connects first and starts afterwards, so that even a parser that fails at once is heard. A
// failed check in here returns from this function alone, which is why outcomes() asks whether the
// test has failed before it goes on.
void TestSearchResultParser::run(searchResultParser *parser, Outcome *out, bool stop)
{
    Outcome &outcome = *out;
    // With this object as the context, the function runs in the test's thread, so the outcome is
    // written and read by one thread.
    connect(parser, &searchResultParser::completedSearch, this,
        [out](const QList<HCFile> &files, bool ok, const QString &message) {
            out->files = files;
            out->ok = ok;
            out->message = message;
            ++out->reports;
        });
    // A QPointer turns null when the thread object is deleted, which is what the wait below looks
    // for.
    QPointer<QThread> thread = parser->runInOwnThread();
    // A second start sends nothing more. Both in one call: a parser that
    // fails at once is gone before a second call could reach it.
    QMetaObject::invokeMethod(
        parser,
        [parser] {
            parser->startParsing();
            parser->startParsing();
        },
        Qt::QueuedConnection);
    if (stop) {
        // Waits until the service has the request, so the stop meets a search under way and not
        // one that has yet to begin.
        QTRY_VERIFY_WITH_TIMEOUT(m_service.requestCount() == 1, 10000);
        QMetaObject::invokeMethod(
            parser, [p = parser] { p->stoprightnow(); }, Qt::QueuedConnection);
    }
    QTRY_VERIFY_WITH_TIMEOUT(outcome.reports > 0, 10000);
    // The parser went, and its thread with it.
    QTRY_VERIFY_WITH_TIMEOUT(!thread, 10000);
    // Checked after the thread has gone, when the parser can send no further report.
    QCOMPARE(outcome.reports, 1);
}

void TestSearchResultParser::outcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("token");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("files");
    QTest::newRow("two files") << 200
                               << QByteArray("<files><file name=\"a.jpg\"><path>/alice/PC/D</path></file>"
                                             "<file name=\"b.jpg\" deleted=\"true\"/></files>")
                               << int(apitest::TokenMode::Answer) << true << 2;
    QTest::newRow("no file") << 200 << QByteArray("<files/>") << int(apitest::TokenMode::Answer) << true << 0;
    // An empty body counts as a search without hits, not as an error.
    QTest::newRow("empty body") << 200 << QByteArray() << int(apitest::TokenMode::Answer) << true << 0;
    // The file read before the fault is handed over, although the search as a whole failed.
    QTest::newRow("malformed") << 200 << QByteArray("<files><file name=\"a\"></files>")
                               << int(apitest::TokenMode::Answer) << false << 1;
    QTest::newRow("server error") << 500 << QByteArray() << int(apitest::TokenMode::Answer) << false << 0;
    QTest::newRow("no token") << 200 << QByteArray("<files/>") << int(apitest::TokenMode::Fail) << false << 0;
}

void TestSearchResultParser::outcomes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, token);
    QFETCH(bool, ok);
    QFETCH(int, files);
    apitest::tokenMode().storeRelease(token);
    m_service.route("GET", "/hfs/alice*", FakeReply::xml(body, status));
    Outcome outcome;
    // The space, plus and ampersand would change the query if sent as they are; they must arrive
    // as %20, %2B and %26. The numbers 200 and 100 become first and max.
    run(new searchResultParser(apitest::user(), QStringLiteral("a b+c&d"), 200, 100), &outcome);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(outcome.ok, ok);
    QCOMPARE(outcome.files.size(), files);
    // The message has two uses: the search text after a success, an error text after a failure.
    if (ok)
        QCOMPARE(outcome.message, QStringLiteral("a b+c&d"));
    else
        QVERIFY(!outcome.message.isEmpty());
    // One request, although run() starts the parser twice. The row without a token is left out, as
    // its search fails before it has an answer to read.
    if (token == int(apitest::TokenMode::Answer)) {
        QCOMPARE(m_service.requestCount(), 1);
        QCOMPARE(m_service.lastRequest().target,
            QByteArray("/hfs/alice?search=a%20b%2Bc%26d&first=200&max=100&asc=true"));
        QCOMPARE(m_service.lastRequest().header("Authorization"), "Bearer " + apitest::token().toUtf8());
    }
    if (files == 2) {
        QCOMPARE(outcome.files.at(0).path, QStringLiteral("/alice/PC/D"));
        QVERIFY(!outcome.files.at(1).deleted); // search results are never marked deleted
    }
}

void TestSearchResultParser::stoppedSearchStillReports()
{
    // The service takes the request but does not answer, so the search ends through the stop.
    m_service.route("GET", "/hfs/alice*", FakeReply::stalled());
    Outcome outcome;
    run(new searchResultParser(apitest::user(), QStringLiteral("x")), &outcome, true);
    QVERIFY(!outcome.ok);
}

void TestSearchResultParser::userNameThatWouldChangeThePath()
{
    Outcome outcome;
    run(new searchResultParser(QStringLiteral("alice/../bob"), QStringLiteral("x")), &outcome);
    QVERIFY(!outcome.ok);
    // The slashes and dots in the name would lead to another user's path, so the search has to
    // fail before it sends a request.
    QCOMPARE(m_service.requestCount(), 0);
}

QTEST_MAIN(TestSearchResultParser)
#include "tst_searchresultparser.moc"
