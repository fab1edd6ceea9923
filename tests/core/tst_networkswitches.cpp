// The process-wide switches of the network access layer are never cleared,
// so they have a test program of their own, in this order.
#include "fakeservice.h"
#include "hnetworkaccessmanager.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestNetworkSwitches : public QObject
{
    Q_OBJECT

private slots:
    void exitingLeavesTheBookkeepingAlone();
    void disabledNetworkRefusesEveryRequest_data();
    void disabledNetworkRefusesEveryRequest();
};

// Takes one reply before set_exiting and one after it. Both are counted, so tracking still adds
// entries once the switch is set, but destroying the replies no longer removes them: the count
// stays at 2.
void TestNetworkSwitches::exitingLeavesTheBookkeepingAlone()
{
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    service.route("GET", "/stall", FakeReply::stalled());
    const QNetworkRequest request(service.baseUrl().resolved(QUrl("/stall")));

    auto manager = std::make_unique<HNetworkAccessManager>();
    std::unique_ptr<QNetworkReply> before(manager->get(request));
    HNetworkAccessManager::set_exiting();
    std::unique_ptr<QNetworkReply> after(manager->get(request));
    QCOMPARE(manager->tracked_count(), 2);
    before.reset();
    after.reset();
    QCOMPARE(manager->tracked_count(), 2);
    // The manager is destroyed while its count is still 2 although both replies are gone, so its
    // destructor has to cope with such leftover entries.
    manager.reset();
}

void TestNetworkSwitches::disabledNetworkRefusesEveryRequest_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("get") << 0;
    QTest::newRow("post") << 1;
    QTest::newRow("post from a device") << 2;
}

void TestNetworkSwitches::disabledNetworkRefusesEveryRequest()
{
    QFETCH(int, kind);
    FakeService service;
    QVERIFY(service.start(FakeService::Scheme::Http));
    // The route would answer any request that got out, so the zero request count at the end comes
    // from the refusal and not from a missing route.
    service.route("*", "/x", FakeReply::ok("reached"));
    QNetworkRequest request(service.baseUrl().resolved(QUrl("/x")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");

    // The switch is static and is set before the manager exists, so it holds for managers made
    // later too.
    HNetworkAccessManager::disable_network();
    HNetworkAccessManager manager;
    QBuffer body;
    body.setData("body");
    QVERIFY(body.open(QIODevice::ReadOnly));
    std::unique_ptr<QNetworkReply> reply(kind == 0 ? manager.get(request)
            : kind == 1                            ? manager.post(request, "body")
                                                   : manager.post_device(request, &body));
    // The refused reply is already not running when it is returned, yet finished comes later from
    // the event loop. That is why a spy attached only now still sees it once.
    QVERIFY(!reply->isRunning());
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(reply->errorString().contains("Network access is disabled"));
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QCOMPARE(reply->url(), request.url());
    QCOMPARE(service.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestNetworkSwitches)
#include "tst_networkswitches.moc"
