/*
 * Runs HClearShareEvent against a test service to see how a share ends, for its owner and for a
 * member, and what stays untouched when the service refuses or the event is aborted. The service
 * and its handler live for the whole class, while init gives them a new model, a token source and
 * a recording factory. The tests with a full run go through the run helper, then look at the last
 * request, the marker in the folder and the deletes that the factory recorded.
 */
#include "../../support/scriptedevent.h"
#include "../../support/syncservice.h"
#include "factory/hsynceventfactory.h"
#include "fakehfshandler.h"
#include "legacytoken.h"
#include "requestsettings.h"
#include "shares/hclearshareevent.h"
#include "shares/sharedfoldermanager.h"
#include "shares/sharedfoldermarkers.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using HSync::SharedFolder;
using synctest::SyncTestContext;

namespace {

// The same name stands in the request paths and in the remote roots that the tests spell out, so
// it can't be changed here alone.
const QString kUser = QStringLiteral("alice");

// The real events, with the local delete the clear-share event redoes
// scripted: it records the path and succeeds.
class DeleteRecordingFactory : public HSync::HSyncEventFactory
{
public:
    HSync::SyncEvent *localDelete(const QString &path) override
    {
        // Recorded when the event is asked for, not when it runs, so an empty list means that no
        // delete was even made.
        deletes.append(path);
        return new synctest::ScriptedEvent(QStringLiteral("delete %1").arg(path));
    }
    QStringList deletes;
};

} // namespace

class TestClearShareEvent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void endsTheShareAndRedoesTheDelete_data();
    void endsTheShareAndRedoesTheDelete();
    void refusedUnshareChangesNothing();
    void shareIdStaysOneFormField();
    void abortWithALateReplyCompletesNothing();

private:
    bool run(HSync::HClearShareEvent &event);

    synctest::SyncService m_service;
    std::shared_ptr<FakeHfsModel> m_model;
    std::shared_ptr<FakeHfsHandler> m_handler;
    std::shared_ptr<DeleteRecordingFactory> m_factory;
};

void TestClearShareEvent::initTestCase()
{
    QVERIFY(m_service.start());
    // What every request of the client carries, as the service checks it.
    Hftp::set_user_agent("Desktop_Harvo 1.0");
    Hftp::set_device_name("PC1");
    m_model = std::make_shared<FakeHfsModel>();
    m_handler = std::make_shared<FakeHfsHandler>(m_model);
    // The handler is added once and stays. The model it is built with only serves until init
    // replaces it.
    m_service.service.addHandler(m_handler);
}

void TestClearShareEvent::cleanupTestCase()
{
    m_service.stop();
}

void TestClearShareEvent::init()
{
    m_model = std::make_shared<FakeHfsModel>();
    m_model->addUser(kUser);
    // The handler outlives the test, so it has to be pointed at the new model, or shares of an
    // earlier test would still be there.
    m_handler->setModel(m_model);
    // Answers a token request at once from the model that is current at that moment, so no token
    // request goes over the network.
    Hftp::legacytoken::set_fetch(
        [this](int, Hftp::legacytoken::Done done) { done(m_model->legacyToken(kUser), Error()); });
    m_factory = std::make_shared<DeleteRecordingFactory>();
    HSync::SyncEventFactory::install(m_factory);
}

void TestClearShareEvent::cleanup()
{
    HSync::SyncEventFactory::install({});
    // The token function captures this object, so it is taken out again after the test.
    Hftp::legacytoken::set_fetch({});
    m_service.reset();
}

// Starts the event and waits for its end. True means that it completed exactly once, not that it
// succeeded, so callers check succeeded() as well.
bool TestClearShareEvent::run(HSync::HClearShareEvent &event)
{
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    // The second start must be refused, so one event cannot send its request twice.
    if (!event.start() || event.start())
        return false;
    // wait() only sees signals that come after it is called. An event that completed during
    // start() is found through the spy's count instead.
    if (!completed.wait(20000) && completed.isEmpty())
        return false;
    // Leaves time for a second, wrong completion to show up in the count.
    QTest::qWait(50);
    return completed.count() == 1;
}

void TestClearShareEvent::endsTheShareAndRedoesTheDelete_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("action");
    // The owner column decides both the flag given to the event and the action expected in the
    // request path.
    QTest::newRow("owner unshares") << kUser << "unshareFolderShare";
    QTest::newRow("member leaves") << "bo"
                                   << "leaveFolderShare";
}

void TestClearShareEvent::endsTheShareAndRedoesTheDelete()
{
    QFETCH(QString, owner);
    QFETCH(QString, action);
    SyncTestContext sync(QStringLiteral("/alice/Harvo/Sync"));
    sync.config->username = kUser;
    auto shares = std::make_shared<HSync::SharedFolderManager>(sync.context);
    sync.context->shared_folders = shares;
    FakeHfsModel::Share remote;
    remote.uuid = QStringLiteral("S-1");
    remote.path = sync.remote(QStringLiteral("Old"));
    remote.title = QStringLiteral("Old");
    remote.owner = owner;
    // The share is filed for alice in both rows, also when bo owns it, since she is the one who
    // leaves.
    m_model->addShare(remote, kUser);
    const SharedFolder share(remote.uuid, sync.local(QStringLiteral("Old")), remote.path, owner, {});
    QVERIFY(shares->addSharedFolder(share));

    HSync::HClearShareEvent event(owner == kUser, share);
    QCOMPARE(event.describe(),
        (owner == kUser ? QStringLiteral("REMOVE SHARE %1") : QStringLiteral("LEAVE SHARE %1"))
            .arg(share.toString()));
    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    QVERIFY(m_model->shares(kUser).isEmpty());
    // Relies on the action being the last request that the event sends.
    const FakeRequest request = m_service.service.lastRequest();
    QCOMPARE(request.path, QStringLiteral("/rest/webrest/alice/action/") + action);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(!HSync::hasSharedFolderDotfile(share.localPath()));
    // Compares the whole list: one delete, of the share's own local folder.
    QCOMPARE(m_factory->deletes, QStringList({ share.localPath() }));
}

void TestClearShareEvent::refusedUnshareChangesNothing()
{
    SyncTestContext sync(QStringLiteral("/alice/Harvo/Sync"));
    sync.config->username = kUser;
    auto shares = std::make_shared<HSync::SharedFolderManager>(sync.context);
    sync.context->shared_folders = shares;
    const SharedFolder share(QStringLiteral("S-2"), sync.local(QStringLiteral("Team")),
        sync.remote(QStringLiteral("Team")), kUser, {});
    QVERIFY(shares->addSharedFolder(share));
    // The service answers, but not with a done delete.
    m_service.service.route("POST", QStringLiteral("/rest/webrest/alice/action/unshareFolderShare"),
        FakeReply::xml(
            "<sharedFolder uuid=\"S-2\"><operation type=\"delete\">FAILED</operation></sharedFolder>"));
    HSync::HClearShareEvent event(true, share);
    QVERIFY(run(event));
    QVERIFY(!event.succeeded());
    // The marker is still there and no delete was made, so a refusal leaves the local share as it
    // was.
    QVERIFY(HSync::hasSharedFolderDotfile(share.localPath()));
    QVERIFY(m_factory->deletes.isEmpty());
}

void TestClearShareEvent::shareIdStaysOneFormField()
{
    SyncTestContext sync(QStringLiteral("/alice/Harvo/Sync"));
    sync.config->username = kUser;
    // The id holds form separators. Sent without escaping, it would split into uuid=x,
    // deleteMembersFolder=false and uuid=y.
    const SharedFolder share(QStringLiteral("x&deleteMembersFolder=false&uuid=y"),
        sync.local(QStringLiteral("T")), sync.remote(QStringLiteral("T")), QStringLiteral("bo"), {});
    HSync::HClearShareEvent event(false, share);
    QVERIFY(run(event));
    // The model holds no such share, so the event fails. What counts here is the body that was
    // sent.
    QVERIFY(!event.succeeded());
    const QUrlQuery form(QString::fromUtf8(m_service.service.lastRequest().body));
    // allQueryItemValues returns every value under the key, so a split id would give x and y here
    // instead of the one whole id.
    QCOMPARE(form.allQueryItemValues(QStringLiteral("uuid"), QUrl::FullyDecoded),
        QStringList({ share.shareId() }));
    // A second value smuggled in through the id would make this list longer than one.
    QCOMPARE(form.allQueryItemValues(QStringLiteral("deleteMembersFolder")),
        QStringList({ QStringLiteral("true") }));
}

void TestClearShareEvent::abortWithALateReplyCompletesNothing()
{
    SyncTestContext sync(QStringLiteral("/alice/Harvo/Sync"));
    sync.config->username = kUser;
    const SharedFolder share(QStringLiteral("S-3"), sync.local(QStringLiteral("Late")),
        sync.remote(QStringLiteral("Late")), QStringLiteral("bo"), {});
    m_service.service.route("POST", QStringLiteral("/rest/webrest/alice/action/leaveFolderShare"),
        FakeReply::xml("<sharedFolder uuid=\"S-3\"/>").delayed(300));
    // Made on the heap because the test deletes it through the event loop, and the QPointer tells
    // when it is gone.
    QPointer<HSync::HClearShareEvent> event = new HSync::HClearShareEvent(false, share);
    QSignalSpy completed(event.data(), &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    // The abort has to come after the request has reached the service; otherwise there would be no
    // late reply to test.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.service.requestCount() > 0, true, 10000);
    QVERIFY(event->abortEvent());
    event->deleteLater();
    QTRY_VERIFY(event.isNull());
    // The reply is held back for 300 ms, so after 600 ms more it has had time to arrive and find
    // the event gone.
    QTest::qWait(600);
    QVERIFY(completed.isEmpty());
    QVERIFY(m_factory->deletes.isEmpty());
}

QTEST_GUILESS_MAIN(TestClearShareEvent)
#include "tst_clearshareevent.moc"
