/*
 * Checks the bookkeeping that sync events have in common: the registry of live instances, the
 * marks on files being worked on, completion through the event loop, and the mapping of remote
 * paths to local ones. Each test creates a SyncTestContext before its events, so that the events
 * have a root and a watcher to work with. ScriptedEvent serves where only the common behaviour
 * matters, and HEmptyEvent where completion or the kept uuid is checked.
 */
#include "../support/scriptedevent.h"
#include "../support/synctestcontext.h"
#include "base/hemptyevent.h"

#include <QSignalSpy>
#include <QtTest>

using synctest::ScriptedEvent;
using synctest::timeUuid;

class TestAbstractEvent : public QObject
{
    Q_OBJECT

private slots:
    void keepsOneRegistryEntryPerLiveEvent();
    void countsEachWorkingMarkOnce();
    void releasesEveryMarkToBothTrackers();
    void emptyEventCompletesOnceFromTheEventLoop();
    void emptyEventKeepsTheLaterUuid_data();
    void emptyEventKeepsTheLaterUuid();
    void mapsRemotePathsBelowTheRootOnly_data();
    void mapsRemotePathsBelowTheRootOnly();
    void splitsTheRemoteFolderPart();
};

void TestAbstractEvent::keepsOneRegistryEntryPerLiveEvent()
{
    synctest::SyncTestContext sync;
    // The registry is shared by the whole process, so the counts are compared with this starting
    // value rather than with zero.
    const int before = HSync::HAbstractEvent::liveCount();
    auto *a = new ScriptedEvent(QStringLiteral("a"));
    auto *b = new ScriptedEvent(QStringLiteral("b"));
    // Deleted before c is created, so a's number may be free again while b's is still in use.
    delete a;
    auto *c = new HSync::HEmptyEvent(HUuid());
    // A new event never takes the number of one still alive.
    QVERIFY(c->instanceNumber() != b->instanceNumber());
    // a is gone, which leaves b and c.
    QCOMPARE(HSync::HAbstractEvent::liveCount(), before + 2);
    // Read before the delete, since b cannot be asked afterwards.
    const int bNumber = b->instanceNumber();
    delete b;
    const QHash<int, QString> live = HSync::HAbstractEvent::liveEvents();
    QCOMPARE(live.value(c->instanceNumber()), QStringLiteral("HEmptyEvent"));
    QVERIFY(!live.contains(bNumber));
    delete c;
    QCOMPARE(HSync::HAbstractEvent::liveCount(), before);
}

void TestAbstractEvent::countsEachWorkingMarkOnce()
{
    synctest::SyncTestContext sync;
    QVERIFY(sync.isValid());
    ScriptedEvent event(QStringLiteral("e"));
    QSignalSpy changed(sync.watcher(), &HSync::HSyncPathWatcher::pathStateChanged);
    const QString path = sync.local(QStringLiteral("f"));
    event.addWorkingFile(path);
    // The second mark on the same path must not add to the count, or the single release below
    // would leave the folder busy for good.
    event.addWorkingFile(path);
    QVERIFY(!sync.folderUpToDate(sync.root()));
    QCOMPARE(sync.watcher()->pathSyncState(path), int(HSync::HSyncPathWatcher::Working));
    // One release ends the mark: the folder is up to date again.
    event.removeWorkingFile(path);
    QVERIFY(sync.folderUpToDate(sync.root()));
    // One signal for the path over two marks and one release.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), path);
    QVERIFY(event.workingFiles().isEmpty());
}

void TestAbstractEvent::releasesEveryMarkToBothTrackers()
{
    synctest::SyncTestContext sync;
    ScriptedEvent event(QStringLiteral("e"));
    QSignalSpy changed(sync.watcher(), &HSync::HSyncPathWatcher::pathStateChanged);
    // A release of a path never marked leaves the folder's count alone.
    event.removeWorkingFile(sync.local(QStringLiteral("never")));

    event.addWorkingFile(sync.local(QStringLiteral("a")));
    event.addWorkingFile(sync.local(QStringLiteral("b")));
    QVERIFY(!sync.folderUpToDate(sync.root()));
    event.clearWorkingFiles();
    QVERIFY(event.workingFiles().isEmpty());
    // One signal each for "a" and "b", and none for the release of "never".
    QCOMPARE(changed.count(), 2);
    QVERIFY(sync.folderUpToDate(sync.root()));
}

void TestAbstractEvent::emptyEventCompletesOnceFromTheEventLoop()
{
    synctest::SyncTestContext sync;
    HSync::HEmptyEvent event(timeUuid(1000));
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    // An event starts once; a second call is refused and must not queue another completion.
    QVERIFY(!event.start());
    // start() only schedules the completion. Listeners connected after start() but before the next
    // turn of the event loop still receive it.
    QCOMPARE(completed.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 5000);
    // One more turn of the loop would deliver a second completion if one had been queued.
    QCoreApplication::processEvents();
    QCOMPARE(completed.count(), 1);
    QVERIFY(event.succeeded());
    // There is nothing left to abort once the event has completed.
    QVERIFY(!event.abortEvent());
    QCOMPARE(event.type(), 16);
    QCOMPARE(event.describe(), QStringLiteral("OutOfScope ") + timeUuid(1000).toString());
}

// The event starts with timeUuid(5000). A null or older uuid leaves it alone and only a later one,
// such as 6000, replaces it.
void TestAbstractEvent::emptyEventKeepsTheLaterUuid_data()
{
    QTest::addColumn<HUuid>("other");
    QTest::addColumn<HUuid>("kept");
    QTest::newRow("null") << HUuid() << timeUuid(5000);
    QTest::newRow("older") << timeUuid(4000) << timeUuid(5000);
    QTest::newRow("equal") << timeUuid(5000) << timeUuid(5000);
    QTest::newRow("later") << timeUuid(6000) << timeUuid(6000);
}

void TestAbstractEvent::emptyEventKeepsTheLaterUuid()
{
    QFETCH(HUuid, other);
    QFETCH(HUuid, kept);
    synctest::SyncTestContext sync;
    HSync::HEmptyEvent event(timeUuid(5000));
    event.updateUuid(other);
    QCOMPARE(event.uuid(), kept);
}

// A null local value marks a path that must be refused. The others are the part expected after the
// local root, so the remote root itself maps to the root plus "/".
void TestAbstractEvent::mapsRemotePathsBelowTheRootOnly_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    QTest::newRow("the root itself") << QStringLiteral("/u/Harvo/Sync") << QStringLiteral("/");
    QTest::newRow("a file") << QStringLiteral("/u/Harvo/Sync/a/b.txt") << QStringLiteral("/a/b.txt");
    QTest::newRow("a doubled slash is refused") << QStringLiteral("/u/Harvo/Sync/a//b") << QString();
    // Begins with the same text as the root, so a plain prefix test would accept it. The match has
    // to end at a slash.
    QTest::newRow("a sibling of the root") << QStringLiteral("/u/Harvo/Sync2/a") << QString();
    // Would resolve to "/u/Harvo/x", which lies outside the root.
    QTest::newRow("climbing out") << QStringLiteral("/u/Harvo/Sync/a/../../x") << QString();
    QTest::newRow("a dot part") << QStringLiteral("/u/Harvo/Sync/./x") << QString();
    // Resolves to the root and so would not leave it, but a ".." part is refused wherever it
    // leads.
    QTest::newRow("climbing out at the end") << QStringLiteral("/u/Harvo/Sync/a/..") << QString();
    // Only parts that are exactly "." or ".." are special; three dots are an ordinary name.
    QTest::newRow("a name of three dots") << QStringLiteral("/u/Harvo/Sync/...") << QStringLiteral("/...");
    QTest::newRow("a trailing slash") << QStringLiteral("/u/Harvo/Sync/a/") << QStringLiteral("/a/");
    QTest::newRow("a NUL in a name") << QStringLiteral("/u/Harvo/Sync/a") + QChar(0) + QStringLiteral("b")
                                     << QString();
    QTest::newRow("part of the root's name") << QStringLiteral("/u/Harvo/Syn") << QString();
}

void TestAbstractEvent::mapsRemotePathsBelowTheRootOnly()
{
    QFETCH(QString, remote);
    QFETCH(QString, local);
    synctest::SyncTestContext sync;
    ScriptedEvent event(QStringLiteral("e"));
    const QString mapped = event.localPathFor(remote);
    // A refusal is reported as an empty string, so the mapped path is shown when something was
    // returned after all.
    if (local.isNull())
        QVERIFY2(mapped.isEmpty(), qPrintable(mapped));
    else
        QCOMPARE(mapped, sync.root() + local);
}

void TestAbstractEvent::splitsTheRemoteFolderPart()
{
    synctest::SyncTestContext sync(QStringLiteral("/r"));
    ScriptedEvent event(QStringLiteral("e"));
    // Both the root and the last name are cut off, while the slashes around the folder part stay:
    // "/r/a/b/name" gives "/a/b/". Directly below the root the two slashes are one and the same.
    QCOMPARE(event.remoteFolderPart(QStringLiteral("/r/a/b/name")), QStringLiteral("/a/b/"));
    QCOMPARE(event.remoteFolderPart(QStringLiteral("/r/name")), QStringLiteral("/"));
}

QTEST_GUILESS_MAIN(TestAbstractEvent)
#include "tst_abstractevent.moc"
