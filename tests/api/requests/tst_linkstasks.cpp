/*
 * Drives the two links tasks, by user name and by brand, against a local fake service and checks
 * both the request that goes out and the HarvoLinks parsed from the reply. init() clears routes
 * and recorded requests and builds a fresh access object before each case, so request counts start
 * at zero. A test then registers a route, starts a task, waits for it to finish and reads its
 * error and result. startLinks() hides the concrete task type where one test body serves both
 * kinds; the remaining tests cover a missing element, failing replies and names that must end a
 * task before anything is sent.
 */
#include "apitestsupport.h"
#include "getlinksbycustomergrouptask.h"
#include "getlinksbyusernametask.h"
#include "hnetworkaccessmanager.h"
#include "taskfactory.h"
#include "whitelabel.h"

#include <QtTest>

using namespace Hftp;
using apitest::waitFinished;

namespace {

// The values all differ, so a link stored under the wrong kind fails its comparison instead of
// passing by chance.
const QByteArray fullDocument
    = "<links><displayName>web.example</displayName><country>FI</country>"
      "<facebookLink>fb</facebookLink><supportLink>sup</supportLink>"
      "<upgradeLink>up</upgradeLink><faqLink>faq</faqLink><homePageLink>home</homePageLink>"
      "<changeCreditCardLink>card</changeCreditCardLink><photosHost>photos</photosHost>"
      "<renewSubscriptionLink>renew</renewSubscriptionLink>"
      "<supportEmail>help@example</supportEmail></links>";

// Runs one links task of either kind and hands back its result.
struct Run
{
    // Not owned by the struct: the caller has to take it over, as linksOfAccountOrBrand() does
    // with a unique_ptr.
    NetworkRequest *task = nullptr;
    // Holds a raw pointer to the same task, so it may be called only while that task is alive and,
    // to be of use, after it has finished.
    std::function<HarvoLinks()> result;
};

// Both branches call result() on the concrete type inside the lambda, because the caller sees the
// task only as a NetworkRequest.
Run startLinks(bool brand, const QString &name, HNetworkAccessManager *access)
{
    if (brand) {
        auto *t = start_task<GetLinksByCustomerGroupTask>(name, access);
        return { t, [t] { return t->result(); } };
    }
    auto *t = start_task<GetLinksByUsernameTask>(name, access);
    return { t, [t] { return t->result(); } };
}

} // namespace

class TestLinksTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void linksOfAccountOrBrand_data();
    void linksOfAccountOrBrand();
    void missingElementLeavesItsKindEmpty();
    void failures_data();
    void failures();
    void unsafeNamesAreRefused_data();
    void unsafeNamesAreRefused();

private:
    FakeService m_service;
    std::unique_ptr<HNetworkAccessManager> m_access;
};

void TestLinksTasks::initTestCase()
{
    // The test CA is trusted and the service running before any case builds a URL from baseUrl();
    // a failed QVERIFY here makes QtTest skip the whole class.
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    set_user_agent("Desktop_Harvo 1.0");
    // Real seconds: only a test of a timeout compresses them.
    NetworkRequest::setSecondLength(1000);
}

void TestLinksTasks::init()
{
    // Counts in the tests are absolute, for example 0 requests for a refused name, so requests
    // recorded by an earlier case must be dropped here.
    apitest::pointRootsAt(m_service.baseUrl());
    m_service.clearRoutes();
    m_service.clearRequests();
    // Replacing the old access object is possible at this point because each test owns its task in
    // a local unique_ptr, which is gone before the next init().
    m_access = std::make_unique<HNetworkAccessManager>();
}

void TestLinksTasks::linksOfAccountOrBrand_data()
{
    QTest::addColumn<bool>("brand");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("description");
    // The brand task has no meta-object of its own.
    QTest::addColumn<QString>("className");
    // The path column is the decoded form used for routing, the target column the raw request
    // line: the blank in "alice smith" becomes %20, and the trailing "?" shows that a query
    // follows.
    QTest::newRow("user with a blank")
        << false << "alice smith"
        << "/rest/info/linksByUsername/alice smith" << QByteArray("/rest/info/linksByUsername/alice%20smith?")
        << "GetLinksByUsername"
        << "Hftp::GetLinksByUsernameTask";
    QTest::newRow("brand") << true << "HARVO"
                           << "/rest/info/linksByBrand/HARVO" << QByteArray("/rest/info/linksByBrand/HARVO?")
                           << "GetLinksByCustomerGroup"
                           << "Hftp::NetworkRequest";
}

void TestLinksTasks::linksOfAccountOrBrand()
{
    QFETCH(bool, brand);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QByteArray, target);
    QFETCH(QString, description);
    QFETCH(QString, className);
    m_service.route("GET", path, FakeReply::xml(fullDocument));
    const Run run = startLinks(brand, name, m_access.get());
    // Takes ownership at once, so that the task is also deleted when a failing check leaves the
    // function early.
    std::unique_ptr<NetworkRequest> owner(run.task);
    QVERIFY(waitFinished(run.task));
    QCOMPARE(run.task->description(), description);
    // A class without Q_OBJECT reports the meta-object of its nearest base that has one, which is
    // why the brand row expects NetworkRequest.
    QCOMPARE(QString::fromLatin1(run.task->metaObject()->className()), className);

    const FakeRequest r = m_service.lastRequest();
    QCOMPARE(r.path, path);
    // Only the start is compared, since the API key follows in the query; the next check covers
    // the key.
    QVERIFY(r.target.startsWith(target));
    QCOMPARE(r.queryItem("APIKEY"), WhiteLabel::instance()->linksApiKey());
    QCOMPARE(r.header("Accept"), QByteArray("application/xml"));
    QCOMPARE(r.header("User-Agent"), QByteArray("Desktop_Harvo 1.0"));
    // A token source is installed in initTestCase(), so the header is absent because the task goes
    // without a token, not because there was none to be had.
    QVERIFY(!r.hasHeader("Authorization"));

    const HarvoLinks links = run.result();
    QVERIFY(links.valid);
    QVERIFY(links.text.isEmpty());
    // These kinds come out the same for both tasks. The numbers are the arguments of link(), so 9
    // gives the displayName element.
    const QHash<int, QString> shared { { 0, "fb" }, { 1, "sup" }, { 2, "up" }, { 3, "faq" }, { 6, "home" },
        { 8, "card" }, { 9, "web.example" } };
    for (auto it = shared.constBegin(); it != shared.constEnd(); ++it)
        QCOMPARE(links.link(it.key()), it.value());
    // Both tasks receive the same document, so the empty strings expected for a brand come from
    // its task ignoring these elements, not from a shorter reply.
    QCOMPARE(links.link(10), brand ? QString() : QStringLiteral("photos"));
    QCOMPARE(links.link(11), brand ? QString() : QStringLiteral("renew"));
    QCOMPARE(links.link(12), brand ? QString() : QStringLiteral("help@example"));
    // No element of the document ends up under these kinds; asking for one yields an empty string,
    // not an error.
    for (int unused : { 4, 5, 7 })
        QVERIFY(links.link(unused).isEmpty());
}

void TestLinksTasks::missingElementLeavesItsKindEmpty()
{
    m_service.route("GET", "/rest/info/linksByUsername/bob",
        FakeReply::xml("<links><supportLink>sup</supportLink></links>"));
    std::unique_ptr<GetLinksByUsernameTask> task(
        start_task<GetLinksByUsernameTask>(QStringLiteral("bob"), m_access.get()));
    QVERIFY(waitFinished(task.get()));
    const HarvoLinks links = task->result();
    // An absent element is no parse error: the result stays valid and only the kinds without an
    // element are empty.
    QVERIFY(links.valid);
    QCOMPARE(links.link(1), QStringLiteral("sup"));
    QVERIFY(links.link(2).isEmpty());
}

void TestLinksTasks::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::newRow("404") << "404" << int(Error::DoesNotExist);
    QTest::newRow("malformed body") << "malformed" << int(Error::XmlError);
    QTest::newRow("silent service") << "stall" << int(Error::Timeout);
    QTest::newRow("abort") << "abort" << int(Error::Cancelled);
}

// Runs the brand task through one fault per row and expects exactly one finished signal, the
// mapped error code and an invalid result.
void TestLinksTasks::failures()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    FakeReply reply = FakeReply::xml(fullDocument);
    // "stall" and "abort" share the last branch: a reply that never comes keeps the request open
    // until either the timeout or abort() ends it.
    if (fault == "404")
        reply = FakeReply::withStatus(404, "<error><code>404</code></error>");
    else if (fault == "malformed")
        reply.malformed();
    else
        reply = FakeReply::stalled();
    m_service.route("GET", "/rest/info/linksByBrand/HARVO", reply);
    // Seconds shrink only for the stall row. Shrinking them for the abort row would let the
    // timeout beat abort() and report the wrong code.
    const apitest::CompressedSeconds fast(fault == "stall");
    std::unique_ptr<GetLinksByCustomerGroupTask> task(
        start_task<GetLinksByCustomerGroupTask>(QStringLiteral("HARVO"), m_access.get()));
    // Connecting after the start misses nothing, because the signal is delivered through the event
    // loop, which first runs in the waits below.
    QSignalSpy finished(task.get(), &NetworkRequest::finished);
    if (fault == "abort") {
        // Waits until the request has arrived, so that abort() hits one already sent and not one
        // still waiting to go out.
        QTRY_COMPARE(m_service.requestCount(), 1);
        QVERIFY(QMetaObject::invokeMethod(task.get(), [t = task.get()] { t->abort(); }));
    }
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(int(task->lastError().code()), code);
    // The key travels in the query of the URL, so an error text that quotes the URL must leave it
    // out.
    QVERIFY(!task->lastError().message().contains(WhiteLabel::instance()->linksApiKey()));
    const HarvoLinks links = task->result();
    QVERIFY(!links.valid);
}

void TestLinksTasks::unsafeNamesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    // Covers parent segments alone and inside a path, a backslash and a line feed. Each name
    // doubles as the row's tag.
    for (const char *name : { "", "..", "a/../b", "a\\b", "x\ny" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestLinksTasks::unsafeNamesAreRefused()
{
    QFETCH(QString, name);
    std::unique_ptr<GetLinksByUsernameTask> task(start_task<GetLinksByUsernameTask>(name, m_access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::InvalidRequest);
    QVERIFY(!task->result().valid);
    // Zero requests proves that the name is refused before sending, not by an answer of the
    // service.
    QCOMPARE(m_service.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestLinksTasks)
#include "tst_linkstasks.moc"
