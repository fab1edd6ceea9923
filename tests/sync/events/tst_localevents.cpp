/*
 * Runs the events that carry a user's local deletes, moves and new folders to the storage service,
 * using a local fake of that service. The cases first bring three places into a known state: the
 * files on disk, the database rows with the folder cache, and the fake's storage model. They then
 * change the disk as a user would, run the event to its end and check that all sides agree, or
 * that a refused or failed event left its records in place. The service runs for the whole test
 * class, while its model and the sync context are made anew for each case. Where the model's own
 * answer would not do, a case routes a canned reply instead.
 */
#include "../support/eventrun.h"
#include "../support/recordedshares.h"
#include "../support/recordingfactory.h"
#include "../support/scriptedevent.h"
#include "../support/syncservice.h"
#include "../support/synctestcontext.h"
#include "base/eventtype.h"
#include "db/hsyncfile.h"
#include "factory/hsynceventfactory.h"
#include "local/hlocaldeleteevent.h"
#include "local/hlocalfolderadded.h"
#include "local/hlocalmoveevent.h"

#include <QSignalSpy>
#include <QtTest>

using synctest::content;
using synctest::SyncService;
using synctest::SyncTestContext;

namespace {

// Device and folder under which entries are put into the model. They have to name the same place
// as SyncService::storageRoot(), or the events' requests would miss those entries.
const QString kDevice = QStringLiteral("Harvo");
const QString kFolder = QStringLiteral("Sync");

} // namespace

class TestLocalEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void deletesOnTheServiceAndForgetsTheRow();
    void deleteIsRefused();
    void deleteThatTheServiceDidNotConfirm_data();
    void deleteThatTheServiceDidNotConfirm();
    void abortCancelsTheRequest();
    void folderAddedIsCreatedOnTheService();
    void folderAddedThatComesBackDeleted();
    void folderGoneBeforeItsTurn();
    void fileMoveFollowsTheUser();
    void moveReplyPath_data();
    void moveReplyPath();
    void moveFallsBackToAnUpload_data();
    void moveFallsBackToAnUpload();
    void moveOntoAKnownFileIsRefused();
    void fileMoveIntoAnotherFolder_data();
    void fileMoveIntoAnotherFolder();
    void moveWhoseOldNameHoldsAFileAgain();
    void moveThatCarriedANewerVersion();
    void folderMoveMovesTheTreeAndItsShares();
    void folderMoveUploadsWhatChangedSince();
    void theFactoryMakesThem();

private:
    // Builds the request path for a canned reply. The argument has no leading slash: a.txt becomes
    // /hfs, then the storage root, then /a.txt.
    QString hfsPath(const QString &relative) const
    {
        return QStringLiteral("/hfs") + SyncService::storageRoot() + QLatin1Char('/') + relative;
    }
    QStringList tree() const { return m_service.storageTree(); }
    // Registers a file on the service side by checksum and size alone; the bytes are not handed to
    // the model. The parent folder is added separately by the cases that use one.
    void addRemoteFile(const QString &relative, const QByteArray &data)
    {
        m_model->addFile(apitest::user(), kDevice, kFolder, QLatin1Char('/') + relative,
            SyncTestContext::md5(data), data.size());
    }

    SyncService m_service;
    std::shared_ptr<FakeHfsModel> m_model;
    std::unique_ptr<SyncTestContext> m_sync;
};

void TestLocalEvents::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestLocalEvents::cleanupTestCase()
{
    m_service.stop();
}

void TestLocalEvents::init()
{
    // A fresh model and context for each case keep leftovers of one from deciding another.
    m_model = m_service.serveStorage();
    m_sync = std::make_unique<SyncTestContext>(SyncService::storageRoot());
    QVERIFY(m_sync->isValid());
}

void TestLocalEvents::cleanup()
{
    // Share registrations are global, so one installed by a case would still receive the moves of
    // the next. Doing this in cleanup covers a case that returned early on a failed check.
    HSync::ShareRegistrations::install(nullptr);
    // The context goes before the service is reset, in the reverse of the order in init.
    m_sync.reset();
    m_service.reset();
}

void TestLocalEvents::deletesOnTheServiceAndForgetsTheRow()
{
    SyncTestContext &sync = *m_sync;
    const QString file = sync.synced(QStringLiteral("a.txt"), content(10, 1));
    addRemoteFile(QStringLiteral("a.txt"), content(10, 1));
    sync.synced(QStringLiteral("f/b.txt"), content(10, 2));
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/f"));
    addRemoteFile(QStringLiteral("f/b.txt"), content(10, 2));
    // The files have to be gone from disk before the events run, since a path that exists again
    // makes a delete event invalid.
    QFile::remove(file);
    QDir(sync.local(QStringLiteral("f"))).removeRecursively();

    HSync::HLocalDeleteEvent fileDelete(file);
    QVERIFY(synctest::runEvent(fileDelete));
    QVERIFY(fileDelete.succeeded());
    QVERIFY(!sync.database->getFileByLocalPath(file).isValid());
    // The event leaves an entry for the remote path in the ignore list, so that the same delete
    // reported back by the service can be recognised.
    QVERIFY(sync.context->ignore_list->checkShouldIgnoreAndRelease(
        sync.remote(QStringLiteral("a.txt")), HUuid(), HSync::BusyRemoteDelete));

    HSync::HLocalDeleteEvent folderDelete(sync.local(QStringLiteral("f")));
    // covers ignores letter case and means strictly below: F/b.txt belongs to the folder f, but f
    // itself does not.
    QVERIFY(folderDelete.covers(sync.local(QStringLiteral("F/b.txt"))));
    QVERIFY(!folderDelete.covers(sync.local(QStringLiteral("f"))));
    QVERIFY(synctest::runEvent(folderDelete));
    QVERIFY(folderDelete.succeeded());
    QVERIFY(!sync.context->folder_cache->contains(sync.local(QStringLiteral("f"))));
    // The folder's delete also removes the row of f/b.txt, which had no event of its own.
    QVERIFY(sync.database->getAllFiles().isEmpty());
    QVERIFY(tree().isEmpty());
}

void TestLocalEvents::deleteIsRefused()
{
    SyncTestContext &sync = *m_sync;
    // Back on disk: the service keeps it.
    const QString back = sync.synced(QStringLiteral("back.txt"), content(10, 1));
    HSync::HLocalDeleteEvent again(back);
    QVERIFY(!again.isValid());
    // Known neither as a row nor as a folder.
    HSync::HLocalDeleteEvent unknown(sync.local(QStringLiteral("never.txt")));
    // The event still runs to a completion, but a path with neither a row nor a cached folder
    // gives it nothing to delete.
    QVERIFY(synctest::runEvent(unknown));
    QVERIFY(!unknown.succeeded());
    // The sync root that went away (an unmounted drive) deletes nothing.
    QVERIFY(QFile::remove(back));
    QVERIFY(QDir(sync.root()).removeRecursively());
    // Taking the missing root for a user's delete would empty the service's copy of the whole
    // folder.
    HSync::HLocalDeleteEvent root(sync.root());
    QVERIFY(synctest::runEvent(root));
    QVERIFY(!root.succeeded());
    HSync::HLocalDeleteEvent outside(sync.outside(QStringLiteral("gone")));
    QVERIFY(synctest::runEvent(outside));
    QVERIFY(!outside.succeeded());
    // Other requests may have been made, but none may have reached the storage paths.
    for (const FakeRequest &request : m_service.service.requests())
        QVERIFY2(!request.path.startsWith(QStringLiteral("/hfs")), qPrintable(request.path));
}

void TestLocalEvents::deleteThatTheServiceDidNotConfirm_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // A status of 200 is not enough: the reply has to say that the item is deleted, and this one
    // does not.
    QTest::newRow("file without the flag")
        << false << 200 << QByteArray("<file name=\"a\"><path>/x</path></file>");
    QTest::newRow("folder without the flag") << true << 200 << QByteArray("<folder name=\"a\"></folder>");
    QTest::newRow("file refused") << false << 500 << QByteArray("<error><code>500</code></error>");
    QTest::newRow("folder with an empty body") << true << 200 << QByteArray();
}

void TestLocalEvents::deleteThatTheServiceDidNotConfirm()
{
    QFETCH(bool, folder);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    SyncTestContext &sync = *m_sync;
    const QString path
        = folder ? sync.syncedFolder(QStringLiteral("a")) : sync.synced(QStringLiteral("a"), "x");
    // rmdir works for the empty folder and fails for the file, which is then removed by the second
    // call.
    QVERIFY(QDir().rmdir(path) || QFile::remove(path));
    m_service.service.route("POST", hfsPath(QStringLiteral("a")), FakeReply::xml(body, status));
    HSync::HLocalDeleteEvent event(path);
    QVERIFY(synctest::runEvent(event));
    QVERIFY(!event.succeeded());
    // Without a confirmation the local record must survive, the cache entry for a folder or the
    // row for a file; dropping it would lose track of something the service may still hold.
    QVERIFY(folder ? sync.context->folder_cache->contains(path)
                   : sync.database->getFileByLocalPath(path).isValid());
}

void TestLocalEvents::abortCancelsTheRequest()
{
    SyncTestContext &sync = *m_sync;
    const QString path = sync.synced(QStringLiteral("slow.txt"), "x");
    QFile::remove(path);
    // The reply does not finish, which keeps the event running until the test aborts it.
    m_service.service.route("POST", hfsPath(QStringLiteral("slow.txt")), FakeReply::stalled());
    auto *event = new HSync::HLocalDeleteEvent(path);
    QSignalSpy completed(event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    // Waits until the request has arrived, so that the abort meets one in flight rather than one
    // not yet sent.
    QTRY_VERIFY_WITH_TIMEOUT(!m_service.service.requests().isEmpty(), 10000);
    QVERIFY(event->abortEvent());
    // An abort that returned true is followed by no completion, so the event may be deleted right
    // away.
    QCOMPARE(completed.count(), 0);
    delete event;
    // The row stays for the next confirmation.
    QVERIFY(sync.database->getFileByLocalPath(path).isValid());
}

void TestLocalEvents::folderAddedIsCreatedOnTheService()
{
    SyncTestContext &sync = *m_sync;
    const QString path = sync.local(QStringLiteral("new"));
    QVERIFY(QDir().mkpath(path));
    HSync::HLocalFolderAdded event(path);
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    QCOMPARE(tree(), QStringList { QStringLiteral("D /new") });
    QVERIFY(sync.context->folder_cache->contains(path));
    // Being in the cache is not enough: the state must be Updated, which is what later lets the
    // same folder be skipped.
    QCOMPARE(sync.context->folder_cache->folderState(path), int(SyncFolder::Updated));
    QCOMPARE(event.activities().first().kind, int(HSync::RemoteFolderCreatedActivity));
    QVERIFY(SyncTestContext::shellNotified().contains(path));

    // Known and up to date: skipped by the queue, and no harm done.
    HSync::HLocalFolderAdded twice(path);
    QVERIFY(!twice.stillNeeded());
    // The event was not started; succeeded is already true because the folder is known to be up to
    // date.
    QVERIFY(twice.succeeded());
}

void TestLocalEvents::folderAddedThatComesBackDeleted()
{
    SyncTestContext &sync = *m_sync;
    const QString path = sync.local(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(path));
    // The service answers with success, yet marks the folder as deleted. It therefore must not be
    // cached as synced or reported as created.
    m_service.service.route("POST", hfsPath(QStringLiteral("gone")),
        FakeReply::xml("<folder name=\"gone\" deleted=\"true\"><path>/x</path></folder>"));
    HSync::HLocalFolderAdded event(path);
    QVERIFY(synctest::runEvent(event));
    QVERIFY(!event.succeeded());
    QVERIFY(!sync.context->folder_cache->contains(path));
    QVERIFY(event.activities().isEmpty());
}

void TestLocalEvents::folderGoneBeforeItsTurn()
{
    // Made and moved on before the event ran: the service gets no folder
    // that no disk holds, and the cache does not take it for synced.
    SyncTestContext &sync = *m_sync;
    const QString path = sync.local(QStringLiteral("brief"));
    HSync::HLocalFolderAdded event(path);
    QVERIFY(synctest::runEvent(event));
    // With no folder on disk and no row for it there is nothing left to do, which counts as
    // success.
    QVERIFY(event.succeeded());
    QCOMPARE(tree(), QStringList());
    QVERIFY(!sync.context->folder_cache->contains(path));

    // A row a comparison made for it while it was there is not taken for
    // synced: the event fails, so the comparison runs again.
    QVERIFY(QDir().mkpath(path));
    QVERIFY(sync.context->folder_cache->createFolder(path) > 0);
    QVERIFY(QDir().rmdir(path));
    HSync::HLocalFolderAdded stale(path);
    QVERIFY(synctest::runEvent(stale));
    QVERIFY(!stale.succeeded());
    QCOMPARE(tree(), QStringList());
    // The event does not bring the folder back on disk.
    QVERIFY(!QFileInfo::exists(path));
}

void TestLocalEvents::fileMoveFollowsTheUser()
{
    SyncTestContext &sync = *m_sync;
    const QString source = sync.synced(QStringLiteral("a.txt"), content(10, 1));
    addRemoteFile(QStringLiteral("a.txt"), content(10, 1));
    const QString target = sync.local(QStringLiteral("b.txt"));
    // The user's rename has already happened on disk; the event's part is to repeat it on the
    // service and in the database.
    QVERIFY(QFile::rename(source, target));
    HSync::HLocalMoveEvent event(source, target, false);
    // Letter case is ignored here, unlike in the copy event's coversPath.
    QVERIFY(event.coversPath(sync.local(QStringLiteral("B.TXT"))));
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    // The service's file has the new name and the old checksum.
    QCOMPARE(tree(), QStringList { QStringLiteral("F /b.txt ") + SyncTestContext::md5(content(10, 1)) });
    const HSyncFile row = sync.database->getFileByLocalPath(target);
    QCOMPARE(row.state(), UpdatedFileState);
    QCOMPARE(row.remotePath(), sync.remote(QStringLiteral("b.txt")));
    QVERIFY(!sync.database->getFileByLocalPath(source).isValid());
    // The ignore list keeps the pair of old and new remote paths, so the move reported back by the
    // service can be recognised.
    QVERIFY(sync.context->ignore_list->checkShouldIgnoreAndReleaseRename(
        sync.remote(QStringLiteral("a.txt")), sync.remote(QStringLiteral("b.txt")), HUuid()));
}

void TestLocalEvents::moveReplyPath_data()
{
    QTest::addColumn<QString>("answered");
    QTest::addColumn<bool>("ok");
    // The same visible name in two encodings: one code point for the accented letter, or a plain e
    // followed by a combining accent. They count as equal, whereas a different letter case does
    // not.
    const QString nfc = QStringLiteral("caf\u00e9.txt");
    const QString nfd = QStringLiteral("cafe\u0301.txt");
    QTest::newRow("as asked") << nfc << true;
    QTest::newRow("in NFD") << nfd << true;
    QTest::newRow("another letter case") << QStringLiteral("CAF\u00c9.txt") << false;
    QTest::newRow("another name") << QStringLiteral("other.txt") << false;
}

void TestLocalEvents::moveReplyPath()
{
    QFETCH(QString, answered);
    QFETCH(bool, ok);
    SyncTestContext &sync = *m_sync;
    const QString source = sync.synced(QStringLiteral("a.txt"), "x");
    const QString target = sync.local(QStringLiteral("caf\u00e9.txt"));
    QVERIFY(QFile::rename(source, target));
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartElement(QStringLiteral("file"));
    w.writeAttribute(QStringLiteral("name"), answered);
    // The reply gives the folder in the path element and the file in the name attribute, and the
    // two together are compared with the requested target.
    w.writeTextElement(QStringLiteral("path"), SyncService::storageRoot());
    w.writeEndElement();
    m_service.service.route("POST", hfsPath(QStringLiteral("a.txt")), FakeReply::xml(body));
    HSync::HLocalMoveEvent event(source, target, false);
    QVERIFY(synctest::runEvent(event));
    QCOMPARE(event.succeeded(), ok);
    if (ok) {
        QCOMPARE(sync.database->getFileByLocalPath(target).state(), UpdatedFileState);
    } else {
        // Left moving for the next confirmation to settle.
        const HSyncFile row = sync.database->getFileByLocalPath(source);
        // The row stays under its old path and remembers the target in newPath, so the unfinished
        // move is not lost.
        QCOMPARE(row.state(), MovingFileState);
        QCOMPARE(row.newPath(), target);
    }
}

void TestLocalEvents::moveFallsBackToAnUpload_data()
{
    QTest::addColumn<bool>("sourceRow");
    // A move needs a source that is known to be up to date on the service. Either row breaks that,
    // so the file goes up under its new name instead.
    QTest::newRow("source row not up to date") << true;
    QTest::newRow("no source row") << false;
}

void TestLocalEvents::moveFallsBackToAnUpload()
{
    QFETCH(bool, sourceRow);
    SyncTestContext &sync = *m_sync;
    const QString source = sync.local(QStringLiteral("a.txt"));
    if (sourceRow) {
        sync.synced(QStringLiteral("a.txt"), content(10, 1));
        HSyncFile row = sync.database->getFileByLocalPath(source);
        // An uploading state means that the service may not hold a.txt in this version, so there
        // is nothing reliable to move there.
        row.setState(UploadingFileState);
        QVERIFY(sync.database->updateFile(row));
        QFile::remove(source);
        // The target has a row as well in this variant, and its bytes are replaced below. The
        // upload has to overwrite that known file, whereas a real move onto one is refused in the
        // next test.
        sync.synced(QStringLiteral("b.txt"), content(10, 2));
    }
    const QString target = sync.write(QStringLiteral("b.txt"), content(20, 3));
    HSync::HLocalMoveEvent event(source, target, false);
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    QCOMPARE(m_service.uploads->content(sync.remote(QStringLiteral("b.txt"))), content(20, 3));
    // The old name must not keep a row, or it would stand for a file that no longer exists.
    QVERIFY(!sync.database->getFileByLocalPath(source).isValid());
    QCOMPARE(sync.database->getFileByLocalPath(target).state(), UpdatedFileState);
    QCOMPARE(event.activities().first().kind, int(HSync::UploadActivity));
    QVERIFY(tree().isEmpty()); // no move was asked of the service
}

void TestLocalEvents::moveOntoAKnownFileIsRefused()
{
    SyncTestContext &sync = *m_sync;
    const QString source = sync.synced(QStringLiteral("a.txt"), content(10, 1));
    const QString target = sync.synced(QStringLiteral("b.txt"), content(10, 2));
    QFile::remove(source);
    HSync::HLocalMoveEvent event(source, target, false);
    QVERIFY(synctest::runEvent(event));
    QVERIFY(!event.succeeded());
    // A refusal must leave the source row as it was and not in the moving state, and it happens
    // before any request is sent.
    QCOMPARE(sync.database->getFileByLocalPath(source).state(), UpdatedFileState);
    QVERIFY(m_service.service.requests().isEmpty());
}

void TestLocalEvents::fileMoveIntoAnotherFolder_data()
{
    QTest::addColumn<bool>("writtenAfter");
    QTest::newRow("as it was") << false;
    // The write's own event was dropped while the move waited.
    QTest::newRow("written to after the move") << true;
}

void TestLocalEvents::fileMoveIntoAnotherFolder()
{
    QFETCH(bool, writtenAfter);
    SyncTestContext &sync = *m_sync;
    const QString source = sync.synced(QStringLiteral("f/a.txt"), content(10, 1));
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/f"));
    addRemoteFile(QStringLiteral("f/a.txt"), content(10, 1));
    const QString folder = sync.syncedFolder(QStringLiteral("g"));
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/g"));
    const QString target = sync.local(QStringLiteral("g/a.txt"));
    QVERIFY(QFile::rename(source, target));
    // These are the bytes on disk when the event runs: 30 written after the rename, or the 10 that
    // were moved.
    const QByteArray now = writtenAfter ? content(30, 4) : content(10, 1);
    if (writtenAfter)
        sync.write(QStringLiteral("g/a.txt"), now);
    HSync::HLocalMoveEvent event(source, target, false);
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    // Moved on the service, so it keeps its history; the later bytes go up
    // on top of it.
    QStringList history;
    // Keeps the second and third space-separated fields of a revision line, giving for example
    // "/g/a.txt 1".
    for (const QString &line : m_model->revisions(apitest::user(), kDevice, kFolder))
        history << line.section(QLatin1Char(' '), 1, 2);
    // A single first revision under the new path shows a move and not a delete with a new upload.
    // Uploaded bytes are recorded apart from this model, so the list is the same in both rows.
    QCOMPARE(history, QStringList { "/g/a.txt 1" });
    if (writtenAfter)
        QCOMPARE(m_service.uploads->content(sync.remote(QStringLiteral("g/a.txt"))), now);
    else
        QCOMPARE(m_service.uploads->allocateCount(), 0);
    HSyncFile row = sync.database->getFileByLocalPath(target);
    QCOMPARE(row.state(), UpdatedFileState);
    QCOMPARE(row.localSize(), qint64(now.size()));
    // The row must belong to g from now on. Still tied to f, it would be removed along with that
    // folder below.
    QCOMPARE(row.folderId(), sync.context->folder_cache->folder(folder).id());
    // The old folder's delete leaves the file that left it alone.
    QVERIFY(sync.context->folder_cache->deleteFolder(sync.local(QStringLiteral("f"))));
    QVERIFY(sync.database->getFileByLocalPath(target).isValid());
}

void TestLocalEvents::moveWhoseOldNameHoldsAFileAgain()
{
    // Moved into another folder here while the service's newer version of
    // the file came down under the old name.
    SyncTestContext &sync = *m_sync;
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/f"));
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/g"));
    sync.syncedFolder(QStringLiteral("g"));
    const QString source = sync.synced(QStringLiteral("f/a.txt"), content(10, 1));
    const QString target = sync.local(QStringLiteral("g/a.txt"));
    QVERIFY(QFile::rename(source, target));
    // Puts 12 other bytes at the old name after the rename, so both names now hold a file.
    sync.write(QStringLiteral("f/a.txt"), content(12, 2));
    HSyncFile row = sync.database->getFileByLocalPath(source);
    // Brings the row in line with the new file in checksum, sizes and time, as a completed
    // download would have left it. The old name then is a synced file and not one that moved away.
    row.setChecksum(SyncTestContext::md5(content(12, 2)));
    row.setLocalSize(12);
    row.setRemoteSize(12);
    row.setModified(QFileInfo(source).lastModified().toSecsSinceEpoch());
    QVERIFY(sync.database->updateFile(row));
    addRemoteFile(QStringLiteral("f/a.txt"), content(12, 2));
    HSync::HLocalMoveEvent event(source, target, false);
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    // Not moved: the service's file at the old name is the newer version.
    QCOMPARE(tree(),
        QStringList({ QStringLiteral("D /f"), QStringLiteral("D /g"),
            QStringLiteral("F /f/a.txt ") + SyncTestContext::md5(content(12, 2)) }));
    // The moved bytes go up as a file of their own, 10 bytes under g, while the 12-byte version
    // stays under f.
    QCOMPARE(m_service.uploads->content(sync.remote(QStringLiteral("g/a.txt"))), content(10, 1));
    QCOMPARE(sync.database->getFileByLocalPath(source).checksum(), SyncTestContext::md5(content(12, 2)));
    QCOMPARE(sync.database->getFileByLocalPath(target).state(), UpdatedFileState);
}

void TestLocalEvents::moveThatCarriedANewerVersion()
{
    // Another device stored a newer version under the old name just before
    // the move reached the service: the move carries that one, which then
    // comes down over the unchanged moved bytes.
    SyncTestContext &sync = *m_sync;
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/f"));
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/g"));
    sync.syncedFolder(QStringLiteral("g"));
    const QString source = sync.synced(QStringLiteral("f/a.txt"), content(10, 1));
    // The service holds 12 bytes where the local row and the disk still have 10, so what it moves
    // is not what the user moved.
    addRemoteFile(QStringLiteral("f/a.txt"), content(12, 2));
    const QString target = sync.local(QStringLiteral("g/a.txt"));
    QVERIFY(QFile::rename(source, target));
    // Records which events are requested and hands out scripted ones in their place, so the
    // follow-up download is seen without being carried out.
    auto factory = std::make_shared<synctest::RecordingFactory>();
    factory->maker = [](const QString &call) { return new synctest::ScriptedEvent(call); };
    HSync::SyncEventFactory::install(factory);
    HSync::HLocalMoveEvent event(source, target, false);
    // The result is checked after the factory has been uninstalled. A failing QVERIFY returns from
    // the function at once, and cleanup does not remove the factory.
    const bool ran = synctest::runEvent(event);
    HSync::SyncEventFactory::install(nullptr);
    QVERIFY(ran);
    QVERIFY(event.succeeded());
    // One download is requested, and for the new remote path, since that is where the service's
    // newer version now lies.
    QCOMPARE(
        factory->calls, QStringList { QStringLiteral("download ") + sync.remote(QStringLiteral("g/a.txt")) });
    QCOMPARE(sync.database->getFileByLocalPath(target).remotePath(), sync.remote(QStringLiteral("g/a.txt")));
}

void TestLocalEvents::folderMoveMovesTheTreeAndItsShares()
{
    SyncTestContext &sync = *m_sync;
    auto shares = std::make_shared<synctest::RecordedShares>();
    // The share lies one level below the folder that moves, so its registration has to follow
    // although it is not itself the moved path.
    shares->shares << sync.local(QStringLiteral("s/shared"));
    HSync::ShareRegistrations::install(shares);
    sync.synced(QStringLiteral("s/shared/x.txt"), content(5, 1));
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/s"));
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/s/shared"));
    addRemoteFile(QStringLiteral("s/shared/x.txt"), content(5, 1));
    QVERIFY(QDir().rename(sync.local(QStringLiteral("s")), sync.local(QStringLiteral("t"))));

    HSync::HLocalMoveEvent event(sync.local(QStringLiteral("s")), sync.local(QStringLiteral("t")), true);
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    QVERIFY(tree().contains(QStringLiteral("D /t/shared")));
    const QString moved = sync.local(QStringLiteral("t/shared/x.txt"));
    // The row of a file two levels down has to change both its local and its remote path.
    QCOMPARE(
        sync.database->getFileByLocalPath(moved).remotePath(), sync.remote(QStringLiteral("t/shared/x.txt")));
    QVERIFY(sync.context->folder_cache->contains(sync.local(QStringLiteral("t/shared"))));
    // The registration goes from s/shared to t/shared: the moved prefix is replaced and the rest
    // of the path is kept.
    QCOMPARE(shares->moves,
        QStringList { sync.local(QStringLiteral("s/shared")) + QStringLiteral(" > ")
            + sync.local(QStringLiteral("t/shared")) });
    QCOMPARE(event.activities().first().kind, int(HSync::FolderMovedActivity));

    // A folder the cache does not hold is not moved.
    HSync::HLocalMoveEvent unknown(sync.local(QStringLiteral("u")), sync.local(QStringLiteral("v")), true);
    QVERIFY(synctest::runEvent(unknown));
    QVERIFY(!unknown.succeeded());
}

void TestLocalEvents::folderMoveUploadsWhatChangedSince()
{
    SyncTestContext &sync = *m_sync;
    sync.synced(QStringLiteral("s/x.txt"), content(5, 1));
    sync.synced(QStringLiteral("s/sub/y.txt"), content(5, 2));
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/s"));
    m_model->addFolder(apitest::user(), kDevice, kFolder, QStringLiteral("/s/sub"));
    addRemoteFile(QStringLiteral("s/x.txt"), content(5, 1));
    addRemoteFile(QStringLiteral("s/sub/y.txt"), content(5, 2));
    QVERIFY(QDir().rename(sync.local(QStringLiteral("s")), sync.local(QStringLiteral("t"))));
    // Its own event was dropped while the move waited.
    sync.write(QStringLiteral("t/sub/y.txt"), content(12, 3));

    HSync::HLocalMoveEvent event(sync.local(QStringLiteral("s")), sync.local(QStringLiteral("t")), true);
    QVERIFY(synctest::runEvent(event));
    QVERIFY(event.succeeded());
    // The unchanged file arrives with the move and needs no upload.
    QVERIFY(tree().contains(QStringLiteral("F /t/x.txt ") + SyncTestContext::md5(content(5, 1))));
    // The 12 bytes on disk no longer match the 5 in the row, so y.txt alone is uploaded, to its
    // path below t.
    QCOMPARE(m_service.uploads->paths(), QStringList { sync.remote(QStringLiteral("t/sub/y.txt")) });
    QCOMPARE(m_service.uploads->content(sync.remote(QStringLiteral("t/sub/y.txt"))), content(12, 3));
    QCOMPARE(
        sync.database->getFileByLocalPath(sync.local(QStringLiteral("t/sub/y.txt"))).localSize(), qint64(12));
}

void TestLocalEvents::theFactoryMakesThem()
{
    HSync::HSyncEventFactory factory;
    const QString path = m_sync->local(QStringLiteral("a"));
    // The factory returns plain pointers that the caller owns. None of the events is started, so
    // this checks their type and identity without touching disk or service.
    const std::unique_ptr<HSync::SyncEvent> remove(factory.localDelete(path));
    const std::unique_ptr<HSync::SyncEvent> move(factory.localMove(path, path + QLatin1Char('b'), true));
    const std::unique_ptr<HSync::SyncEvent> added(factory.localFolderAdded(path));
    const std::unique_ptr<HSync::SyncEvent> restore(
        factory.restore(synctest::timeUuid(3), m_sync->remote(QStringLiteral("a"))));
    QCOMPARE(remove->type(), int(HSync::SyncEvent::LocalDelete));
    QCOMPARE(move->type(), int(HSync::SyncEvent::Move));
    QVERIFY(move->isLocalOrigin());
    QCOMPARE(added->type(), int(HSync::SyncEvent::LocalFolderAdded));
    QCOMPARE(restore->type(), int(HSync::SyncEvent::Restore));
    // The uuid given to the factory has to reach the event unchanged.
    QCOMPARE(restore->uuid(), synctest::timeUuid(3));
}

QTEST_GUILESS_MAIN(TestLocalEvents)
#include "tst_localevents.moc"
