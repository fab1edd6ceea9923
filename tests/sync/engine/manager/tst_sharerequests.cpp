/*
 * Tests ShareRequests against a fake web service: what the callback gets for a reply, and that it
 * gets nothing once the requests object or its context is gone. The service runs for the whole
 * test case with the client's roots pointed at it, so answers arrive through the event loop. A
 * test sets its route before create(), and cleanup() clears routes and recorded requests so that
 * none leak into the next test.
 */
#include "manager/sharerequests.h"

#include "../../../api/apitestsupport.h"
#include "fakehfshandler.h"
#include "legacytoken.h"

#include <QtTest>

using HSync::ShareRequests;

Q_DECLARE_METATYPE(FakeReply)

class tst_ShareRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void droppedRequestAnswersNothing();
    void goneContextTakesNoAnswer();

private:
    static QString sharePath() { return QStringLiteral("/rest/webrest/alice/action/initFolderShare"); }
    // Looks at what the service has recorded, so it turns true only when the request has arrived
    // there, not when create() was called.
    bool requestArrived() const
    {
        for (const FakeRequest &request : m_service.requests())
            if (request.path == sharePath())
                return true;
        return false;
    }

    FakeService m_service;
};

void tst_ShareRequests::initTestCase()
{
    QVERIFY(apitest::trustTestCa());
    QVERIFY(m_service.start());
    apitest::installTokenSource();
    apitest::pointRootsAt(m_service.baseUrl());
    Hftp::set_user_agent("Desktop_Harvo 1.0");
    Hftp::set_device_name("PC1");
}

void tst_ShareRequests::cleanupTestCase()
{
    m_service.stop();
}

void tst_ShareRequests::init()
{
    // Answers with a fixed token from within the call itself, so a test needs a route for the
    // share call only.
    Hftp::legacytoken::set_fetch(
        [](int, Hftp::legacytoken::Done done) { done(QStringLiteral("lt"), Error()); });
}

void tst_ShareRequests::cleanup()
{
    Hftp::legacytoken::set_fetch({});
    m_service.clearRoutes();
    m_service.clearRequests();
}

void tst_ShareRequests::answers_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("shareId");
    QTest::newRow("created") << FakeReply::xml(
        "<sharedFolder uuid=\"NEW-1\" title=\"t\" path=\"/u/a\" host=\"h\"/>")
                             << false << "NEW-1";
    // An answer without a uuid is not an error: the callback gets NoError and an empty id, so a
    // caller has to look at the id as well.
    QTest::newRow("no id in the answer")
        << FakeReply::xml("<sharedFolder title=\"t\" path=\"/u/a\"/>") << false << "";
    QTest::newRow("refused") << FakeHfsHandler::errorReply(500, 500, QStringLiteral("Quota exceeded")) << true
                             << "";
}

void tst_ShareRequests::answers()
{
    QFETCH(FakeReply, reply);
    QFETCH(bool, failed);
    QFETCH(QString, shareId);
    m_service.route("POST", sharePath(), reply);
    ShareRequests requests;
    QObject context;
    QList<QPair<Error, QString>> answers;
    requests.create(QStringLiteral("/u/a"), &context, [&answers](const Error &error, const QString &id) {
        answers.append({ error, id });
    });
    // The request counts as pending as soon as create() returns, and the count is back at 0 once
    // the answer has been delivered.
    QCOMPARE(requests.pending(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 20000);
    QCOMPARE(answers.first().first.code() != Error::NoError, failed);
    QCOMPARE(answers.first().second, shareId);
    QCOMPARE(requests.pending(), 0);
}

// Dropped with the session: its request may still be under way.
void tst_ShareRequests::droppedRequestAnswersNothing()
{
    m_service.route("POST", sharePath(), FakeReply::stalled());
    QObject context;
    int answers = 0;
    auto requests = std::make_unique<ShareRequests>();
    requests->create(
        QStringLiteral("/u/a"), &context, [&answers](const Error &, const QString &) { ++answers; });
    // Waits until the service has the request, so that the reset below meets one that is under way
    // and not one still unsent. The stalled reply keeps it from finishing first.
    QTRY_VERIFY_WITH_TIMEOUT(requestArrived(), 20000);
    QCOMPARE(requests->pending(), 1);
    requests.reset();
    // Runs what was already queued, so an answer posted before or during the reset would be
    // counted.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(answers, 0);
}

void tst_ShareRequests::goneContextTakesNoAnswer()
{
    m_service.route("POST", sharePath(),
        FakeReply::xml("<sharedFolder uuid=\"NEW-2\" title=\"t\" path=\"/u/a\" host=\"h\"/>"));
    ShareRequests requests;
    int answers = 0;
    {
        // This context ends right after create(), before the test gets back to the event loop, so
        // the answer finds it gone.
        QObject context;
        requests.create(
            QStringLiteral("/u/a"), &context, [&answers](const Error &, const QString &) { ++answers; });
    }
    // The requests still work; the first one's answer, whenever it comes, goes nowhere.
    QObject context;
    int later = 0;
    requests.create(QStringLiteral("/u/a"), &context, [&later](const Error &, const QString &) { ++later; });
    // Waiting for the second answer keeps the event loop running, which gives the first one its
    // chance to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(later, 1, 20000);
    QCOMPARE(answers, 0);
}

QTEST_GUILESS_MAIN(tst_ShareRequests)
#include "tst_sharerequests.moc"
