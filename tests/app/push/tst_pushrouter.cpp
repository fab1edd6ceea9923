// The application's end of the push channel: which of the service's
// notices become polls of the account, that a start and a loss of the
// channel are told, and that a wait for a channel that does not connect
// ends and is told in the tray only once.
#include "applicationstate.h"
#include "fakepushserver.h"
#include "fakeservice.h"
#include "push/hnote.h"
#include "push/hnotification.h"
#include "push/pushrouter.h"
#include "shelltestsupport.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

class tst_PushRouter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void startedAgainWhileConnected();
    void noticesBecomePolls_data();
    void noticesBecomePolls();
    void boundedWaitIsToldOnce();
    // Last: it ends the service.
    void lossIsTold();

private:
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<FakePushServer> m_push;
    std::unique_ptr<Harvo::ApplicationState> m_hub;
    std::shared_ptr<HNote::hnote> m_channel;
    std::unique_ptr<PushRouter> m_router;
    // What the router asked for, in order; "marker" once a row's notices are in.
    QStringList m_asked;
    QStringList m_told;
};

void tst_PushRouter::initTestCase()
{
    m_service = std::make_unique<FakeService>();
    QVERIFY(m_service->start(FakeService::Scheme::Http));
    m_push = std::make_unique<FakePushServer>(m_service.get());
    m_push->addUser(QStringLiteral("alice"), shelltest::token());
    shelltest::installToken();
    HNote::setup(QStringLiteral("Desktop_Harvo 1.0"), m_service->webSocketUrl().toString(), true);
    m_hub = std::make_unique<Harvo::ApplicationState>();
    connect(m_hub.get(), &Harvo::ApplicationState::NewTrayMessage, this,
        [this](const Harvo::TrayMessage &message) { m_told << message.title; });

    m_channel = HNote::create();
    m_router = std::make_unique<PushRouter>(m_channel, 60000);
    connect(m_router.get(), &PushRouter::pollWanted, this, [this] { m_asked << QStringLiteral("poll"); });
    connect(m_router.get(), &PushRouter::forcedPollWanted, this,
        [this] { m_asked << QStringLiteral("forced poll"); });
    m_channel->addHandler(
        HNote::HNotification::MissingChecksums, [this](auto) { m_asked << QStringLiteral("marker"); });
    QSignalSpy connected(m_router.get(), &PushRouter::connected);
    m_router->start();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 10000);
    QVERIFY(m_router->ready());
}

void tst_PushRouter::cleanupTestCase()
{
    m_router.reset();
    m_channel.reset();
    HNote::shutdown();
    Hftp::set_token_source_factory({});
    m_push.reset();
    m_service.reset();
    m_hub.reset();
}

void tst_PushRouter::startedAgainWhileConnected()
{
    QSignalSpy connected(m_router.get(), &PushRouter::connected);
    m_router->start();
    // Told later, as a first start's subscription is.
    QCOMPARE(connected.count(), 0);
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(m_push->connectionCount(), 1);
}

void tst_PushRouter::noticesBecomePolls_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("subtype");
    QTest::addColumn<QStringList>("asked");

    const QStringList poll { QStringLiteral("poll") };
    const QStringList forced { QStringLiteral("forced poll") };
    QTest::newRow("item deleted for good") << "PATH"
                                           << "HARD_DELETE_FILE" << poll;
    QTest::newRow("computer removed") << "PATH"
                                      << "DELETE_DEVICE" << forced;
    QTest::newRow("subscription changed") << "META"
                                          << "SUBSCRIPTION_CHANGE" << forced;
    QTest::newRow("read locked") << "META"
                                 << "ACCOUNT_READ_LOCKED" << forced;
    QTest::newRow("write locked") << "META"
                                  << "ACCOUNT_WRITE_LOCKED" << forced;
    QTest::newRow("breach locked") << "META"
                                   << "ACCOUNT_BREACH_LOCKED" << forced;
    QTest::newRow("quota locked") << "META"
                                  << "ACCOUNT_QUOTA_LOCKED" << forced;
    QTest::newRow("unlocked") << "META"
                              << "ACCOUNT_UNLOCKED" << forced;
    QTest::newRow("soon terminated") << "META"
                                     << "ACCOUNT_SOON_TERMINATE" << forced;
    // Sync's own business: the account is not polled for it.
    QTest::newRow("folder added") << "PATH"
                                  << "CREATE_DIR" << QStringList();
    QTest::newRow("item deleted") << "PATH"
                                  << "DELETE" << QStringList();
}

void tst_PushRouter::noticesBecomePolls()
{
    QFETCH(QString, type);
    QFETCH(QString, subtype);
    QFETCH(QStringList, asked);

    m_asked.clear();
    const QString alice = QStringLiteral("alice");
    m_push->push(alice,
        QJsonObject { { "T", type }, { "ST", subtype }, { "A", "service" },
            { "D", QJsonObject { { "FROM", "/alice/Harvo/Sync/f.txt" } } } });
    // Notices come in order: once the marker is in, so are the row's.
    m_push->push(alice,
        QJsonObject {
            { "T", "META" }, { "ST", "MISSING_CHECKSUMS" }, { "A", "service" }, { "D", QJsonObject {} } });
    QTRY_VERIFY_WITH_TIMEOUT(m_asked.contains(QStringLiteral("marker")), 10000);
    m_asked.removeAll(QStringLiteral("marker"));
    m_asked.removeDuplicates();
    QCOMPARE(m_asked, asked);
}

void tst_PushRouter::boundedWaitIsToldOnce()
{
    // Never started: the wait alone, as when the start waits for a channel
    // that does not come.
    PushRouter waiting(HNote::create(), 50);
    QSignalSpy over(&waiting, &PushRouter::waitOver);
    m_told.clear();
    waiting.beginWait();
    QTRY_COMPARE(over.count(), 1);
    waiting.beginWait();
    QTRY_COMPARE(over.count(), 2);
    // Every message posted so far is in once the marker is.
    Harvo::ApplicationState::postTrayMessage(
        Harvo::TrayMessage(QStringLiteral("marker"), QString(), {}, Harvo::TrayMessage::Notice));
    QTRY_VERIFY(m_told.contains(QStringLiteral("marker")));
    QCOMPARE(m_told.count(QStringLiteral("Working without live updates")), 1);
}

void tst_PushRouter::lossIsTold()
{
    QSignalSpy lost(m_router.get(), &PushRouter::lost);
    // The channel is taken as lost once it cannot connect again.
    m_service->stop();
    QTRY_VERIFY_WITH_TIMEOUT(lost.count() >= 1, 20000);
    // The engines wait for it again, for a bounded time.
    QVERIFY(!m_router->ready());
}

QTEST_MAIN(tst_PushRouter)
#include "tst_pushrouter.moc"
