/*
 * Feeds single remote notifications to RemoteEventRouter and compares the events that land in the
 * queue, written as short text such as "download" or "remotedelete" plus paths. One test asks the
 * static check whether a notification concerns the Harvo area at all, and another calls queueEmpty
 * directly to see when empty events merge. Factory, session and queue are rebuilt for each row,
 * and the account is "anna", so paths under "/bob" belong to somebody else.
 */
#include "manager/remoteeventrouter.h"
#include "remotescripted.h"

#include "filters/illegalpathcheck.h"
#include "sessionfixture.h"

#include <QtTest>

using HSync::RemoteEventRouter;
using N = HNote::HNotification;

namespace {
// kRoot is the folder being synced; kOther lies in the same account and the same Harvo area but is
// not synced, so a move between the two crosses the border of the sync.
const QString kRoot = QStringLiteral("/anna/Harvo/Sync");
const QString kOther = QStringLiteral("/anna/Harvo/Backup");
} // namespace

class tst_RemoteEventRouter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void outsideTheHarvoArea_data();
    void outsideTheHarvoArea();
    void eventsQueued_data();
    void eventsQueued();
    void emptyEventsMerge();

private:
    // Hands out a new router by value on the current session and queue. What it queues stays in
    // m_queue after the router has gone, so a temporary is enough for one notification.
    RemoteEventRouter router() const
    {
        return RemoteEventRouter(*m_session->context, *m_queue, m_names, false);
    }

    std::shared_ptr<RemoteFactory> m_factory;
    std::unique_ptr<SessionFixture> m_session;
    std::unique_ptr<RemoteQueue> m_queue;
    HSync::IllegalPathCheck m_names;
};

void tst_RemoteEventRouter::init()
{
    m_factory = std::make_shared<RemoteFactory>();
    HSync::SyncEventFactory::install(m_factory);
    m_session = std::make_unique<SessionFixture>(true, QStringLiteral("anna"));
    QVERIFY(m_session->loaded && m_session->rooted);
    m_queue = std::make_unique<RemoteQueue>(m_factory.get());
}

// The queue holds a raw pointer to the factory and therefore goes before anything else is
// released.
void tst_RemoteEventRouter::cleanup()
{
    m_queue.reset();
    m_session.reset();
    HSync::SyncEventFactory::install({});
}

void tst_RemoteEventRouter::outsideTheHarvoArea_data()
{
    QTest::addColumn<int>("subtype");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("outside");
    QTest::newRow("upload in sync") << int(N::Upload) << kRoot + "/a"
                                    << "" << false;
    QTest::newRow("upload in backup") << int(N::Upload) << kOther + "/a"
                                      << "" << false;
    QTest::newRow("upload elsewhere") << int(N::Upload) << "/anna/Photos/a"
                                      << "" << true;
    // One end inside is enough to make a move matter, whichever end it is. Only when both lie
    // elsewhere, as in the last row, does the notification count as outside.
    QTest::newRow("move into sync") << int(N::MoveFileEvent) << "/anna/Photos/a" << kRoot + "/a" << false;
    QTest::newRow("move out of sync") << int(N::MoveFileEvent) << kRoot + "/a"
                                      << "/anna/Photos/a" << false;
    QTest::newRow("move elsewhere") << int(N::MoveFileEvent) << "/anna/P/a"
                                    << "/anna/Q/a" << true;
}

void tst_RemoteEventRouter::outsideTheHarvoArea()
{
    QFETCH(int, subtype);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, outside);
    QCOMPARE(RemoteEventRouter::isNonSyncEvent(makeNote(QStringLiteral("PATH"), subtype, from, to)), outside);
}

void tst_RemoteEventRouter::eventsQueued_data()
{
    QTest::addColumn<int>("subtype");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("queued");

    QTest::newRow("folder move inside") << int(N::MoveDir) << kRoot + "/d" << kRoot + "/e"
                                        << "remotemove " + kRoot + "/d " + kRoot + "/e";
    // The source is not synced, so there is no local item to move and the target has to be
    // fetched: a folder through "restore", a file through "download".
    QTest::newRow("folder moved in") << int(N::MoveDir) << kOther + "/d" << kRoot + "/d"
                                     << "restore " + kRoot + "/d";
    QTest::newRow("file moved in") << int(N::MoveFileEvent) << kOther + "/a" << kRoot + "/a"
                                   << "download " + kRoot + "/a";
    // Seen from the synced folder the file has vanished, so the move is carried out locally as a
    // delete.
    QTest::newRow("file moved out") << int(N::MoveFileEvent) << kRoot + "/a" << kOther + "/a"
                                    << "remotedelete " + kRoot + "/a";
    QTest::newRow("moved between others") << int(N::MoveFileEvent) << kOther + "/a" << kOther + "/b"
                                          << "empty";
    // Unlike the move to kOther, a target in another account does not delete the local file; the
    // notification ends in an empty event.
    QTest::newRow("moved to another account") << int(N::MoveFileEvent) << kRoot + "/a"
                                              << "/bob/Harvo/Sync/a"
                                              << "empty";
    QTest::newRow("copied in") << int(N::Copy) << kOther + "/a" << kRoot + "/a"
                               << "download " + kRoot + "/a";
    // A copy leaves its source alone, so one that ends outside the root changes nothing locally.
    QTest::newRow("copied out") << int(N::Copy) << kRoot + "/a" << kOther + "/a"
                                << "empty";
    QTest::newRow("folder copied in") << int(N::CopyDir) << kOther + "/d" << kRoot + "/d"
                                      << "restore " + kRoot + "/d";
    QTest::newRow("deleted") << int(N::Delete) << kRoot + "/a"
                             << ""
                             << "remotedelete " + kRoot + "/a";
    QTest::newRow("new folder") << int(N::Folder) << kRoot + "/d"
                                << ""
                                << "remotefolder " + kRoot + "/d";
    QTest::newRow("uploaded") << int(N::Upload) << kRoot + "/a"
                              << ""
                              << "download " + kRoot + "/a";
}

void tst_RemoteEventRouter::eventsQueued()
{
    QFETCH(int, subtype);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, queued);
    const N n = makeNote(QStringLiteral("PATH"), subtype, from, to);
    QCOMPARE(n.subtype(), subtype);
    router().queueRemoteEvent(n);
    // Comparing the whole list also proves that a notification yields exactly one event, even when
    // there is nothing to do.
    QCOMPARE(m_queue->added, QStringList { queued });
}

void tst_RemoteEventRouter::emptyEventsMerge()
{
    RemoteEventRouter r = router();
    const HUuid first(FakeUuid::next());
    const HUuid second(FakeUuid::next());
    // An empty event serves to carry a notification's id, so a null id adds nothing.
    r.queueEmpty(HUuid(), true); // nothing to carry
    QVERIFY(m_queue->added.isEmpty());
    // The first runs at once; the next two wait, and a merge joins the one waiting.
    m_queue->addEvent(m_factory->upload(QStringLiteral("/x"), false));
    r.queueEmpty(first, true);
    // Expected to join the event of the first id: the count stays at two, the upload and one empty
    // event.
    r.queueEmpty(second, true);
    QCOMPARE(m_queue->added.size(), 2);
    auto *waiting = static_cast<RemoteEvent *>(m_queue->queuedEmptyEvent());
    QVERIFY(waiting);
    QCOMPARE(waiting->uuid(), first);
    // The waiting event keeps its own id and collects later ones in raised, in order of arrival,
    // so no notification is lost by merging.
    QCOMPARE(waiting->raised, QList<HUuid> { second });
    // With false the call must not merge, although an empty event is waiting, and the count goes
    // from two to three.
    r.queueEmpty(second, false);
    QCOMPARE(m_queue->added.size(), 3);
}

QTEST_GUILESS_MAIN(tst_RemoteEventRouter)
#include "tst_remoteeventrouter.moc"
