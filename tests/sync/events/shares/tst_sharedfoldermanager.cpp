/*
 * Drives SharedFolderManager through the life of a share: adding, replacing the list, moving,
 * deleting and clearing, with one test on the registry alone. A share lives in the registry, the
 * database, a marker file in its folder and the folder's icon, and the tests check that these
 * agree after a change. Held deletes and retried clears depend on timers, so the manager is built
 * with short delays and the timed tests run the event loop. The marker is data from the disk: it
 * may name a share, but the registry decides where that share was.
 */
#include "../../support/synctestcontext.h"
#include "db/hsyncdatabase.h"
#include "shares/sharedfoldermanager.h"
#include "shares/sharedfoldermarkers.h"
#include "shares/sharedfolderregistry.h"
#include "watcher/event.h"

#include <QDataStream>
#include <QSignalSpy>
#include <QtTest>

using HSync::SharedFolder;
using HSync::SharedFolderManager;
using synctest::SyncTestContext;

namespace {

// Delays short enough for a test, with their order kept: the ticks of 30 and 50 ms are well below
// the hold of 300 ms and the quiet time of 200 ms. Changing one value can upset tests that wait by
// these numbers.
SharedFolderManager::Delays shortDelays()
{
    SharedFolderManager::Delays d;
    d.holdMs = 300;
    d.deleteTickMs = 50;
    d.parentTickMs = 50;
    d.childTickMs = 50;
    d.clearTickMs = 30;
    d.clearQuietMs = 200;
    return d;
}

// Ties a manager with short delays to a test context. It keeps a reference to the context, which
// therefore has to be declared first and outlive it.
struct Shares
{
    explicit Shares(SyncTestContext &sync)
        : sync(sync)
        , manager(std::make_shared<SharedFolderManager>(sync.context, shortDelays()))
    {
        // The context shares this same manager, so code that goes through the context meets the
        // one that the test drives.
        sync.context->shared_folders = manager;
    }
    // Builds the record only; nothing is registered or written. Local and remote path come from
    // the same relative name.
    SharedFolder share(const QString &id, const QString &name, const QString &owner = QStringLiteral("u"),
        const QStringList &members = { QStringLiteral("bo") }) const
    {
        return SharedFolder(id, sync.local(name), sync.remote(name), owner, members);
    }
    SyncTestContext &sync;
    std::shared_ptr<SharedFolderManager> manager;
};

// Returns empty bytes for a marker that is missing or cannot be opened, so a comparison with a
// real record fails in both cases.
QByteArray markerBytes(const QString &folder)
{
    QFile file(SharedFolder::markerPath(folder));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Plants a marker past the manager, making the folder when needed. A failed QVERIFY leaves this
// helper, not the calling test.
void writeMarker(const QString &folder, const QByteArray &bytes)
{
    QDir().mkpath(folder);
    QFile file(SharedFolder::markerPath(folder));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

bool iconSet(const QString &folder)
{
    // Asks the recorder of shell requests, while iconShown looks at the settings in the folder
    // itself. The two are checked apart, since one could change without the other.
    return platform::ShellRecorder::instance().hasCustomIcon(HSync::shellFolderPath(folder));
}

// What a file manager shows: the icon named in the folder's own settings.
bool iconShown(const QString &folder)
{
    // Both are needed: the setting has to be found and the file that carries it has to exist.
    return platform::folderHasCustomIcon(HSync::shellFolderPath(folder))
        && QFileInfo::exists(folder + QStringLiteral("/.directory"));
}

} // namespace

class TestSharedFolderManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void addingAShareWritesAllFourPlaces();
    void refusesSharesOutsideTheSyncFolder();
    void setSharesAddsClearsAndVerifies();
    void registryRefilesOnUpdateAndRemovesByFiledKeys();
    void lookups();
    void moveTakesTheOldPlaceFromTheRegistry();
    void markersThatAreNotTheShareAreRefused_data();
    void markersThatAreNotTheShareAreRefused();
    void staleMarkerIsRewrittenWhole();
    void heldDeleteIsDroppedWhenTheFolderMoved();
    void heldDeleteClearsTheShareWhenDue();
    void parentDeletesReplaceTheOnesInside();
    void failedClearIsRetriedThenGivenUp();
};

void TestSharedFolderManager::initTestCase()
{
    // The shared-folder icon ships beside the program.
    QFile icon(HSync::sharedFolderIconFile());
    // An icon that is already there is left alone. Otherwise three bytes are written in its place,
    // enough for a file to exist.
    QVERIFY(icon.exists() || (icon.open(QIODevice::WriteOnly) && icon.write("ico") == 3));
}

void TestSharedFolderManager::cleanup()
{
    // The recorder is shared by the whole process. A test that made icon requests fail must not
    // pass that on, even when it stops early.
    platform::ShellRecorder::instance().setIconRequestsSucceed(true);
}

void TestSharedFolderManager::addingAShareWritesAllFourPlaces()
{
    SyncTestContext sync;
    Shares shares(sync);
    // Set up before the call, since a spy only counts signals sent after it was made.
    QSignalSpy updated(shares.manager.get(), &HSync::SharedFolders::SharesUpdated);
    const SharedFolder team = shares.share(QStringLiteral("S1"), QStringLiteral("Team"));
    QVERIFY(shares.manager->addSharedFolder(team));
    QCOMPARE(updated.count(), 1);
    QVERIFY(QFileInfo(team.localPath()).isDir());
    const SharedFolder marker = SharedFolder::fromMarkerFile(team.localPath());
    QVERIFY(marker.isValid());
    // The owner is compared on its own line because a marker that differs only in its owner counts
    // as up to date, as staleMarkerIsRewrittenWhole shows.
    QVERIFY(!marker.differs(team));
    QCOMPARE(marker.owner(), QStringLiteral("u"));
    QVERIFY(iconSet(team.localPath()));
    QVERIFY(iconShown(team.localPath()));
    QVERIFY(sync.database->getShares().contains(team));
    // A share is found by its local path and by its remote path alike.
    QVERIFY(shares.manager->isSharedFolder(team.localPath()));
    QVERIFY(shares.manager->isSharedFolder(team.remotePath()));
    // Adding the same share twice is refused and does not count as success.
    QVERIFY(!shares.manager->addSharedFolder(team));
    // A second share with the same id elsewhere is refused too.
    QVERIFY(!shares.manager->addSharedFolder(shares.share(QStringLiteral("S1"), QStringLiteral("Other"))));
}

void TestSharedFolderManager::refusesSharesOutsideTheSyncFolder()
{
    SyncTestContext sync;
    Shares shares(sync);
    const QString outside = sync.outside(QStringLiteral("elsewhere"));
    QVERIFY(!shares.manager->addSharedFolder(SharedFolder(
        QStringLiteral("S9"), outside, sync.remote(QStringLiteral("x")), QStringLiteral("u"), {})));
    // As text the path begins with the sync folder, but a/.. leads back to it and the second ..
    // leaves it, so it ends at up beside the folder. A check of the bare prefix would let it
    // through.
    QVERIFY(!shares.manager->addSharedFolder(
        SharedFolder(QStringLiteral("S8"), sync.local(QStringLiteral("a/../../up")),
            sync.remote(QStringLiteral("y")), QStringLiteral("u"), {})));
    // The refusal has to come before any folder is made, so nothing may appear on the disk.
    QVERIFY(!QFileInfo::exists(outside));
    QVERIFY(!QFileInfo::exists(sync.outside(QStringLiteral("up"))));
    QVERIFY(shares.manager->shares().isEmpty());
}

void TestSharedFolderManager::setSharesAddsClearsAndVerifies()
{
    SyncTestContext sync;
    Shares shares(sync);
    const SharedFolder a = shares.share(QStringLiteral("A"), QStringLiteral("A"));
    const SharedFolder b = shares.share(QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("anna"));
    QSignalSpy updated(shares.manager.get(), &HSync::SharedFolders::SharesUpdated);
    QVERIFY(shares.manager->setShares({ a, b }));
    // Two shares were added by one call, yet listeners are told once for the whole list.
    QCOMPARE(updated.count(), 1);
    QCOMPARE(shares.manager->shares().size(), 2);
    QVERIFY(HSync::hasSharedFolderDotfile(b.localPath()));

    // The same list again: the user removed a marker meanwhile; it comes back.
    QVERIFY(QFile::remove(SharedFolder::markerPath(a.localPath())));
    // An unchanged list is not skipped: each share in it is verified again, which brings the lost
    // marker back and signals once more.
    QVERIFY(shares.manager->setShares({ a, b }));
    QCOMPARE(updated.count(), 2);
    QVERIFY(HSync::hasSharedFolderDotfile(a.localPath()));

    // B is no longer shared: cleared everywhere, its folder stays.
    QVERIFY(shares.manager->setShares({ a }));
    // The set now given replaces the old one, so a share missing from it is taken as ended.
    QCOMPARE(shares.manager->shares(), SharedFolderSet({ a }));
    QVERIFY(!HSync::hasSharedFolderDotfile(b.localPath()));
    QVERIFY(!iconSet(b.localPath()));
    QVERIFY(!iconShown(b.localPath()));
    // The settings file goes too, not just the icon named in it. The user's folder itself must
    // stay.
    QVERIFY(!QFileInfo::exists(b.localPath() + QStringLiteral("/.directory")));
    QVERIFY(QFileInfo(b.localPath()).isDir());
    QCOMPARE(sync.database->getShares(), SharedFolderSet({ a }));
}

void TestSharedFolderManager::registryRefilesOnUpdateAndRemovesByFiledKeys()
{
    SyncTestContext sync;
    HSync::SharedFolderRegistry registry(sync.context);
    const SharedFolder first(QStringLiteral("R"), sync.local(QStringLiteral("old")),
        sync.remote(QStringLiteral("r")), QStringLiteral("u"), {});
    // The registry is used here without the manager, so the test puts the row into the database
    // itself.
    QVERIFY(sync.database->insertShare(first));
    QVERIFY(registry.insert(first));
    // A second insert of a share already filed is refused.
    QVERIFY(!registry.insert(first));
    // Same remote path, new local path and member.
    const SharedFolder moved(QStringLiteral("R"), sync.local(QStringLiteral("new")),
        sync.remote(QStringLiteral("r")), QStringLiteral("u"), { QStringLiteral("cy") });
    // The share keeps its id and remote path while its local path goes from old to new. The entry
    // filed under old has to go, or the old path would still count as shared.
    QVERIFY(registry.update(moved));
    QVERIFY(!registry.isRegistered(first.localPath()));
    QVERIFY(registry.isRegistered(moved.localPath()));
    QCOMPARE(registry.find(moved.localPath()).members(), QStringList({ QStringLiteral("cy") }));
    // Removed with the record it was given first: every key goes.
    QVERIFY(registry.remove(first));
    QVERIFY(!registry.isRegistered(moved.localPath()));
    QVERIFY(!registry.isRegistered(moved.remotePath()));
    QVERIFY(!registry.hasId(QStringLiteral("R")));
    // Nothing is filed any more, so a second removal reports false.
    QVERIFY(!registry.remove(first));
}

void TestSharedFolderManager::lookups()
{
    SyncTestContext sync;
    Shares shares(sync);
    const SharedFolder team = shares.share(QStringLiteral("T"), QStringLiteral("x/Team"));
    QVERIFY(shares.manager->addSharedFolder(team));
    QString found;
    // A path inside a share finds it, and so does a path above it, such as x. The share's own
    // folder does not count as being around itself.
    QVERIFY(shares.manager->findShareAroundPath(sync.local(QStringLiteral("x/Team/in")), &found));
    QCOMPARE(found, team.localPath());
    QVERIFY(shares.manager->findShareAroundPath(sync.local(QStringLiteral("x")), &found));
    QVERIFY(!shares.manager->findShareAroundPath(team.localPath(), &found));
    // x/TeamMate begins with the text x/Team but is a sibling, so a match has to end at a path
    // separator.
    QVERIFY(!shares.manager->findShareAroundPath(sync.local(QStringLiteral("x/TeamMate")), &found));
    QStringList below;
    QVERIFY(shares.manager->sharedFoldersBelow(sync.local(QStringLiteral("x")), &below));
    QCOMPARE(below, QStringList({ team.localPath() }));
    // Remote paths match without regard to case: X/TEAM/f finds x/Team. The second value is the
    // name with its registered case.
    QCOMPARE(
        shares.manager->shareForPath(sync.remote(QStringLiteral("X/TEAM/f"))).second, QStringLiteral("Team"));
    QVERIFY(shares.manager->shareForPath(sync.remote(QStringLiteral("x/Teamster"))).first.isEmpty());
    // The answer depends on the disk: false while the share's folder exists, true once it is gone
    // though the share is still registered.
    QVERIFY(!shares.manager->childOfDeletedShare(sync.local(QStringLiteral("x/Team/f"))));
    QVERIFY(QDir(team.localPath()).removeRecursively());
    QVERIFY(shares.manager->childOfDeletedShare(sync.local(QStringLiteral("x/Team/f"))));
}

void TestSharedFolderManager::moveTakesTheOldPlaceFromTheRegistry()
{
    SyncTestContext sync;
    Shares shares(sync);
    const SharedFolder team = shares.share(QStringLiteral("M"), QStringLiteral("Team"));
    QVERIFY(shares.manager->addSharedFolder(team));
    const QString moved = sync.local(QStringLiteral("sub/Team2"));
    // QDir::rename does not make missing parents, so sub has to exist first.
    QDir().mkpath(sync.local(QStringLiteral("sub")));
    // The marker travels inside the folder and still names the old path. It is how the manager
    // recognises the share at its new place.
    QVERIFY(QDir().rename(team.localPath(), moved));
    QSignalSpy updated(shares.manager.get(), &HSync::SharedFolders::SharesUpdated);
    QString old;
    QVERIFY(shares.manager->beginMove(moved, &old));
    QCOMPARE(old, team.localPath());
    QCOMPARE(updated.count(), 1);
    const SharedFolder now = shares.manager->shareById(QStringLiteral("M"));
    QCOMPARE(now.localPath(), moved);
    // The new remote path is worked out from the new local one, so sub/Team2 appears on both
    // sides.
    QCOMPARE(now.remotePath(), sync.remote(QStringLiteral("sub/Team2")));
    // The marker that came along must have been rewritten, or it would go on naming Team.
    QCOMPARE(SharedFolder::fromMarkerFile(moved).localPath(), moved);
    QCOMPARE(sync.database->getShares(), SharedFolderSet({ now }));
}

void TestSharedFolderManager::markersThatAreNotTheShareAreRefused_data()
{
    QTest::addColumn<int>("kind");
    // The number picks the case in the test's switch, so the two have to be changed together.
    QTest::newRow("garbage") << 0;
    QTest::newRow("truncated") << 1;
    QTest::newRow("names a share that is not registered") << 2;
    QTest::newRow("copy while the share is still in place") << 3;
    QTest::newRow("names the registry's share with other paths") << 4;
    QTest::newRow("huge member count") << 5;
}

void TestSharedFolderManager::markersThatAreNotTheShareAreRefused()
{
    QFETCH(int, kind);
    SyncTestContext sync;
    Shares shares(sync);
    const SharedFolder team = shares.share(QStringLiteral("K"), QStringLiteral("Team"));
    QVERIFY(shares.manager->addSharedFolder(team));
    const QString folder = sync.local(QStringLiteral("Planted"));
    const QByteArray real = team.toByteArray();
    QByteArray bytes;
    switch (kind) {
    case 0:
        // The length is given because the bytes start with zeros, where a plain C string would
        // end: 4 bytes and 20 characters make 24.
        bytes = QByteArray("\x00\x00\x00\x04garbage-not-a-marker", 24);
        break;
    case 1:
        // A real record without its last three bytes, so reading it runs out of data before the
        // end.
        bytes = real.left(real.size() - 3);
        break;
    case 2:
        // A well-formed record, so only the look-up of its id in the registry can refuse it.
        bytes = shares.share(QStringLiteral("UNKNOWN"), QStringLiteral("Planted")).toByteArray();
        break;
    case 3:
        // The real marker in a second folder while Team still exists: this is a copy, and taking
        // it for a move would pull the share away from its folder.
        bytes = real;
        break;
    case 4: {
        // The id is right, but the paths point at another place: the move
        // still goes from the registry's place, never the marker's.
        bytes = SharedFolder(QStringLiteral("K"), sync.local(QStringLiteral("Victim")),
            sync.remote(QStringLiteral("Victim")), QStringLiteral("u"), {})
                    .toByteArray();
        break;
    }
    case 5: {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // The count claims 2147483647 members and the data ends right there. The reader must not
        // trust the number for the size of its list.
        out << QStringLiteral("K") << team.remotePath() << team.localPath() << QStringLiteral("u")
            << quint32(0x7fffffff);
        break;
    }
    }
    writeMarker(folder, bytes);
    QString old;
    if (kind == 4) {
        // With Team gone from the disk, the same id in another folder is a move and no longer a
        // copy.
        QVERIFY(QDir(team.localPath()).removeRecursively());
        QVERIFY(shares.manager->beginMove(folder, &old));
        // The old place is Team, as registered, although the marker says Victim. A caller acting
        // on the old path is thus never sent to a folder that the marker chose.
        QCOMPARE(old, team.localPath());
        return;
    }
    QVERIFY(!shares.manager->beginMove(folder, &old));
    // A refusal leaves the output untouched and the registered place as it was.
    QVERIFY(old.isEmpty());
    QCOMPARE(shares.manager->shareById(QStringLiteral("K")).localPath(), team.localPath());
}

void TestSharedFolderManager::staleMarkerIsRewrittenWhole()
{
    SyncTestContext sync;
    Shares shares(sync);
    const SharedFolder longer = shares.share(QStringLiteral("W"), QStringLiteral("Team"), QStringLiteral("u"),
        { QStringLiteral("a-long-member-name"), QStringLiteral("another-long-member") });
    // The marker on the disk is longer than the one to come, by its members and by four extra
    // bytes. Writing over it without truncating would leave some of them behind.
    writeMarker(longer.localPath(), longer.toByteArray() + QByteArray("tail"));
    const SharedFolder shorter = shares.share(QStringLiteral("W"), QStringLiteral("Team"));
    QVERIFY(shares.manager->addSharedFolder(shorter));
    // Compared byte for byte, because a leftover tail might pass unnoticed when the record is only
    // parsed.
    QCOMPARE(markerBytes(shorter.localPath()), shorter.toByteArray());
    // Equal but for the owner: left as it is.
    const SharedFolder otherOwner
        = shares.share(QStringLiteral("W"), QStringLiteral("Team"), QStringLiteral("z"));
    const QDateTime before = QFileInfo(SharedFolder::markerPath(shorter.localPath())).lastModified();
    // Verifying succeeds without a write, which the unchanged file time and the old owner u both
    // show.
    QVERIFY(shares.manager->verifySharedFolderSettings(otherOwner));
    QCOMPARE(QFileInfo(SharedFolder::markerPath(shorter.localPath())).lastModified(), before);
    QCOMPARE(SharedFolder::fromMarkerFile(shorter.localPath()).owner(), QStringLiteral("u"));
    // Refreshing a marker that is gone creates none.
    QVERIFY(QFile::remove(SharedFolder::markerPath(shorter.localPath())));
    // This call only refreshes an existing marker and reports false when there is none, unlike
    // setShares, which restores a lost one.
    QVERIFY(!shares.manager->updateSharedFolderFileState(shorter));
    QVERIFY(!HSync::hasSharedFolderDotfile(shorter.localPath()));
}

void TestSharedFolderManager::heldDeleteIsDroppedWhenTheFolderMoved()
{
    SyncTestContext sync;
    Shares shares(sync);
    const SharedFolder team = shares.share(QStringLiteral("D"), QStringLiteral("Team"));
    QVERIFY(shares.manager->addSharedFolder(team));
    QSignalSpy delayed(shares.manager.get(), &HSync::SharedFolders::DelayedEvent);
    const QString moved = sync.local(QStringLiteral("Moved"));
    QVERIFY(QDir().rename(team.localPath(), moved));
    shares.manager->sharedFolderDeleted(make_event(Event::Deleted, team.localPath(), true));
    // The same delete reported twice: both reports have to be gone once the move is known.
    shares.manager->sharedFolderDeleted(make_event(Event::Deleted, team.localPath(), true));
    QString old;
    // The move has to begin within the 300 ms hold, before the delete falls due.
    QVERIFY(shares.manager->beginMove(moved, &old));
    QTRY_COMPARE_WITH_TIMEOUT(shares.manager->heldDeleteCount(), 0, 10000);
    // The folder was moved and not deleted, so no delete may be passed on.
    QCOMPARE(delayed.count(), 0);
    QCOMPARE(shares.manager->shareById(QStringLiteral("D")).localPath(), moved);
}

void TestSharedFolderManager::heldDeleteClearsTheShareWhenDue()
{
    SyncTestContext sync;
    Shares shares(sync);
    const SharedFolder team = shares.share(QStringLiteral("G"), QStringLiteral("Team"));
    QVERIFY(shares.manager->addSharedFolder(team));
    QSignalSpy delayed(shares.manager.get(), &HSync::SharedFolders::DelayedEvent);
    // Made after the share was added, so it counts only the signal of the clear.
    QSignalSpy updated(shares.manager.get(), &HSync::SharedFolders::SharesUpdated);
    QVERIFY(QDir(team.localPath()).removeRecursively());
    QElapsedTimer held;
    // Started before the delete is handed over, so the time measured cannot be shorter than the
    // real hold.
    held.start();
    shares.manager->sharedFolderDeleted(make_event(Event::Deleted, team.localPath(), true));
    // The delete must not be passed on from within the call; it comes back through DelayedEvent
    // when the hold is over.
    QVERIFY(delayed.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(delayed.count(), 1, 10000);
    QVERIFY(held.elapsed() >= shortDelays().holdMs);
    // The signal carries the held event itself, so the path is that of the first report.
    QCOMPARE(delayed.first().first().value<std::shared_ptr<Event>>()->path, team.localPath());
    QCOMPARE(updated.count(), 1);
    QVERIFY(shares.manager->shares().isEmpty());
    QVERIFY(sync.database->getShares().isEmpty());
}

void TestSharedFolderManager::parentDeletesReplaceTheOnesInside()
{
    SyncTestContext sync;
    Shares shares(sync);
    const SharedFolder inner = shares.share(QStringLiteral("P"), QStringLiteral("a/b/Team"));
    QVERIFY(shares.manager->addSharedFolder(inner));
    QSignalSpy delayed(shares.manager.get(), &HSync::SharedFolders::DelayedEvent);
    // The event names the parent, and the list names the shares inside it that go with it.
    shares.manager->sharedParentDeleted(
        make_event(Event::Deleted, sync.local(QStringLiteral("a/b")), true), { inner.localPath() });
    QString parent;
    // Asked with the path of the share, it answers with the marked folder above it.
    QVERIFY(shares.manager->parentMarkedForDeletion(inner.localPath(), &parent));
    QCOMPARE(parent, sync.local(QStringLiteral("a/b")));
    shares.manager->sharedParentDeleted(
        make_event(Event::Deleted, sync.local(QStringLiteral("a")), true), { inner.localPath() });
    // The delete of a covers that of a/b and takes its place, so the count stays 1. Keeping both
    // would pass on two deletes for one tree.
    QCOMPARE(shares.manager->parentDeleteCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(delayed.count(), 1, 10000);
    QCOMPARE(delayed.first().first().value<std::shared_ptr<Event>>()->path, sync.local(QStringLiteral("a")));
    QVERIFY(shares.manager->shares().isEmpty());

    // A parent delete that the rules cancel hands nothing back.
    shares.manager->sharedParentDeleted(
        make_event(Event::Deleted, sync.local(QStringLiteral("c")), true), {});
    shares.manager->clearPendingDelete(sync.local(QStringLiteral("c")));
    QCOMPARE(shares.manager->parentDeleteCount(), 0);
    // Twice the hold is 600 ms, by which time a delete that was still pending would have been
    // passed on.
    QTest::qWait(shortDelays().holdMs * 2);
    QCOMPARE(delayed.count(), 1);
}

void TestSharedFolderManager::failedClearIsRetriedThenGivenUp()
{
    SyncTestContext sync;
    Shares shares(sync);
    const SharedFolder team = shares.share(QStringLiteral("C"), QStringLiteral("Team"));
    QVERIFY(shares.manager->addSharedFolder(team));
    // From here on the shell refuses icon requests, so the clear cannot be finished and is put up
    // for a retry.
    platform::ShellRecorder::instance().setIconRequestsSucceed(false);
    shares.manager->clearSharedFolderMarkers(team.localPath());
    QCOMPARE(shares.manager->clearRetryCount(), 1);
    // Local events keep coming: it keeps trying.
    for (int i = 0; i < 5; ++i) {
        // Each restart begins the quiet time of 200 ms anew, and the waits of 30 ms between them
        // stay well below it, so retries go on.
        shares.manager->restartClock();
        QTest::qWait(shortDelays().clearTickMs);
    }
    QCOMPARE(shares.manager->clearRetryCount(), 1);
    // Quiet: the next failure is the last.
    QTRY_COMPARE_WITH_TIMEOUT(shares.manager->clearRetryCount(), 0, 10000);
    // No icon request succeeded, so giving up leaves the icon in place.
    QVERIFY(iconSet(team.localPath()));

    // And a retry that succeeds clears the icon.
    shares.manager->restartClock();
    shares.manager->clearSharedFolderMarkers(team.localPath());
    QVERIFY(!HSync::hasSharedFolderDotfile(team.localPath()));
}

QTEST_GUILESS_MAIN(TestSharedFolderManager)
#include "tst_sharedfoldermanager.moc"
