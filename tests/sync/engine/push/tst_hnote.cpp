/*
 * Drives the process-wide push channel and its clients against a fake service running in the test
 * itself. The channel is set up once, and the test functions share it and build on each other in
 * the declared order. The first one opens the connection by starting a client, the following ones
 * add further clients to it, and the last one shuts it down. Moving or removing a function can
 * therefore break the ones after it.
 */
#include "push/hnote.h"
#include "pushfixture.h"

#include "huuid.h"

#include <QJsonArray>

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>

using HNote::HNotification;

class tst_HNote : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void handlerOnlyClientsWaitForSomeoneToStart();
    void aLateClientGetsTheSubscriptionAndReannouncesIt();
    void callbacksRunInTheClientsThread();
    void modelChangesArePushed();
    void shutdownEndsTheThreadAndWaitsForIt();

private:
    // Declared before m_push, which is given a plain pointer to it: members are destroyed in
    // reverse order, so the push server goes first.
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<FakePushServer> m_push;
    std::shared_ptr<FakeHfsModel> m_model;
    // Lives on after the case that creates it. Its callbacks therefore write to members and not to
    // locals of that case.
    std::shared_ptr<HNote::hnote> m_app;
    QList<std::shared_ptr<HNote::subscription>> m_appSubscriptions;
    // The application's client outlives each test function.
    QStringList m_appCalls;
};

void tst_HNote::initTestCase()
{
    m_service = std::make_unique<FakeService>();
    QVERIFY(m_service->start(FakeService::Scheme::Http));
    m_push = std::make_unique<FakePushServer>(m_service.get());
    m_model = std::make_shared<FakeHfsModel>();
    m_model->addUser(QStringLiteral("anna"), QStringLiteral("s3cret-token"));
    m_push->setModel(m_model, QStringLiteral("OtherPC"));
    auto script = std::make_shared<FixedTokenSource::Script>();
    Hftp::set_token_source_factory([script] { return std::make_unique<FixedTokenSource>(script); });
    HNote::setup(QStringLiteral("Desktop_Harvo 1.0"), m_service->webSocketUrl().toString(), true);
    HNote::setup(QStringLiteral("ignored"), QStringLiteral("ws://127.0.0.1:1"), false); // does nothing
    // Running does not mean connected: the first case still finds no connection at the push
    // server.
    QVERIFY(HNote::is_running());
}

void tst_HNote::cleanupTestCase()
{
    // Covers a run in which the last case, which shuts the channel down itself, was not reached or
    // not selected.
    HNote::shutdown();
    m_app.reset();
    Hftp::set_token_source_factory({});
}

void tst_HNote::handlerOnlyClientsWaitForSomeoneToStart()
{
    // This client only adds handlers and never calls start(), which must not be enough to open a
    // connection.
    auto backup = HNote::create();
    QStringList backupCalls;
    backup->addHandler(HNotification::MissingChecksums, [&](auto) { backupCalls << "first 38"; });
    backup->addHandler(HNotification::Delete, [&](auto) { backupCalls << "delete"; });
    backup->addHandler(HNotification::MissingChecksums, [&](auto) { backupCalls << "second 38"; });
    // Gives an unwanted connection time to show up before the count is checked.
    QTest::qWait(300);
    QCOMPARE(m_push->connectionCount(), 0);

    m_app = HNote::create();
    QVERIFY(!m_app->is_connected());
    QStringList &calls = m_appCalls;
    // Added before the event callback is passed to start(), yet expected to be called after it:
    // the order does not follow from registration.
    m_app->addHandler(HNotification::MissingChecksums, [this](auto) { m_appCalls << "app 38"; });
    m_app->start([this](auto) { m_appCalls << "app event"; },
        [this](std::shared_ptr<HNote::subscription> s) { m_appSubscriptions << s; });
    QTRY_COMPARE_WITH_TIMEOUT(m_appSubscriptions.size(), 1, 10000);
    QVERIFY(m_app->is_connected());
    m_push->push(QStringLiteral("anna"),
        QJsonObject { { "T", "META" }, { "ST", "MISSING_CHECKSUMS" }, { "A", "service" },
            { "D", QJsonObject { { "checksums", QJsonArray { "00" } } } } });
    // Two of the three handlers match the event, so two calls are awaited.
    QTRY_COMPARE_WITH_TIMEOUT(backupCalls.size(), 2, 10000);
    // Both handlers of the code, in the order added; the other code's not.
    QCOMPARE(backupCalls, QStringList({ "first 38", "second 38" }));
    // A client's handlers come after its event callbacks.
    QTRY_COMPARE_WITH_TIMEOUT(calls, QStringList({ "app event", "app 38" }), 10000);
}

void tst_HNote::aLateClientGetsTheSubscriptionAndReannouncesIt()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_appSubscriptions.isEmpty(), 10000);
    // The re-announcement is checked as one more than this count, whatever number earlier cases
    // have left behind.
    const int before = m_appSubscriptions.size();
    auto late = HNote::create();
    // Made after the subscription: it knows the connection is up.
    QVERIFY(late->is_connected());
    QList<std::shared_ptr<HNote::subscription>> mine;
    late->start([](auto) {}, [&](std::shared_ptr<HNote::subscription> s) { mine << s; });
    QTRY_COMPARE_WITH_TIMEOUT(mine.size(), 1, 10000);
    // The re-announcement reaches every client, not only the one that started.
    QTRY_COMPARE(m_appSubscriptions.size(), before + 1);
    QCOMPARE(mine.first()->path, QStringLiteral("ALL"));
    // Starting a second client must use the existing connection and not open another.
    QCOMPARE(m_push->connectionCount(), 1);
}

void tst_HNote::callbacksRunInTheClientsThread()
{
    QThread worker;
    worker.start();
    // Stopped whatever a check below does.
    struct Stop
    {
        QThread &thread;
        ~Stop()
        {
            // Destroying a QThread that still runs is fatal. This object is declared after the
            // thread and so is destroyed before it, also when a check returns early.
            thread.quit();
            thread.wait();
        }
    } stop { worker };
    std::shared_ptr<HNote::hnote> client; // touched in the worker only
    std::atomic<QThread *> calledIn { nullptr };
    std::atomic<bool> made { false };
    std::atomic<bool> released { false };
    QObject context;
    context.moveToThread(&worker);
    // The context lives in the worker, so the call is queued and runs there. It refers to locals
    // of this function, which is why the function waits for a flag after each such call.
    QMetaObject::invokeMethod(&context, [&] {
        client = HNote::create();
        client->set_callback([&](auto) { calledIn = QThread::currentThread(); });
        // Set last, so that whoever sees it knows the callback is in place and the event can be
        // pushed.
        made = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(made, 10000);
    m_push->pushPath(
        QStringLiteral("anna"), QStringLiteral("DELETE"), QJsonObject { { "FROM", "/anna/Harvo/Sync/t" } });
    QTRY_VERIFY_WITH_TIMEOUT(calledIn != nullptr, 10000);
    QCOMPARE(calledIn.load(), &worker);
    // The client is released in the thread that made it, not in the test's.
    QMetaObject::invokeMethod(&context, [&] {
        client.reset();
        released = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(released, 10000);
}

void tst_HNote::modelChangesArePushed()
{
    // Declared before the client, so it outlives the callback that appends to it.
    QList<std::shared_ptr<HNotification>> seen;
    auto sync = HNote::create();
    sync->start([&](std::shared_ptr<HNotification> n) { seen << n; }, [](auto) {});
    QTRY_VERIFY_WITH_TIMEOUT(sync->is_connected(), 10000);
    // Another device works on the sync folder.
    m_model->addMountpoint("anna", "Harvo", "Sync");
    m_model->addFile("anna", "Harvo", "Sync", "/a.txt", "0123456789abcdef0123456789abcdef", 7);
    QCOMPARE(m_model->createFolder("anna", "Harvo", "Sync", "/d").status, 200);
    QCOMPARE(
        m_model->move("anna", "Harvo", "Sync", "/a.txt", "Harvo", "Sync", "/d/b.txt", false).status, 200);
    // The folder still holds b.txt, but one event for the folder is expected and none for the
    // file. With the upload, the new folder and the move that makes four; adding the mountpoint
    // counts for none.
    QCOMPARE(m_model->deleteEntry("anna", "Harvo", "Sync", "/d", true).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, 10000);
    QCOMPARE(seen.at(0)->subtype(), int(HNotification::Upload));
    QCOMPARE(seen.at(0)->path(), QStringLiteral("/anna/Harvo/Sync/a.txt"));
    QCOMPARE(seen.at(0)->md5(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(seen.at(0)->size(), qint64(7));
    // The device name is the one given to setModel() in initTestCase().
    QCOMPARE(seen.at(0)->origin().toString(), QStringLiteral("anna @ OtherPC"));
    QCOMPARE(seen.at(1)->subtype(), int(HNotification::Folder));
    QCOMPARE(seen.at(2)->subtype(), int(HNotification::MoveFileEvent));
    QCOMPARE(seen.at(2)->destinationPath(), QStringLiteral("/anna/Harvo/Sync/d/b.txt"));
    QCOMPARE(seen.at(3)->subtype(), int(HNotification::Delete));
    QCOMPARE(seen.at(3)->path(), QStringLiteral("/anna/Harvo/Sync/d"));
    // The uuids carry a time that must not run backwards. Equal times are allowed, as events can
    // be made in quick succession.
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY(uuidTimeMs(seen.at(i - 1)->uuid()) <= uuidTimeMs(seen.at(i)->uuid()));
}

void tst_HNote::shutdownEndsTheThreadAndWaitsForIt()
{
    // Set up before the shutdown, or the signal could be missed.
    QSignalSpy gone(m_push.get(), &FakePushServer::clientGone);
    HNote::shutdown();
    // Checked without waiting: the channel must have stopped by the time shutdown() returns.
    QVERIFY(!HNote::is_running());
    // The socket was closed as part of it.
    QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, 10000);
    HNote::shutdown(); // a second time does nothing
}

QTEST_GUILESS_MAIN(tst_HNote)
#include "tst_hnote.moc"
