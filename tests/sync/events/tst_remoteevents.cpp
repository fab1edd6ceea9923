/*
 * Runs remote delete, folder-added and move events against a local sync tree and checks what each
 * leaves behind. A test builds its own SyncTestContext, fills it with synced() for files the
 * database knows and write() for files that are only on disk, runs an event through
 * synctest::runEvent(), and then compares the disk, the rows, the folder cache and, where it
 * matters, the held blocks and activities. These views must agree after a partial or refused event
 * too. The upload service is the one thing the tests share: it starts once and is reset before
 * each test. The last test drives FolderMover directly, without an event.
 */
#include "../support/eventrun.h"
#include "../support/recordedshares.h"
#include "../support/syncservice.h"
#include "../support/synctestcontext.h"
#include "base/eventtype.h"
#include "db/hsyncfile.h"
#include "permissionsbind.h"
#include "push/hnotification.h"
#include "remote/foldermover.h"
#include "remote/hdeletepathevent.h"
#include "remote/hmoveevent.h"
#include "remote/hremotefolderadded.h"

#include <QSignalSpy>
#include <QtTest>
#include <unistd.h>

using synctest::content;
using synctest::SyncTestContext;

namespace {

// ReadWrite opens the file without truncating it, so the content stays and only the time changes.
// It would also create a missing file, so callers pass a path that exists.
bool setModified(const QString &path, qint64 seconds)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
}

// A file that is missing or can't be opened gives the same empty array as an empty file. Comparing
// with non-empty content therefore also proves that the file is there.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An empty refusal means that taking write permission away has an effect in this run. Otherwise
// the tests that depend on it skip and show the refusal as the reason.
bool permissionsBind()
{
    return testpermissions::bind.refusal.isEmpty();
}

// Every file row names a file that is on the disk.
bool rowsMatchDisk(HDao::HSyncDatabase &db)
{
    // The check goes one way: a file on disk without a row passes, and so does an empty database.
    // Tests that need a certain row look it up as well.
    for (const HSyncFile &row : db.getAllFiles()) {
        if (!QFileInfo::exists(row.localPath()))
            return false;
    }
    return true;
}

// The kind is MoveDir for every caller, even where the path names a file, as with in.txt or C/c1.
HNote::HNotification moveNotification(const QString &from, const QString &to)
{
    return HNote::HNotification(HNote::HNotification::MoveDir, QStringLiteral("alice"), QString(), from, to);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row.
class TestRemoteEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void folderDeleteKeepsWhatTheServiceHasNotSeen();
    void folderDeleteOfAKnownTreeRemovesIt();
    void folderDeleteDropsTheSharesInIt();
    void deleteRefusesPaths_data();
    void deleteRefusesPaths();
    void fileDeleteKeepsALocalEdit();
    void refusedDeleteLeavesBlocksAndRows();
    void folderAddedCreatesTheFolder();
    void fileMoveFollowsTheService();
    void moveNeverReplacesAnExistingName();
    void folderRenameMovesTheCachedTree();
    void partialFolderMoveKeepsTheDatabaseInStep();
    void moveRefusesPathsOutsideTheRoot();
    void moveToARefusedNameKeepsTheLocalItem_data();
    void moveToARefusedNameKeepsTheLocalItem();
    void folderMoverRewritesOnlyThePrefixAndLeavesLinks();

private:
    // Where the files a delete keeps go up.
    synctest::SyncService m_service;
};

void TestRemoteEvents::initTestCase()
{
    // If this check fails, Qt Test runs none of the test functions, so no test has to handle a
    // service that did not start.
    QVERIFY(m_service.start());
}

void TestRemoteEvents::cleanupTestCase()
{
    m_service.stop();
}

void TestRemoteEvents::init()
{
    // Qt Test calls init() before each test function and each data row. The first test compares
    // the whole list of uploads, so entries from an earlier test would break it.
    m_service.reset();
}

void TestRemoteEvents::folderDeleteKeepsWhatTheServiceHasNotSeen()
{
    SyncTestContext sync;
    QVERIFY(sync.isValid());
    const QString known = sync.synced(QStringLiteral("f/known.txt"), content(10, 1));
    const QString deep = sync.synced(QStringLiteral("f/sub/deep.txt"), content(20, 2));
    const QString changed = sync.synced(QStringLiteral("f/changed.txt"), content(30, 3));
    // The bytes stay as they were synced and only the time moves, by 100 seconds. The file must be
    // kept on that difference alone.
    QVERIFY(setModified(changed, QFileInfo(changed).lastModified().toSecsSinceEpoch() + 100));
    // This file has no row at all, and neither it nor its folder f/new was ever synced.
    const QString fresh = sync.write(QStringLiteral("f/new/fresh.txt"), content(40, 4));
    // A row whose upload has not ended is content the service may lack; a
    // row left by a download in flight holds the old version the service had.
    const QString uploading = sync.synced(QStringLiteral("f/uploading.txt"), content(50, 5));
    const QString downloading = sync.synced(QStringLiteral("f/downloading.txt"), content(60, 6));
    // Both files keep their synced content and differ only in the state of their row. That state
    // alone decides that uploading.txt stays and downloading.txt goes.
    for (const auto &pair :
        { qMakePair(uploading, UploadingFileState), qMakePair(downloading, DownloadingFileState) }) {
        HSyncFile row = sync.database->getFileByLocalPath(pair.first);
        row.setState(pair.second);
        QVERIFY(sync.database->updateFile(row));
    }
    const QString precious
        = SyncTestContext::writeAt(sync.outside(QStringLiteral("elsewhere/precious.txt")), "x");
    // The link leads out of the sync root. A delete that followed it would take precious.txt,
    // which is checked below.
    QVERIFY(QFile::link(sync.outside(QStringLiteral("elsewhere")), sync.local(QStringLiteral("f/link"))));

    HSync::HDeletePathEvent event(sync.remote(QStringLiteral("f")), synctest::timeUuid(1000));
    // The two results are separate. A move outside the root returns true here and then has
    // succeeded() false, while a delete of a file the service has not seen returns false here and
    // still has succeeded() true.
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    QVERIFY(!QFile::exists(known));
    QVERIFY(!QFile::exists(deep));
    // f/sub held only deep.txt, so nothing is left that would keep the folder.
    QVERIFY(!QFileInfo::exists(sync.local(QStringLiteral("f/sub"))));
    // What the service never saw stays, and so does the link and what it points to.
    QCOMPARE(read(fresh), content(40, 4));
    QVERIFY(QFile::exists(changed));
    QVERIFY(QFile::exists(uploading));
    QVERIFY(!QFile::exists(downloading));
    QVERIFY(QFileInfo(sync.local(QStringLiteral("f/link"))).isSymLink());
    QVERIFY(QFile::exists(precious));
    // No row of what went is left; the kept files went up again as new.
    QStringList rows;
    // Each remaining row must be in the updated state, including the one for uploading.txt that
    // was set to uploading above. This shows that its new upload ended.
    for (const HSyncFile &row : sync.database->getAllFiles()) {
        rows << row.localPath();
        QCOMPARE(row.state(), UpdatedFileState);
    }
    rows.sort();
    // fresh.txt had no row before the event and must have one now. Both lists are sorted, so the
    // order of the rows does not matter, but one row too many or too few fails.
    QStringList kept { changed, fresh, uploading };
    kept.sort();
    QCOMPARE(rows, kept);
    QStringList sent;
    // Each kept path is cut down to its part below the root, such as f/new/fresh.txt, and turned
    // into the remote path under which the upload is recorded.
    for (const QString &path : kept)
        sent << sync.remote(QDir(sync.local(QString())).relativeFilePath(path));
    QStringList uploads = m_service.uploads->paths();
    uploads.sort();
    sent.sort();
    QCOMPARE(uploads, sent);
    // The folder is known again with the kept files that went up into it;
    // what was deleted below it is not.
    QVERIFY(sync.context->folder_cache->contains(sync.local(QStringLiteral("f"))));
    QVERIFY(!sync.context->folder_cache->contains(sync.local(QStringLiteral("f/sub"))));
    // Keeping a file on purpose is not a refused delete, so it must not leave a block.
    QVERIFY(sync.heldBlocks().isEmpty());
    // The folder delete is reported as one activity, not one for each file that went, and it is
    // reported even though some files stayed.
    QCOMPARE(event.activities().size(), 1);
    QCOMPARE(event.activities().first().kind, int(HSync::LocalFolderDeletedActivity));
    // The delete must have left an entry in the ignore list for this path. The lookup finds it
    // with a default HUuid, although the event carried one made by timeUuid(1000).
    QVERIFY(sync.context->ignore_list->checkShouldIgnoreAndRelease(known, HUuid(), HSync::BusyLocalDelete));
}

void TestRemoteEvents::folderDeleteOfAKnownTreeRemovesIt()
{
    SyncTestContext sync;
    sync.synced(QStringLiteral("f/a.txt"), content(10, 1));
    sync.synced(QStringLiteral("f/b/c.txt"), content(10, 2));
    // This folder has no file and so no row. Only the folder cache can show that it was known, and
    // it must not keep f alive.
    sync.syncedFolder(QStringLiteral("f/empty"));
    HSync::HDeletePathEvent event(
        HNote::HNotification(HNote::HNotification::Delete, sync.remote(QStringLiteral("f"))));
    // The event works out the local path from the notification when it is built, before it runs.
    QCOMPARE(event.localPath(), sync.local(QStringLiteral("f")));
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    QVERIFY(!QFileInfo::exists(sync.local(QStringLiteral("f"))));
    QVERIFY(sync.database->getAllFiles().isEmpty());
    // f, f/b and f/empty must all have left the cache, while the root itself stays in it.
    QCOMPARE(sync.context->folder_cache->localPaths(), QStringList { sync.root() });
}

void TestRemoteEvents::folderDeleteDropsTheSharesInIt()
{
    SyncTestContext sync;
    auto shares = std::make_shared<synctest::RecordedShares>();
    // The recorder replaces the installed share registrations beyond this test's own objects, so
    // it has to be taken out again below.
    HSync::ShareRegistrations::install(shares);
    const QString child = sync.local(QStringLiteral("f/shared"));
    // The share is on a folder below the one being deleted, so the event has to look for shares in
    // the whole tree, not just at f.
    shares->shares << child;
    sync.synced(QStringLiteral("f/shared/a.txt"), content(10, 1));
    // The engine's own markers go with the folder.
    sync.write(QStringLiteral("f/shared/.harvobox"), "marker");
    // These files have no row. An ordinary file without one would keep the folder, as fresh.txt
    // does in the first test.
    sync.write(QStringLiteral("f/shared/desktop.ini"), "[.ShellClassInfo]");
    sync.write(QStringLiteral("f/shared/.directory"), "[Desktop Entry]\nIcon=/opt/iconshared.ico\n");
    HSync::HDeletePathEvent event(sync.remote(QStringLiteral("f")), HUuid());
    const bool ran = synctest::runEvent(event);
    // The recorder is removed before the checks, because a failing QVERIFY returns from the
    // function at once and would leave it installed for later tests.
    HSync::ShareRegistrations::install(nullptr);
    QVERIFY(ran);
    QVERIFY(!QFileInfo::exists(sync.local(QStringLiteral("f"))));
    QCOMPARE(shares->removed, QStringList { synctest::RecordedShares::remoteOf(child) });
}

void TestRemoteEvents::deleteRefusesPaths_data()
{
    QTest::addColumn<QString>("remote");
    // With false the event runs and changes nothing; with true runEvent() itself returns false.
    QTest::addColumn<bool>("skipped");
    QTest::newRow("the sync root") << QString() << false;
    QTest::newRow("the sync root with a slash") << QStringLiteral("/") << false;
    QTest::newRow("climbing out") << QStringLiteral("/f/../../Other") << false;
    QTest::newRow("another root") << QStringLiteral("Other/f") << false;
    // The folder on disk is f. A remote path that differs only in letter case must not be taken
    // for it.
    QTest::newRow("another letter case") << QStringLiteral("/F") << false;
    QTest::newRow("a file the service has not seen") << QStringLiteral("/f/new.txt") << true;
    QTest::newRow("a folder the service has not seen") << QStringLiteral("/g") << true;
}

void TestRemoteEvents::deleteRefusesPaths()
{
    QFETCH(QString, remote);
    QFETCH(bool, skipped);
    SyncTestContext sync;
    const QString file = sync.synced(QStringLiteral("f/a.txt"), content(10, 1));
    const QString beside = SyncTestContext::writeAt(sync.outside(QStringLiteral("Other/f/b.txt")), "b");
    const QString fresh = sync.write(QStringLiteral("f/new.txt"), "n");
    const QString folder = sync.write(QStringLiteral("g/h.txt"), "h");
    // A value that is empty or starts with a slash is added to the remote root. Any other value
    // replaces the last part of the root: with a root of /r/Sync, section() leaves /r, and Other/f
    // becomes /r/Other/f.
    const QString path = remote.startsWith(QLatin1Char('/')) || remote.isEmpty()
        ? sync.remoteRoot() + remote
        : sync.remoteRoot().section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') + remote;

    HSync::HDeletePathEvent event(path, HUuid());
    QCOMPARE(synctest::runEvent(event), !skipped);
    // A refused delete still counts as succeeded, unlike a move or a folder-added event whose path
    // leaves the root.
    QVERIFY(event.succeeded());
    QVERIFY(QFile::exists(file));
    QVERIFY(QFile::exists(beside));
    QVERIFY(QFile::exists(fresh));
    QVERIFY(QFile::exists(folder));
    QVERIFY(sync.database->getFileByLocalPath(file).isValid());
    QVERIFY(event.activities().isEmpty());
}

void TestRemoteEvents::fileDeleteKeepsALocalEdit()
{
    SyncTestContext sync;
    const QString plain = sync.synced(QStringLiteral("plain.txt"), content(10, 1));
    const QString edited = sync.synced(QStringLiteral("edited.txt"), content(10, 2));
    // The edit changes both size and content, from 10 bytes to 12, while the row still describes
    // the synced version.
    SyncTestContext::writeAt(edited, content(12, 3));

    HSync::HDeletePathEvent first(sync.remote(QStringLiteral("plain.txt")), HUuid());
    QVERIFY(synctest::runEvent(first));
    QVERIFY(!QFile::exists(plain));
    QVERIFY(!sync.database->getFileByLocalPath(plain).isValid());
    QCOMPARE(first.activities().first().kind, int(HSync::LocalFileDeletedActivity));

    HSync::HDeletePathEvent second(sync.remote(QStringLiteral("edited.txt")), HUuid());
    QVERIFY(synctest::runEvent(second));
    QVERIFY(second.succeeded());
    QCOMPARE(read(edited), content(12, 3));
    // The row must describe the edited content, not the version that the service deleted, and the
    // upload must carry the same bytes.
    QCOMPARE(sync.database->getFileByLocalPath(edited).checksum(), SyncTestContext::md5(content(12, 3)));
    QCOMPARE(m_service.uploads->content(sync.remote(QStringLiteral("edited.txt"))), content(12, 3));

    // Gone already: only the row goes.
    const QString gone = sync.synced(QStringLiteral("gone.txt"), content(5));
    // The file is removed without telling the database, so its row is stale when the event comes.
    QFile::remove(gone);
    HSync::HDeletePathEvent third(sync.remote(QStringLiteral("gone.txt")), HUuid());
    QVERIFY(synctest::runEvent(third));
    QVERIFY(third.succeeded());
    QVERIFY(third.activities().isEmpty());
    QVERIFY(!sync.database->getFileByLocalPath(gone).isValid());
}

void TestRemoteEvents::refusedDeleteLeavesBlocksAndRows()
{
    if (!permissionsBind())
        QSKIP(qPrintable(testpermissions::bind.refusal));
    SyncTestContext sync;
    const QString free = sync.synced(QStringLiteral("f/free.txt"), content(10, 1));
    const QString stuck = sync.synced(QStringLiteral("f/ro/stuck.txt"), content(10, 2));
    const QString lone = sync.synced(QStringLiteral("f/gone/x.txt"), content(10, 3));
    const QString ro = sync.local(QStringLiteral("f/ro"));
    // On Unix, deleting a file needs write permission on the folder that holds it. Taking it from
    // f/ro protects stuck.txt without touching the file's own permissions.
    QVERIFY(QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner));

    HSync::HDeletePathEvent event(sync.remote(QStringLiteral("f")), HUuid());
    QVERIFY(synctest::runEvent(event));
    // Permissions come back before the checks, since a failing check returns at once and would
    // leave a folder whose files can't be removed.
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A refused delete becomes a block and counts as handled. The block
    // index tries it at once (lifting the folder's mark, as Windows lifts a
    // file's): a block stands exactly for what stayed, and so do the rows.
    QVERIFY(event.succeeded());
    // No activity is reported although free.txt and x.txt went, because the folder as a whole was
    // not deleted cleanly in one go.
    QVERIFY(event.activities().isEmpty());
    QVERIFY(!QFile::exists(free));
    QVERIFY(!QFile::exists(lone));
    QVERIFY(!sync.database->getFileByLocalPath(free).isValid());
    QVERIFY(!sync.context->folder_cache->contains(sync.local(QStringLiteral("f/gone"))));
    // Either outcome is accepted as long as the three agree: the file is there with a block and a
    // row, or it is gone and has neither.
    QCOMPARE(sync.heldBlocks().contains(stuck), QFile::exists(stuck));
    QCOMPARE(sync.database->getFileByLocalPath(stuck).isValid(), QFile::exists(stuck));
    QVERIFY(rowsMatchDisk(*sync.database));

    // A file the disk refuses becomes a file block too.
    const QString lockedFile = sync.synced(QStringLiteral("ro2/f.txt"), content(5, 4));
    // This time the event names the file itself, so the refusal is met on the single-file path and
    // not while walking a folder.
    QVERIFY(QFile::setPermissions(sync.local(QStringLiteral("ro2")), QFile::ReadOwner | QFile::ExeOwner));
    HSync::HDeletePathEvent file(sync.remote(QStringLiteral("ro2/f.txt")), HUuid());
    QVERIFY(synctest::runEvent(file));
    QFile::setPermissions(
        sync.local(QStringLiteral("ro2")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(file.succeeded());
    QCOMPARE(sync.heldBlocks().contains(lockedFile), QFile::exists(lockedFile));
    QVERIFY(rowsMatchDisk(*sync.database));
}

void TestRemoteEvents::folderAddedCreatesTheFolder()
{
    SyncTestContext sync;
    // Neither a nor a/b exists yet, so the missing parent has to be created as well.
    HSync::HRemoteFolderAdded added(sync.remote(QStringLiteral("a/b")), synctest::timeUuid(5));
    QVERIFY(synctest::runEvent(added));
    QVERIFY(added.succeeded());
    QVERIFY(QFileInfo(sync.local(QStringLiteral("a/b"))).isDir());
    QVERIFY(sync.context->folder_cache->contains(sync.local(QStringLiteral("a/b"))));
    QCOMPARE(added.activities().first().kind, int(HSync::LocalFolderCreatedActivity));
    QCOMPARE(added.uuid(), synctest::timeUuid(5));

    HSync::HRemoteFolderAdded outside(sync.remote(QStringLiteral("../x")), HUuid());
    QVERIFY(synctest::runEvent(outside));
    // A path that climbs out of the root is handled but fails, and nothing may appear beside the
    // root.
    QVERIFY(!outside.succeeded());
    QVERIFY(!QFileInfo::exists(sync.outside(QStringLiteral("x"))));
}

void TestRemoteEvents::fileMoveFollowsTheService()
{
    SyncTestContext sync;
    const QString source = sync.synced(QStringLiteral("a.txt"), content(10, 1));
    // The target folder d does not exist. The move must create it and enter it in the folder
    // cache.
    HSync::HMoveEvent event(sync.remote(QStringLiteral("a.txt")), sync.remote(QStringLiteral("d/b.txt")));
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    const QString target = sync.local(QStringLiteral("d/b.txt"));
    QCOMPARE(read(target), content(10, 1));
    QVERIFY(!QFile::exists(source));
    // The row is looked up by its new local path, and its remote path must have changed with it.
    const HSyncFile row = sync.database->getFileByLocalPath(target);
    QVERIFY(row.isValid());
    QCOMPARE(row.remotePath(), sync.remote(QStringLiteral("d/b.txt")));
    QCOMPARE(row.state(), UpdatedFileState);
    QVERIFY(sync.context->folder_cache->contains(sync.local(QStringLiteral("d"))));
    QCOMPARE(event.activities().first().kind, int(HSync::RemoteRenameActivity));
    // A rename is entered in the ignore list as a pair, so the lookup needs both the old and the
    // new path.
    QVERIFY(sync.context->ignore_list->checkShouldIgnoreAndReleaseRename(source, target, HUuid()));
}

void TestRemoteEvents::moveNeverReplacesAnExistingName()
{
    SyncTestContext sync;
    const QString source = sync.synced(QStringLiteral("a.txt"), content(10, 1));
    // b.txt is only on disk and has no row. The check for a taken name therefore has to look at
    // the disk, not just the database.
    const QString standing = sync.write(QStringLiteral("b.txt"), content(10, 2));
    HSync::HMoveEvent file(sync.remote(QStringLiteral("a.txt")), sync.remote(QStringLiteral("b.txt")));
    QVERIFY(synctest::runEvent(file));
    QVERIFY(!file.succeeded());
    QCOMPARE(read(standing), content(10, 2));
    QCOMPARE(read(source), content(10, 1));
    QVERIFY(sync.database->getFileByLocalPath(source).isValid());

    // A folder moved onto a folder that holds the same name: that file stays.
    sync.synced(QStringLiteral("s/x.txt"), content(5, 3));
    sync.synced(QStringLiteral("s/y.txt"), content(5, 4));
    const QString there = sync.write(QStringLiteral("t/x.txt"), content(5, 5));
    HSync::HMoveEvent folder(sync.remote(QStringLiteral("s")), sync.remote(QStringLiteral("t")));
    QVERIFY(synctest::runEvent(folder));
    // The folders are merged as far as possible: y.txt moves to t, while x.txt stays in s because
    // t/x.txt exists. One file left behind is enough for the whole move to fail.
    QVERIFY(!folder.succeeded());
    QCOMPARE(read(there), content(5, 5));
    QCOMPARE(read(sync.local(QStringLiteral("s/x.txt"))), content(5, 3));
    QCOMPARE(read(sync.local(QStringLiteral("t/y.txt"))), content(5, 4));
    QVERIFY(rowsMatchDisk(*sync.database));
}

void TestRemoteEvents::folderRenameMovesTheCachedTree()
{
    SyncTestContext sync;
    sync.synced(QStringLiteral("old/a.txt"), content(10, 1));
    sync.synced(QStringLiteral("old/sub/b.txt"), content(10, 2));
    // In place first, then to another parent (file by file).
    HSync::HMoveEvent rename(
        moveNotification(sync.remote(QStringLiteral("old")), sync.remote(QStringLiteral("new"))));
    QVERIFY(synctest::runEvent(rename));
    QVERIFY(rename.succeeded());
    // This move starts from the result of the first, so it also shows that the rename left rows
    // and cache entries a second event can work with. The parents p and p/q do not exist yet.
    HSync::HMoveEvent move(sync.remote(QStringLiteral("new")), sync.remote(QStringLiteral("p/q/new")));
    QVERIFY(synctest::runEvent(move));
    QVERIFY(move.succeeded());
    const QString b = sync.local(QStringLiteral("p/q/new/sub/b.txt"));
    QCOMPARE(read(b), content(10, 2));
    QVERIFY(!QFileInfo::exists(sync.local(QStringLiteral("new"))));
    QVERIFY(!QFileInfo::exists(sync.local(QStringLiteral("old"))));
    QCOMPARE(
        sync.database->getFileByLocalPath(b).remotePath(), sync.remote(QStringLiteral("p/q/new/sub/b.txt")));
    QVERIFY(sync.context->folder_cache->contains(sync.local(QStringLiteral("p/q/new/sub"))));
    QVERIFY(!sync.context->folder_cache->contains(sync.local(QStringLiteral("old"))));
    QVERIFY(rowsMatchDisk(*sync.database));
    QCOMPARE(move.activities().first().kind, int(HSync::FolderMovedActivity));
}

void TestRemoteEvents::partialFolderMoveKeepsTheDatabaseInStep()
{
    if (!permissionsBind())
        QSKIP(qPrintable(testpermissions::bind.refusal));
    SyncTestContext sync;
    const QString moves = sync.synced(QStringLiteral("s/a.txt"), content(10, 1));
    const QString stuck = sync.synced(QStringLiteral("s/ro/b.txt"), content(10, 2));
    const QString fresh = sync.write(QStringLiteral("s/ro2/new.txt"), content(10, 3));
    // The file was written without being synced, so its folder is put into the cache by hand. The
    // test can then check that a folder which could not be emptied stays there.
    sync.context->folder_cache->createFolder(sync.local(QStringLiteral("s/ro2")));
    const QString ro = sync.local(QStringLiteral("s/ro"));
    const QString ro2 = sync.local(QStringLiteral("s/ro2"));
    QVERIFY(QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(ro2, QFile::ReadOwner | QFile::ExeOwner));

    // The target has another parent, so files move one at a time and some can fail after others
    // have gone. Here a.txt moves, while the files in the two read-only folders are refused.
    HSync::HMoveEvent event(sync.remote(QStringLiteral("s")), sync.remote(QStringLiteral("d/s")));
    QVERIFY(synctest::runEvent(event));
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(ro2, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!event.succeeded());
    const QString moved = sync.local(QStringLiteral("d/s/a.txt"));
    QCOMPARE(read(moved), content(10, 1));
    QVERIFY(!QFile::exists(moves));
    QCOMPARE(read(fresh), content(10, 3));
    // The rows say where the files are.
    QVERIFY(rowsMatchDisk(*sync.database));
    QCOMPARE(sync.database->getFileByLocalPath(moved).remotePath(), sync.remote(QStringLiteral("d/s/a.txt")));
    QVERIFY(sync.context->folder_cache->contains(sync.local(QStringLiteral("d/s"))));
    QVERIFY(sync.context->folder_cache->contains(ro2));
    // The known file that stayed is a blocked delete (tried at once), the
    // new one is not.
    QCOMPARE(sync.heldBlocks().contains(stuck), QFile::exists(stuck));
    // The service never had new.txt, so a block for it would mark a file for deletion whose only
    // copy is here.
    QVERIFY(!sync.heldBlocks().contains(fresh));
}

void TestRemoteEvents::moveRefusesPathsOutsideTheRoot()
{
    SyncTestContext sync;
    const QString outside = SyncTestContext::writeAt(sync.outside(QStringLiteral("Other/x.txt")), "x");
    const QString inside = sync.synced(QStringLiteral("in.txt"), content(3));
    // The first event has its source outside the root, the second its target. In the second, a/..
    // leads back to the root and the next .. leaves it, so checking only the start of the path
    // would not be enough.
    HSync::HMoveEvent in(moveNotification(
        sync.remoteRoot() + QStringLiteral("/../Other/x.txt"), sync.remote(QStringLiteral("x.txt"))));
    QVERIFY(synctest::runEvent(in));
    QVERIFY(!in.succeeded());
    HSync::HMoveEvent out(moveNotification(
        sync.remote(QStringLiteral("in.txt")), sync.remote(QStringLiteral("a/../../Other/in.txt"))));
    QVERIFY(synctest::runEvent(out));
    QVERIFY(!out.succeeded());
    QVERIFY(QFile::exists(outside));
    QVERIFY(QFile::exists(inside));
    QVERIFY(!QFile::exists(sync.local(QStringLiteral("x.txt"))));

    // A folder the database does not know is not moved.
    sync.write(QStringLiteral("unknown/f.txt"), "f");
    HSync::HMoveEvent folder(sync.remote(QStringLiteral("unknown")), sync.remote(QStringLiteral("moved")));
    QVERIFY(synctest::runEvent(folder));
    // unknown/f.txt is on disk but has neither a row nor a cached folder, so the move fails and
    // leaves it in place.
    QVERIFY(!folder.succeeded());
    QVERIFY(QFile::exists(sync.local(QStringLiteral("unknown/f.txt"))));
}

void TestRemoteEvents::moveToARefusedNameKeepsTheLocalItem_data()
{
    // Both columns are relative to the sync root. The refused part may be the last name, as in
    // C/c1.tmp, or a parent folder, as in tmpdir.tmp/c1 and aux/B.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("file to a tmp name") << "C/c1" << "C/c1.tmp";
    QTest::newRow("file to a name with a colon") << "C/c2" << "C/c2:x";
    QTest::newRow("file into a tmp folder") << "C/c1" << "tmpdir.tmp/c1";
    // Windows reserves con and aux as device names, and an extension such as .txt does not change
    // that.
    QTest::newRow("file to a reserved name") << "C/c1" << "C/con.txt";
    QTest::newRow("folder to a name with a colon") << "B" << "B:x";
    QTest::newRow("folder to a tmp name") << "B" << "B.tmp";
    QTest::newRow("folder into a reserved folder") << "B" << "aux/B";
}

void TestRemoteEvents::moveToARefusedNameKeepsTheLocalItem()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    SyncTestContext sync;
    sync.synced(QStringLiteral("C/c1"), content(10, 1));
    sync.synced(QStringLiteral("C/c2"), content(10, 2));
    sync.synced(QStringLiteral("B/b1"), content(10, 3));
    sync.synced(QStringLiteral("B/b2"), content(10, 4));
    const QList<HSyncFile> before = sync.database->getAllFiles();
    HSync::HMoveEvent event(moveNotification(sync.remote(from), sync.remote(to)));
    QVERIFY(synctest::runEvent(event));
    // Nothing to retry: the local item stays as last synced.
    QVERIFY(event.succeeded());
    QVERIFY(QFileInfo::exists(sync.local(from)));
    QVERIFY(!QFileInfo::exists(sync.local(to)));
    QCOMPARE(read(sync.local(QStringLiteral("B/b1"))), content(10, 3));
    QCOMPARE(read(sync.local(QStringLiteral("C/c1"))), content(10, 1));
    const QList<HSyncFile> after = sync.database->getAllFiles();
    QCOMPARE(after.size(), before.size());
    // This is a substring test, so it also catches rows below a renamed folder, such as B:x/b1 for
    // the target B:x.
    for (const HSyncFile &row : after)
        QVERIFY2(!row.remotePath().contains(to), qPrintable(row.remotePath()));
    // B must stay in the cache in the file cases as well as in those that try to rename it.
    QVERIFY(sync.context->folder_cache->contains(sync.local(QStringLiteral("B"))));
    QVERIFY(rowsMatchDisk(*sync.database));
}

void TestRemoteEvents::folderMoverRewritesOnlyThePrefixAndLeavesLinks()
{
    SyncTestContext sync;
    const QString source = sync.local(QStringLiteral("a"));
    // The source name a appears again deeper in the path. Replacing each match would give
    // b/x/Sync/b/f.txt; only the leading part may change, which gives b/x/Sync/a/f.txt.
    sync.write(QStringLiteral("a/x/Sync/a/f.txt"), content(7, 1));
    sync.write(QStringLiteral("a/.harvobox"), "marker");
    const QString target = SyncTestContext::writeAt(sync.outside(QStringLiteral("elsewhere/t.txt")), "t");
    QVERIFY(QFile::link(QFileInfo(target).absolutePath(), sync.local(QStringLiteral("a/link"))));

    // With the same source and target there is nothing to do: no file is counted and the run does
    // not fail.
    HSync::FolderMover same(source, source, sync.context->ignore_list);
    const HSync::FolderMoveResult unchanged = same.run();
    QCOMPARE(unchanged.files, qint64(0));
    QVERIFY(!unchanged.failed);

    HSync::FolderMover mover(source, sync.local(QStringLiteral("b")), sync.context->ignore_list);
    const HSync::FolderMoveResult result = mover.run();
    QVERIFY(!result.failed);
    // The two files are f.txt with 7 bytes and the marker with 6, which gives the 13 bytes checked
    // below. The link is counted neither as moved nor as failed.
    QCOMPARE(result.files, qint64(2));
    QCOMPARE(result.failedFiles, qint64(0));
    QCOMPARE(result.bytes, qint64(7 + 6));
    QCOMPARE(read(sync.local(QStringLiteral("b/x/Sync/a/f.txt"))), content(7, 1));
    QVERIFY(QFile::exists(sync.local(QStringLiteral("b/.harvobox"))));
    // The link was not followed, nor moved, and keeps its folder.
    QVERIFY(QFileInfo(sync.local(QStringLiteral("a/link"))).isSymLink());
    QVERIFY(QFile::exists(target));
    QVERIFY(!QFileInfo::exists(sync.local(QStringLiteral("b/link"))));
    // The one failure is the folder a, which can't be removed while it holds the link. It does not
    // set failed, and a/x, now empty, is gone.
    QCOMPARE(result.deleteFailures, qint64(1));
    QVERIFY(!QFileInfo::exists(sync.local(QStringLiteral("a/x"))));
}

// The guiless main creates a QCoreApplication, so events can use an event loop without a display.
QTEST_GUILESS_MAIN(TestRemoteEvents)
#include "tst_remoteevents.moc"
