/*
 * Checks how the block matcher answers changes against a table of blocked paths, and how it edits
 * that table when paths are deleted or moved. A query answers Proceed, Touches or Blocked; after
 * Touches, a second call with the old and new path rewrites the entries. Local changes concern
 * upload entries and remote changes concern download entries, so the tests mix both kinds to show
 * that the other kind is left alone. Most tests pass in the context's own table, while the last
 * uses the overloads that work on the running sync's BlockIndex. Several compare the table with
 * the database rows, since an edit must reach both.
 */
#include "../support/synctestcontext.h"
#include "blocks/blockmatcher.h"

#include <QtTest>

using namespace HSync::BlockMatcher;
using synctest::SyncTestContext;

namespace {

// A failed QVERIFY leaves only this helper: the test is marked as failed but carries on with the
// entry absent.
void addBlock(SyncTestContext &sync, int type, const QString &path)
{
    QVERIFY(sync.blocks.add(HSync::Block(type, path)));
}

// Sorted so that comparisons do not depend on the table's key order.
QStringList paths(const SyncTestContext &sync)
{
    QStringList list = sync.blocks.table.keys();
    list.sort();
    return list;
}

// Reads the rows back from the database, so a change made only in memory shows up as a difference
// from paths().
QStringList storedPaths(SyncTestContext &sync)
{
    QList<HSync::Block> rows;
    sync.database->getBlocks(rows);
    QStringList list;
    for (const HSync::Block &block : rows)
        list.append(block.path);
    list.sort();
    return list;
}

} // namespace

class TestBlockMatcher : public QObject
{
    Q_OBJECT

private slots:
    void answersLocalChanges_data();
    void answersLocalChanges();
    void deletingAPathRemovesItsUploadEntries();
    void movesUploadEntriesWithAMovedFolder();
    void dropsAMovedEntryWhoseNewPathIsTaken();
    void answersRemoteChanges_data();
    void answersRemoteChanges();
    void remoteDeleteRemovesDownloadEntriesBelow();
    void editsTheRunningSyncsBlockIndex();
};

// The table holds an upload entry at "a/f" and a download entry at "d". The same path gives
// different answers by kind: changing "a/f" is Blocked, while moving it only Touches the entry.
void TestBlockMatcher::answersLocalChanges_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("result");
    QTest::newRow("change of the blocked file")
        << int(LocalFileChanged) << QStringLiteral("a/f") << int(Blocked);
    QTest::newRow("change of another file") << int(LocalFileChanged) << QStringLiteral("a/g") << int(Proceed);
    QTest::newRow("move of the folder above") << int(LocalFolderMoved) << QStringLiteral("a") << int(Touches);
    // "a/f2" shares its first letters with "a/f" but is neither that path nor a folder above it.
    QTest::newRow("move of a folder with a longer name")
        << int(LocalFolderMoved) << QStringLiteral("a/f2") << int(Proceed);
    QTest::newRow("move of the file") << int(LocalFileMoved) << QStringLiteral("a/f") << int(Touches);
    QTest::newRow("anything else") << int(LocalOther) << QStringLiteral("a/f") << int(Proceed);
    QTest::newRow("a download entry is no upload")
        << int(LocalFileChanged) << QStringLiteral("d") << int(Proceed);
}

void TestBlockMatcher::answersLocalChanges()
{
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(int, result);
    SyncTestContext sync;
    addBlock(sync, HSync::BlockedUploadFile, sync.local(QStringLiteral("a/f")));
    addBlock(sync, HSync::BlockedDownload, sync.local(QStringLiteral("d")));
    QCOMPARE(HSync::blockMatcherLocal(sync.blocks, kind, sync.local(path)), result);
    // Questions of these kinds change nothing; both entries are still there.
    QCOMPARE(sync.blocks.table.size(), 2);
}

// Deleting "a" drops the upload entries "a/f" and "a/x/g". "ab/f" stays because it is not below
// "a/", and "a/d" stays because it is a download entry.
void TestBlockMatcher::deletingAPathRemovesItsUploadEntries()
{
    SyncTestContext sync;
    addBlock(sync, HSync::BlockedUploadFile, sync.local(QStringLiteral("a/f")));
    addBlock(sync, HSync::BlockedUploadCapacity, sync.local(QStringLiteral("a/x/g")));
    addBlock(sync, HSync::BlockedUploadFile, sync.local(QStringLiteral("ab/f")));
    addBlock(sync, HSync::BlockedDownload, sync.local(QStringLiteral("a/d")));
    // The answer is Proceed even though entries were removed: the file that was blocked no longer
    // exists, so nothing stands in the way.
    QCOMPARE(
        HSync::blockMatcherLocal(sync.blocks, LocalDeleted, sync.local(QStringLiteral("a"))), int(Proceed));
    // Already in sorted order, as paths() returns it: "/" sorts before "b".
    const QStringList kept { sync.local(QStringLiteral("a/d")), sync.local(QStringLiteral("ab/f")) };
    QCOMPARE(paths(sync), kept);
    QCOMPARE(storedPaths(sync), kept);
}

void TestBlockMatcher::movesUploadEntriesWithAMovedFolder()
{
    SyncTestContext sync;
    const QString from = sync.local(QStringLiteral("a"));
    const QString to = sync.local(QStringLiteral("b"));
    // The folder's own text recurs below it.
    addBlock(sync, HSync::BlockedUploadFile, sync.local(QStringLiteral("a/x/f")));
    // With a root of "/t" this is "/t/a/sub/t/a/f", which must become "/t/b/sub/t/a/f". Replacing
    // each occurrence of the folder's path would damage the second one.
    addBlock(sync, HSync::BlockedUploadFile, from + QStringLiteral("/sub") + from + QStringLiteral("/f"));
    addBlock(sync, HSync::BlockedUploadFile, sync.local(QStringLiteral("ab")));
    QCOMPARE(HSync::blockMatcherModify(sync.blocks, LocalFolderMoved, from, to), int(Proceed));
    QStringList expected { sync.local(QStringLiteral("ab")), sync.local(QStringLiteral("b/x/f")),
        to + QStringLiteral("/sub") + from + QStringLiteral("/f") };
    expected.sort();
    QCOMPARE(paths(sync), expected);
    QCOMPARE(storedPaths(sync), expected);
    // Equals the number of entries rewritten; "ab" was not moved and adds nothing.
    QCOMPARE(sync.blocks.clockRestarts, 2);

    // A moved file rewrites nothing.
    QCOMPARE(HSync::blockMatcherModify(sync.blocks, LocalFileMoved, sync.local(QStringLiteral("ab")), to),
        int(Proceed));
    QCOMPARE(paths(sync), expected);
}

// Moving "a" to "b" would turn "a/f" into "b/f", which is already in the table. The moved entry is
// dropped, and the type shows that the one already there was not overwritten.
void TestBlockMatcher::dropsAMovedEntryWhoseNewPathIsTaken()
{
    SyncTestContext sync;
    addBlock(sync, HSync::BlockedUploadFile, sync.local(QStringLiteral("a/f")));
    addBlock(sync, HSync::BlockedUploadCapacity, sync.local(QStringLiteral("b/f")));
    HSync::blockMatcherModify(
        sync.blocks, LocalFolderMoved, sync.local(QStringLiteral("a")), sync.local(QStringLiteral("b")));
    QCOMPARE(paths(sync), QStringList { sync.local(QStringLiteral("b/f")) });
    QCOMPARE(
        sync.blocks.table.value(sync.local(QStringLiteral("b/f"))).type, int(HSync::BlockedUploadCapacity));
}

// The table holds a download entry at "r/d" and an upload entry at "r/u". The last column is the
// number of entries left after the query.
void TestBlockMatcher::answersRemoteChanges_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("left");
    QTest::newRow("folder move above an entry")
        << int(RemoteFolderMoved) << QStringLiteral("r") << int(Touches) << 2;
    QTest::newRow("folder move of a longer name")
        << int(RemoteFolderMoved) << QStringLiteral("r/d2") << int(Proceed) << 2;
    QTest::newRow("file move of the entry")
        << int(RemoteFileMoved) << QStringLiteral("r/d") << int(Touches) << 2;
    // A new version on the server makes the old download failure moot, so its entry is removed and
    // only the upload entry remains.
    QTest::newRow("new upload of the entry")
        << int(RemoteFileChanged) << QStringLiteral("r/d") << int(Proceed) << 1;
    QTest::newRow("restore") << int(RemoteRestore) << QStringLiteral("r/d") << int(Proceed) << 2;
    QTest::newRow("anything else") << int(RemoteOther) << QStringLiteral("r") << int(Proceed) << 2;
}

void TestBlockMatcher::answersRemoteChanges()
{
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(int, result);
    QFETCH(int, left);
    SyncTestContext sync;
    addBlock(sync, HSync::BlockedDownload404, sync.remote(QStringLiteral("r/d")));
    addBlock(sync, HSync::BlockedUploadFile, sync.remote(QStringLiteral("r/u")));
    QCOMPARE(HSync::blockMatcherRemote(sync.blocks, kind, sync.remote(path)), result);
    QCOMPARE(sync.blocks.table.size(), left);
    // Only the move rows go on to the second step. The unchanged count shows that renaming neither
    // loses nor adds an entry.
    if (result == Touches) {
        QCOMPARE(HSync::blockMatcherRename(
                     sync.blocks, kind, sync.remote(path), sync.remote(QStringLiteral("new"))),
            int(Proceed));
        QCOMPARE(sync.blocks.table.size(), left);
    }
}

// Deleting "r" clears the download entries at any depth below it, and an entry for lack of space
// counts as one of them. The upload entry "r/u" and the sibling folder "rr" are not affected.
void TestBlockMatcher::remoteDeleteRemovesDownloadEntriesBelow()
{
    SyncTestContext sync;
    addBlock(sync, HSync::BlockedDownload, sync.remote(QStringLiteral("r/x/d")));
    addBlock(sync, HSync::BlockNoSpaceOnDevice, sync.remote(QStringLiteral("r/e")));
    addBlock(sync, HSync::BlockedDownload, sync.remote(QStringLiteral("rr/d")));
    addBlock(sync, HSync::BlockedUploadFile, sync.remote(QStringLiteral("r/u")));
    QCOMPARE(HSync::blockMatcherRemote(sync.blocks, RemoteDeleted, sync.remote(QStringLiteral("r"))),
        int(Proceed));
    const QStringList kept { sync.remote(QStringLiteral("r/u")), sync.remote(QStringLiteral("rr/d")) };
    QCOMPARE(paths(sync), kept);
    QCOMPARE(storedPaths(sync), kept);
}

// Uses the overloads without a table argument, which find the block index of the running sync
// themselves. This is why the context must be valid here.
void TestBlockMatcher::editsTheRunningSyncsBlockIndex()
{
    SyncTestContext sync;
    QVERIFY(sync.isValid());
    const QString blocked = sync.write(QStringLiteral("a/x/f"), "x");
    const QString gone = sync.write(QStringLiteral("c/g"), "x");
    HSync::BlockIndex::addBlock(HSync::Block(HSync::BlockedUploadFile, blocked));
    HSync::BlockIndex::addBlock(HSync::Block(HSync::BlockedUploadFile, gone));
    QCOMPARE(sync.heldBlocks().size(), 2);

    QCOMPARE(HSync::blockMatcherLocal(LocalFileChanged, blocked), int(Blocked));
    QCOMPARE(HSync::blockMatcherLocal(LocalFolderMoved, sync.local(QStringLiteral("a"))), int(Touches));
    // Rewrites "a/x/f" to "b/x/f" in the index. The test does not move the file on disk.
    HSync::blockMatcherModify(
        LocalFolderMoved, sync.local(QStringLiteral("a")), sync.local(QStringLiteral("b")));
    // Drops the entry for "c/g", so one of the two entries is left.
    HSync::blockMatcherLocal(LocalDeleted, sync.local(QStringLiteral("c")));
    const QStringList expected { sync.local(QStringLiteral("b/x/f")) };
    QCOMPARE(QStringList(sync.heldBlocks().keys()), expected);
    // The rows must match the index, or the old entries would come back when the blocks are next
    // loaded from the database.
    QCOMPARE(storedPaths(sync), expected);
}

QTEST_GUILESS_MAIN(TestBlockMatcher)
#include "tst_blockmatcher.moc"
