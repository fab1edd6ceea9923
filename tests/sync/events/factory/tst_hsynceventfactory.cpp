/*
 * Checks the event factory that HSync::installSyncEvents puts in place: the queue it makes, the
 * upload it makes for blocked paths, and a manager session whose upload has to end on the test
 * service. One service runs for the whole class. The factory is installed in init and taken out in
 * cleanup, which also resets the service, so a test that calls SyncEventFactory::installed relies
 * on init having run.
 */
#include "../../engine/sessionfixture.h"
#include "../../support/syncservice.h"
#include "eventapi/synceventfactory.h"
#include "factory/syncevents.h"
#include "manager/hsyncmanager.h"
#include "push/hnote.h"
#include "queue/hsynceventqueue.h"
#include "upload/huploadevent.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// An event of another library: the queue must not run it.
class ForeignEvent : public HSync::SyncEvent
{
public:
    QString describe() const override { return QStringLiteral("foreign"); }
    // It gives the same type number as a real upload, so a refusal cannot come from an unknown
    // type.
    int type() const override { return Upload; }
    bool isLocalOrigin() const override { return true; }
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return true; }
};

} // namespace

class TestSyncEventFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void makesTheLibrarysQueue();
    void queueRefusesForeignEvents();
    void blockedUploadHoldsItsPaths();
    void managerUploadsANewFileThroughTheRealEvents();

private:
    synctest::SyncService m_service;
};

void TestSyncEventFactory::initTestCase()
{
    QVERIFY(m_service.start());
    // The service has to be started first, because its web socket address is handed over here.
    HNote::setup(QStringLiteral("Desktop_Harvo 1.0"), m_service.service.webSocketUrl().toString(), true);
}

void TestSyncEventFactory::cleanupTestCase()
{
    HNote::shutdown();
    m_service.stop();
}

void TestSyncEventFactory::init()
{
    HSync::installSyncEvents();
}

void TestSyncEventFactory::cleanup()
{
    // An empty pointer takes the factory out, so nothing installed for one test is left for the
    // next.
    HSync::SyncEventFactory::install({});
    m_service.reset();
}

void TestSyncEventFactory::makesTheLibrarysQueue()
{
    synctest::SyncTestContext sync;
    const auto factory = HSync::SyncEventFactory::installed();
    QVERIFY(factory);
    const auto queue = factory->makeQueue(sync.context, 1);
    // The cast gives null for a missing queue and for a queue of another class, so one check
    // covers both.
    QVERIFY(dynamic_cast<HSync::HSyncEventQueue *>(queue.get()));
    QVERIFY(!queue->isBusy());
    // No full confirmation can be made yet: the reset drops what was queued
    // and queues nothing in its place.
    queue->resetToConfirm(HUuid());
    QVERIFY(!queue->hasQueuedEvents());
}

void TestSyncEventFactory::queueRefusesForeignEvents()
{
    synctest::SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    QPointer<ForeignEvent> foreign = new ForeignEvent;
    QVERIFY(!queue.addEvent(foreign));
    QVERIFY(!queue.isBusy());
    // The test never deletes the event itself: addEvent has to see to that even when it refuses.
    // The wait runs the event loop, so a deferred delete counts too.
    QTRY_VERIFY(foreign.isNull());
}

void TestSyncEventFactory::blockedUploadHoldsItsPaths()
{
    synctest::SyncTestContext sync;
    const QString a = sync.write(QStringLiteral("a.txt"), synctest::content(10, 1));
    const QString b = sync.write(QStringLiteral("sub/b.txt"), synctest::content(20, 2));
    const auto factory = HSync::SyncEventFactory::installed();
    std::unique_ptr<HSync::SyncEvent> event(factory->blockedUpload({ a, b }));
    QVERIFY(event);
    QCOMPARE(event->type(), int(HSync::SyncEvent::Upload));
    QVERIFY(event->holdsPath(a));
    QVERIFY(event->holdsPath(b));
    QVERIFY(!event->holdsPath(sync.local(QStringLiteral("c.txt"))));
    // Before the start a cancelled file leaves the batch.
    event->cancelPath(a);
    QVERIFY(!event->holdsPath(a));
    // Two files went in and one was cancelled, which leaves 1. The static_cast is not checked at
    // run time and relies on blockedUpload making an HUploadEvent.
    QCOMPARE(static_cast<HSync::HUploadEvent *>(event.get())->fileCount(), 1);
}

void TestSyncEventFactory::managerUploadsANewFileThroughTheRealEvents()
{
    SessionFixture session;
    QVERIFY(session.loaded && session.rooted);
    // The fixture's own session is closed and released before the manager starts on the same
    // config.
    session.context->close();
    session.context.reset();

    HSync::HSyncManager manager(m_service.service.baseUrl().toString(), QString(), QStringLiteral("web"));
    const Error err = manager.start(session.config);
    QCOMPARE(err.code(), Error::NoError);
    QSignalSpy working(&manager, &HSync::HSyncManager::working);

    const QByteArray bytes = synctest::content(5000, 3);
    // Written only after the start, so the running manager has to notice the new file.
    QVERIFY(session.write(QStringLiteral("fresh.txt"), bytes));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_service.uploads->content(session.remote(QStringLiteral("fresh.txt"))), bytes, 20000);
    // The service can hold the bytes before the database row is brought up to date, hence a second
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(manager.sessionContext()
                                 ->database->getFileByLocalPath(session.local(QStringLiteral("fresh.txt")))
                                 .state()
            == UpdatedFileState,
        10000);

    // The callback may come after stop has returned, so the event loop runs until the flag is set.
    bool stopped = false;
    QCOMPARE(manager.stop([&stopped] { stopped = true; }).code(), Error::NoError);
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
}

QTEST_GUILESS_MAIN(TestSyncEventFactory)
#include "tst_hsynceventfactory.moc"
