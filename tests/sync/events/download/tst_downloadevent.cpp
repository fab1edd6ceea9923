/*
 * Drives HDownloadEvent against a local fake service and checks what ends up on disk, in the sync
 * database, among the held blocks and in the uploads. A test builds a SyncTestContext, ties a
 * manager and a responder to it through Run, prepares the local side with recordSynced or plain
 * writes, and gives the event entries made by remoteFile. The answer to a request comes from a
 * route set by serve or from a script held in the responder, which can also change local files at
 * the moment a request arrives. Most tests then call runToEnd, which spins the event loop until
 * the event completes. One service instance is shared by the whole class and is reset before each
 * test row.
 */
#include "../../support/downloadresponder.h"
#include "../../support/syncservice.h"
#include "diskspace.h"
#include "download/hdownloadevent.h"
#include "filesystem.h"
#include "push/hnotification.h"

#include <QSignalSpy>
#include <QtTest>

using HSync::HDownloadEvent;
using synctest::content;
using synctest::DownloadResponder;
using synctest::SyncTestContext;

namespace {

// The time, in whole seconds, that the service's version carries. recordSynced dates local files
// 100 seconds earlier, 1499999900, so a file that later shows 1500000000 must have taken its time
// from the service.
constexpr quint32 Modified = 1500000000;

// Builds the service's entry for a file. Size and checksum come from the given bytes, so a test
// must serve or script those same bytes. Revision 1 matches the route made by serve; a test that
// needs another revision changes the field and scripts its answer instead.
SyncManagerMessage::SyncFile remoteFile(
    const SyncTestContext &sync, const QString &name, const QByteArray &data)
{
    SyncManagerMessage::SyncFile file;
    file.size = data.size();
    file.checksum = SyncTestContext::md5(data);
    file.modified = Modified;
    file.created = Modified;
    file.revision = 1;
    file.localPath = sync.local(name);
    file.remotePath = sync.remote(name);
    file.uuid = synctest::timeUuid(1700000000000).toString();
    return file;
}

// A file that cannot be opened reads as "<missing>", so an absent file never compares equal to an
// empty one. The tests of empty files depend on this.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A row for a file that was in sync with these bytes.
void recordSynced(SyncTestContext &sync, const QString &name, const QByteArray &data)
{
    // The time is set after the write, which would otherwise leave the current time, and before
    // QFileInfo reads the file for the row. Disk and row then agree on size, checksum and time,
    // which is what makes the file count as unchanged.
    const QString path = sync.write(name, data);
    QVERIFY(setPathModifiedTime(path, Modified - 100));
    HSyncFile row { QFileInfo(path) };
    row.setRemotePath(sync.remote(name));
    row.setChecksum(SyncTestContext::md5(data));
    row.setRemoteSize(data.size());
    row.setLocalSize(data.size());
    row.setModified(Modified - 100);
    row.setFolderId(sync.context->folder_cache->parentOf(path));
    // The state is part of being in sync: a test that wants the same bytes to count as not yet
    // sent changes only this to UploadingFileState.
    row.setState(UpdatedFileState);
    QVERIFY(sync.database->insertFile(row));
}

} // namespace

// Qt Test calls initTestCase and cleanupTestCase once, and init and cleanup around every data row.
// A slot ending in _data supplies the rows for the slot of the same name without that ending.
class TestDownloadEvent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void landsServedFilesAndRecordsThem();
    void results_data();
    void results();
    void freeSpace_data();
    void freeSpace();
    void localChangeDuringDownloadIsKept();
    void olderReportNeverReplacesANewerVersion_data();
    void olderReportNeverReplacesANewerVersion();
    void reportOfAFileMovedAwayHereFetchesNothing_data();
    void reportOfAFileMovedAwayHereFetchesNothing();
    void renamedFileTakesTheNewVersion_data();
    void renamedFileTakesTheNewVersion();
    void neverReplacesWhatTheServiceHasNotSeen_data();
    void neverReplacesWhatTheServiceHasNotSeen();
    void emptyRemoteFileNeverEmptiesUnknownContent_data();
    void emptyRemoteFileNeverEmptiesUnknownContent();
    void filesSettledInTheLoopCompleteOnce();
    void removedFileStillLetsTheEventComplete();
    void refusesPathsOutsideTheSyncFolder();
    void abortWithALateReplyLandsNothing();
    void cancelledFileLandsNothing();

private:
    // Ties a manager and its responder to the context for one test. Declare it after the context,
    // whose manager pointer it sets, and before an event on the stack, so that the event is
    // destroyed while the manager still exists.
    struct Run
    {
        explicit Run(SyncTestContext &sync)
            : manager(QString(), QString(), QStringLiteral("www.harvo.test"))
            , responder(&manager)
        {
            sync.context->manager = &manager;
        }
        // Declared before the responder because members are built in this order and the responder
        // is given the manager's address. Destruction runs the other way, so the responder goes
        // first.
        HSync::HSyncManager manager;
        DownloadResponder responder;
    };
    // Starts the event and waits for its one completion.
    static bool runToEnd(HDownloadEvent &event);
    void serve(const SyncTestContext &sync, const QString &name, const QByteArray &data);

    // Started once for the class, as its state is cleared between rows rather than by a restart.
    synctest::SyncService m_service;
};

void TestDownloadEvent::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestDownloadEvent::cleanupTestCase()
{
    m_service.stop();
}

void TestDownloadEvent::init()
{
    // Tests compare the complete list of uploaded paths, so nothing sent in an earlier row may
    // still be there.
    m_service.reset();
}

void TestDownloadEvent::cleanup()
{
    // Takes back the fake free space that freeSpace installs. Qt Test runs this after a failed row
    // too, so a failure there cannot leave later downloads short of space.
    platform::setFreeBytesFunction({});
}

// Returns false if the event refuses to start, if it does not complete in time, or if it completes
// more than once. It says nothing about success: callers check succeeded() themselves.
bool TestDownloadEvent::runToEnd(HDownloadEvent &event)
{
    // The spy is connected before start(), so a completion emitted from inside start() is recorded
    // as well.
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    if (!event.start())
        return false;
    // wait() reports only a signal that arrives while it waits. The second condition accepts a
    // completion that was recorded before the wait began.
    if (!completed.wait(20000) && completed.isEmpty())
        return false;
    // Nothing further arrives: one completion in the event's life.
    QTest::qWait(50);
    return completed.count() == 1;
}

// Makes the service answer the download of one file with these bytes. The route names revision 1,
// the one remoteFile puts into its entries.
void TestDownloadEvent::serve(const SyncTestContext &sync, const QString &name, const QByteArray &data)
{
    m_service.service.route("GET", QStringLiteral("/hfs%1?mode=bin&revision=1").arg(sync.remote(name)),
        FakeReply::ok(data, "application/octet-stream"));
}

void TestDownloadEvent::landsServedFilesAndRecordsThem()
{
    SyncTestContext sync;
    QVERIFY(sync.isValid());
    Run run(sync);
    // One file is new here and one replaces a synced file of 10 bytes. Their sizes, 200000 and
    // 3000, add up to the 203000 in the description checked at the end.
    const QByteArray fresh = content(200000);
    const QByteArray newer = content(3000, 2);
    recordSynced(sync, QStringLiteral("a/old.txt"), content(10, 1));
    serve(sync, QStringLiteral("b/new.bin"), fresh);
    serve(sync, QStringLiteral("a/old.txt"), newer);

    HDownloadEvent event;
    QVERIFY(event.insertFile(remoteFile(sync, QStringLiteral("b/new.bin"), fresh)));
    QVERIFY(event.insertFile(remoteFile(sync, QStringLiteral("a/old.txt"), newer)));
    // A path can be in the event once: the second insert is refused and the count stays at 2.
    QVERIFY(!event.insertFile(remoteFile(sync, QStringLiteral("a/old.txt"), newer)));
    QCOMPARE(event.fileCount(), 2);
    // Paths are matched without regard to case. coversPathHook also answers for a folder above an
    // inserted file, so "b" is covered through "b/new.bin", while "c" holds nothing of this event.
    QVERIFY(event.coversPath(sync.local(QStringLiteral("A/OLD.TXT"))));
    QVERIFY(event.coversPathHook(sync.local(QStringLiteral("b"))));
    QVERIFY(!event.coversPathHook(sync.local(QStringLiteral("c"))));
    QVERIFY(runToEnd(event));

    QVERIFY(event.succeeded());
    // Both requests name a temporary file beside the target, so the old version stays readable
    // under its own name during the transfer. The checks below make sure no temporary file is left
    // after landing.
    QCOMPARE(run.responder.requests.size(), 2);
    for (const auto &request : run.responder.requests)
        QVERIFY(request.localPath.endsWith(QLatin1String(".harvoboxdownload")));
    QCOMPARE(read(sync.local(QStringLiteral("b/new.bin"))), fresh);
    QCOMPARE(read(sync.local(QStringLiteral("a/old.txt"))), newer);
    for (const QString &name : { QStringLiteral("b/new.bin"), QStringLiteral("a/old.txt") }) {
        QVERIFY(!QFile::exists(sync.local(name) + QStringLiteral(".harvoboxdownload")));
        const HSyncFile row = sync.database->getFileByLocalPath(sync.local(name));
        QCOMPARE(row.state(), UpdatedFileState);
        QCOMPARE(row.checksum(), SyncTestContext::md5(name.startsWith('a') ? newer : fresh));
        QCOMPARE(row.modified(), qint64(Modified));
    }
    QCOMPARE(event.activities().size(), 2);
    QCOMPARE(event.describe(), QStringLiteral("Download - 2 / 2 files downloaded [203000 / 203000]"));
    QVERIFY(sync.folderUpToDate(sync.local(QStringLiteral("b"))));
}

// Each row scripts one outcome of a request and says what must follow: whether the new bytes take
// the path and which block, if any, is made for the file.
void TestDownloadEvent::results_data()
{
    QTest::addColumn<bool>("oldVersion");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("landing"); // 0 temporary file written, 1 none, 2 a folder in its place
    QTest::addColumn<bool>("lands");
    QTest::addColumn<int>("blockType"); // 0: none
    QTest::addColumn<bool>("blockOnLocalPath");

    QTest::newRow("ok, old version replaced") << true << 0 << 0 << true << 0 << false;
    QTest::newRow("ok, no old version") << false << 0 << 0 << true << 0 << false;
    // The download itself reports no error. A folder at the temporary path makes the later rename
    // fail, so this row covers a failure after the transfer: the old bytes stay and the file
    // becomes a block.
    QTest::newRow("ok, rename fails") << true << 0 << 2 << false << int(HSync::BlockedDownload) << false;
    QTest::newRow("not found") << false << int(Error::DoesNotExist) << 1 << false
                               << int(HSync::BlockedDownload404) << false;
    QTest::newRow("disk full") << false << int(Error::NoSpaceOnDevice) << 1 << false
                               << int(HSync::BlockNoSpaceOnDevice) << false;
    QTest::newRow("root gone") << false << int(Error::RootDisappearedDownloadError) << 1 << false
                               << int(HSync::BlockMissingDRoot) << true;
    QTest::newRow("other error") << true << int(Error::UnkownError) << 1 << false
                                 << int(HSync::BlockedDownload) << false;
    // The only failure here that makes no block. The bytes were written to the temporary file, yet
    // nothing lands, the temporary file goes, and the event ends without success because lands is
    // false and blockType is 0.
    QTest::newRow("local version changed")
        << true << int(Error::LocalVersionChangedWhileDownloading) << 0 << false << 0 << false;
}

void TestDownloadEvent::results()
{
    QFETCH(bool, oldVersion);
    QFETCH(int, error);
    QFETCH(int, landing);
    QFETCH(bool, lands);
    QFETCH(int, blockType);
    QFETCH(bool, blockOnLocalPath);

    SyncTestContext sync;
    Run run(sync);
    const QString name = QStringLiteral("f/x.bin");
    const QByteArray old = content(50, 3);
    const QByteArray data = content(5000);
    if (oldVersion)
        recordSynced(sync, name, old);
    const QString local = sync.local(name);
    const QString temporary = local + QStringLiteral(".harvoboxdownload");
    DownloadResponder::Scripted answer;
    answer.error = Error(Error::ErrorType(error), QStringLiteral("scripted"));
    answer.writeBytes = landing == 0;
    answer.bytes = data;
    // The script is keyed by the final local path, although the request itself carries the
    // temporary one.
    run.responder.scripted.insert(local, answer);
    // The folder appears only when the request arrives, so the event has already decided to
    // download by then.
    if (landing == 2)
        run.responder.onRequest = [&](const SyncManagerMessage::SyncFile &) { QDir().mkpath(temporary); };

    HDownloadEvent event;
    SyncManagerMessage::SyncFile file = remoteFile(sync, name, data);
    if (landing == 2)
        file.size = -1; // no size to hold the folder against: the rename itself must fail
    QVERIFY(event.insertFile(file));
    QVERIFY(runToEnd(event));

    // A file that became a block leaves the event: the block index retries it.
    QCOMPARE(event.succeeded(), lands || blockType != 0);
    // Three outcomes: the new bytes if the file lands, the untouched old bytes if it fails over an
    // existing version, and no file at all if it fails without one.
    QCOMPARE(read(local), lands ? data : oldVersion ? old : QByteArray("<missing>"));
    // Left out for the rename row, where the temporary path is the folder this test made itself.
    if (landing != 2)
        QVERIFY(!QFile::exists(temporary));
    const auto blocks = sync.heldBlocks();
    if (blockType == 0) {
        QVERIFY(blocks.isEmpty());
    } else if (blockOnLocalPath) {
        // Made on the local path, and kept by the index only while the drive is missing.
        QVERIFY(!blocks.contains(sync.remote(name)));
        QCOMPARE(sync.database->getFileByLocalPath(local).state(), BlockedFileState);
    } else {
        const QString path = sync.remote(name);
        QVERIFY2(blocks.contains(path), qPrintable(blocks.keys().join(',')));
        QCOMPARE(blocks.value(path).type, blockType);
        // The pointer is checked first because the next line reads through it.
        QVERIFY(blocks.value(path).extra);
        QCOMPARE(blocks.value(path).extra->localPath, local);
        QCOMPARE(sync.database->getFileByLocalPath(local).state(), BlockedFileState);
        // A blocked file leaves the event's totals.
        QCOMPARE(event.fileCount(), 0);
    }
    if (lands)
        QCOMPARE(sync.database->getFileByLocalPath(local).checksum(), SyncTestContext::md5(data));
}

// Free space must exceed size plus margin; being equal is not enough. An unknown amount counts as
// too little, so the file is blocked rather than tried.
void TestDownloadEvent::freeSpace_data()
{
    QTest::addColumn<qint64>("extra"); // free bytes beyond size + 10 MiB; -1: unknown
    QTest::addColumn<bool>("lands");
    QTest::newRow("one byte more than the margin") << qint64(1) << true;
    QTest::newRow("exactly the margin") << qint64(0) << false;
    QTest::newRow("unknown") << qint64(-1) << false;
}

void TestDownloadEvent::freeSpace()
{
    QFETCH(qint64, extra);
    QFETCH(bool, lands);
    SyncTestContext sync;
    Run run(sync);
    const QByteArray data = content(4000);
    serve(sync, QStringLiteral("big.bin"), data);
    // With 4000 bytes of data and a margin of 10485760, the limit is 10489760. That amount is
    // refused, and 10489761 lets the file through.
    const qint64 free = extra < 0 ? -1 : data.size() + HDownloadEvent::SpaceMargin + extra;
    // The value is captured by copy because the function stays installed until cleanup(), when
    // this test's locals are gone.
    platform::setFreeBytesFunction([free](const QString &) { return free; });

    HDownloadEvent event;
    QVERIFY(event.insertFile(remoteFile(sync, QStringLiteral("big.bin"), data)));
    QVERIFY(runToEnd(event));
    QCOMPARE(event.fileCount(), lands ? 1 : 0);
    // Space is checked before anything is fetched: a file that does not fit causes no request and
    // has already left the event's count.
    QCOMPARE(run.responder.requests.size(), lands ? 1 : 0);
    QCOMPARE(QFile::exists(sync.local(QStringLiteral("big.bin"))), lands);
    QVERIFY(!QFile::exists(sync.local(QStringLiteral("big.bin.harvoboxdownload"))));
    if (!lands)
        QCOMPARE(sync.heldBlocks().value(sync.remote(QStringLiteral("big.bin"))).type,
            int(HSync::BlockNoSpaceOnDevice));
}

void TestDownloadEvent::localChangeDuringDownloadIsKept()
{
    SyncTestContext sync;
    Run run(sync);
    const QString name = QStringLiteral("doc.txt");
    recordSynced(sync, name, content(40, 1));
    const QByteArray remote = content(900);
    const QByteArray edit = content(77, 9);
    serve(sync, name, remote);
    // The user saves the file while its new version is on the way.
    run.responder.onRequest = [&](const SyncManagerMessage::SyncFile &) {
        // Write first, then set the time, as writing would overwrite it. The edit then differs
        // from the recorded row in size, 77 against 40 bytes, and in time.
        SyncTestContext::writeAt(sync.local(name), edit);
        setPathModifiedTime(sync.local(name), Modified + 500);
    };

    HDownloadEvent event;
    QVERIFY(event.insertFile(remoteFile(sync, name, remote)));
    QVERIFY(runToEnd(event));
    // The user's edit keeps the name and the service's version goes beside it under the conflict
    // name, so neither set of bytes is lost.
    QCOMPARE(read(sync.local(name)), edit);
    QCOMPARE(read(conflictedPath(sync.local(name))), remote);
    // Both go up before the event ends: the watcher's own event of the edit
    // was dropped while the event held the path.
    QCOMPARE(m_service.uploads->content(sync.remote(name)), edit);
    QCOMPARE(m_service.uploads->content(conflictedPath(sync.remote(name))), remote);
    QCOMPARE(sync.database->getFileByLocalPath(sync.local(name)).checksum(), SyncTestContext::md5(edit));
    QVERIFY(!QFile::exists(sync.local(name) + QStringLiteral(".harvoboxdownload")));
}

void TestDownloadEvent::olderReportNeverReplacesANewerVersion_data()
{
    QTest::addColumn<int>("recorded"); // the row's revision; 0 not known yet
    QTest::addColumn<int>("reported");
    QTest::addColumn<bool>("byReport"); // false: a listing's entry
    QTest::addColumn<bool>("replaced");
    QTest::newRow("a report older than the row") << 5 << 3 << true << false;
    QTest::newRow("a newer report") << 5 << 6 << true << true;
    QTest::newRow("a report while the row's revision is not known") << 0 << 3 << true << true;
    // A listing says what the service holds now, whatever the row recorded.
    QTest::newRow("a listing's older revision") << 5 << 3 << false << true;
}

// The same version reaches the event in two ways: as a notification, which may arrive late and is
// held against the row's revision, or as a listing's entry, which is taken as it is. With row 5
// and revision 3, the notification fetches nothing and the listing replaces the file.
void TestDownloadEvent::olderReportNeverReplacesANewerVersion()
{
    QFETCH(int, recorded);
    QFETCH(int, reported);
    QFETCH(bool, byReport);
    QFETCH(bool, replaced);
    SyncTestContext sync;
    Run run(sync);
    const QString name = QStringLiteral("r/doc.txt");
    const QByteArray here = content(64, 4);
    const QByteArray other = content(700, 5);
    recordSynced(sync, name, here);
    const QString local = sync.local(name);
    HSyncFile row = sync.database->getFileByLocalPath(local);
    // recordSynced leaves the revision unset, so the row is changed and stored again before the
    // event looks at it.
    row.setRevision(recorded);
    QVERIFY(sync.database->updateFile(row));
    // Scripted rather than served because the route made by serve is for revision 1, and these
    // rows report 3 or 6.
    DownloadResponder::Scripted answer;
    answer.writeBytes = true;
    answer.bytes = other;
    run.responder.scripted.insert(local, answer);

    SyncManagerMessage::SyncFile file = remoteFile(sync, name, other);
    file.revision = reported;
    // Filled from the same entry, so both ways in describe one version. The notification carries
    // just the remote path, and the event has to find the local one from it.
    HNote::HNotification note(HNote::HNotification::Upload, file.remotePath);
    note.setMd5(file.checksum);
    note.setSize(file.size);
    note.setModified(file.modified);
    note.setCreated(file.created);
    note.setRevision(reported);
    HDownloadEvent event;
    if (byReport)
        event.addFromNotification(note);
    else
        QVERIFY(event.insertFile(file));
    // An outdated report is still accepted into the event. It is dropped while the event runs, so
    // the count is 1 here in every row.
    QCOMPARE(event.fileCount(), 1);
    QVERIFY(runToEnd(event));

    QVERIFY(event.succeeded());
    QCOMPARE(run.responder.requests.size(), replaced ? 1 : 0);
    QCOMPARE(read(local), replaced ? other : here);
    row = sync.database->getFileByLocalPath(local);
    QCOMPARE(row.checksum(), SyncTestContext::md5(replaced ? other : here));
    // A replaced file takes the reported revision even when it is lower: the listing row moves
    // from 5 down to 3. A file left alone keeps what was recorded.
    QCOMPARE(row.revision(), replaced ? reported : recorded);
}

void TestDownloadEvent::reportOfAFileMovedAwayHereFetchesNothing_data()
{
    QTest::addColumn<bool>("byReport"); // false: a listing's entry
    QTest::addColumn<bool>("fetched");
    // Late, the version it had: the move here goes up on its own.
    QTest::newRow("a report") << true << false;
    // A listing says the service holds it now, whatever the row recorded.
    QTest::newRow("a listing's entry") << false << true;
}

void TestDownloadEvent::reportOfAFileMovedAwayHereFetchesNothing()
{
    QFETCH(bool, byReport);
    QFETCH(bool, fetched);
    SyncTestContext sync;
    Run run(sync);
    const QString name = QStringLiteral("b/doc.txt");
    const QByteArray bytes = content(80, 6);
    recordSynced(sync, name, bytes);
    const QString local = sync.local(name);
    const QString moved = sync.local(QStringLiteral("c/doc.txt"));
    // QFile::rename does not create the target's folder. The move happens on disk only, so the
    // database still has its row at the old path, where no file is left.
    QVERIFY(QDir().mkpath(QFileInfo(moved).absolutePath()));
    QVERIFY(QFile::rename(local, moved));
    DownloadResponder::Scripted answer;
    answer.writeBytes = true;
    answer.bytes = bytes;
    // An answer is ready even in the row that expects no request, so a wrong fetch would really
    // bring the file back at the old path and be noticed.
    run.responder.scripted.insert(local, answer);

    const SyncManagerMessage::SyncFile file = remoteFile(sync, name, bytes);
    HNote::HNotification note(HNote::HNotification::Upload, file.remotePath);
    note.setMd5(file.checksum);
    note.setSize(file.size);
    note.setModified(file.modified);
    note.setCreated(file.created);
    note.setRevision(file.revision);
    HDownloadEvent event;
    if (byReport)
        event.addFromNotification(note);
    else
        QVERIFY(event.insertFile(file));
    QVERIFY(runToEnd(event));

    QVERIFY(event.succeeded());
    QCOMPARE(run.responder.requests.size(), fetched ? 1 : 0);
    QCOMPARE(QFile::exists(local), fetched);
    // The moved file keeps its bytes in both rows, also when the listing brings a second copy back
    // to the old path.
    QCOMPARE(read(moved), bytes);
}

void TestDownloadEvent::renamedFileTakesTheNewVersion_data()
{
    QTest::addColumn<bool>("whileDownloading");
    QTest::newRow("renamed before the download") << false;
    QTest::newRow("renamed while it downloads") << true;
}

// The user renamed a synced file, and the rename is still on its way up,
// when another device's new version of it arrives: the new version lands
// under the new name, over the old bytes, and nothing comes back at the old
// name (the rename then carries the new version to the service).
void TestDownloadEvent::renamedFileTakesTheNewVersion()
{
    QFETCH(bool, whileDownloading);
    SyncTestContext sync;
    Run run(sync);
    const QString name = QStringLiteral("a/doc.txt");
    const QString renamed = sync.local(QStringLiteral("a/doc renamed.txt"));
    recordSynced(sync, name, content(40, 1));
    // Another file of the folder, not the renamed one.
    sync.write(QStringLiteral("a/other.txt"), content(41, 2));
    const QByteArray remote = content(900);
    serve(sync, name, remote);
    // Renames on disk only: the row still holds the old name, so the event must find the file's
    // new place by itself. Shared by both rows, which differ just in when it runs.
    const auto rename = [&] { QVERIFY(QFile::rename(sync.local(name), renamed)); };
    if (whileDownloading)
        run.responder.onRequest = [&](const SyncManagerMessage::SyncFile &) { rename(); };
    else
        rename();

    HDownloadEvent event;
    QVERIFY(event.insertFile(remoteFile(sync, name, remote)));
    QVERIFY(runToEnd(event));
    // The new version must replace the bytes under the new name. A file at the old name or a
    // conflict copy would mean that the rename was taken for a deletion or an edit.
    QCOMPARE(read(renamed), remote);
    QVERIFY(!QFile::exists(sync.local(name)));
    QVERIFY(!QFile::exists(conflictedPath(sync.local(name))));
    QCOMPARE(read(sync.local(QStringLiteral("a/other.txt"))), content(41, 2));
    QCOMPARE(QFileInfo(renamed).lastModified().toSecsSinceEpoch(), qint64(Modified));
    // The event sends nothing itself. Taking over the new bytes is no local change that it has to
    // upload.
    QVERIFY(m_service.uploads->paths().isEmpty());
}

namespace {

// How the local side stands when the service's new version of "doc.txt"
// arrives; each but the first is something the service has not seen.
enum LocalSide {
    Synced, // as last synced
    Edited, // saved since, another size
    Touched, // its time changed since it was synced, not its content
    EditedSameSecond, // saved since, same size, in the very second the row holds
    QueuedForUpload, // as last synced on disk, but its row waits for an upload
    EditedToServiceVersion, // saved since, with the very bytes the service now has
    Unknown, // a file the database has no row for
    // The folder cases stay last: the test treats every value from this one on as a folder.
    FolderOfSyncedFiles, // a synced folder "doc.txt" whose files are all on the service
    FolderWithNewFile, // the same folder with a file the service never saw
    FolderWithEditedFile, // the same folder with a file changed since it was synced
};

} // namespace

void TestDownloadEvent::neverReplacesWhatTheServiceHasNotSeen_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("timeOnly"); // the service changed only the file's time
    QTest::addColumn<bool>("replaced"); // the service's version took the path
    QTest::addColumn<bool>("copyBeside"); // the service's version under the conflict name
    QTest::addColumn<QStringList>("uploaded"); // relative paths that went up, "+" for the conflict name

    QTest::newRow("edit: synced file") << int(Synced) << false << true << false << QStringList();
    QTest::newRow("edit: touched, content as synced")
        << int(Touched) << false << true << false << QStringList();
    QTest::newRow("edit: edited") << int(Edited) << false << false << true << QStringList { "doc.txt", "+" };
    QTest::newRow("edit: edited in the row's second, same size")
        << int(EditedSameSecond) << false << false << true << QStringList { "doc.txt", "+" };
    QTest::newRow("edit: queued for upload")
        << int(QueuedForUpload) << false << false << true << QStringList { "doc.txt", "+" };
    // The local bytes already equal the service's, so the row counts as replaced although nothing
    // is downloaded, copied or sent.
    QTest::newRow("edit: edited to the service's version")
        << int(EditedToServiceVersion) << false << true << false << QStringList();
    QTest::newRow("edit: unknown local file")
        << int(Unknown) << false << false << true << QStringList { "doc.txt", "+" };
    // The service's content is still the synced base, so there is nothing to keep beside the edit.
    // The edit stays and goes up alone.
    QTest::newRow("time only: edited") << int(Edited) << true << false << false << QStringList { "doc.txt" };
    QTest::newRow("type change: folder of synced files")
        << int(FolderOfSyncedFiles) << false << true << false << QStringList();
    // The folder gives way to the file. Only what the service never saw moves to the conflict
    // name, keeping its relative path, as the edited "sub/x.txt" does in the next row.
    QTest::newRow("type change: folder with a new file")
        << int(FolderWithNewFile) << false << true << false << QStringList { "+/new.txt" };
    QTest::newRow("type change: folder with an edited file")
        << int(FolderWithEditedFile) << false << true << false << QStringList { "+/sub/x.txt" };
}

void TestDownloadEvent::neverReplacesWhatTheServiceHasNotSeen()
{
    QFETCH(int, side);
    QFETCH(bool, timeOnly);
    QFETCH(bool, replaced);
    QFETCH(bool, copyBeside);
    QFETCH(QStringList, uploaded);

    SyncTestContext sync;
    Run run(sync);
    const QString name = QStringLiteral("doc.txt");
    const QString path = sync.local(name);
    const QByteArray base = content(64, 1);
    // For EditedSameSecond the edit has the same 64 bytes of length as the base, so size and time
    // both match the row and only the content shows the edit. The other edits have 90 bytes.
    const QByteArray local = side == EditedSameSecond ? content(64, 7) : content(90, 7);
    const QByteArray remote = timeOnly ? base : content(300, 2);
    QByteArray onDisk = base;
    switch (side) {
    case Synced:
        recordSynced(sync, name, base);
        break;
    case Edited:
        recordSynced(sync, name, base);
        sync.write(name, local);
        onDisk = local;
        break;
    case Touched:
        recordSynced(sync, name, base);
        // The row still holds 1499999900 while the disk now says 1499999950. The checksum has to
        // show that the content is unchanged, so the file may be replaced.
        QVERIFY(setPathModifiedTime(path, Modified - 50));
        break;
    case EditedSameSecond: {
        // Written now; the row took this very second and size from an older save.
        recordSynced(sync, name, base);
        sync.write(name, local);
        HSyncFile row = sync.database->getFileByLocalPath(path);
        // The time is read back after the write, so the row matches the file on disk exactly while
        // its checksum is still that of the base.
        row.setModified(QFileInfo(path).lastModified().toSecsSinceEpoch());
        QVERIFY(sync.database->updateFile(row));
        onDisk = local;
        break;
    }
    case QueuedForUpload: {
        recordSynced(sync, name, base);
        HSyncFile row = sync.database->getFileByLocalPath(path);
        // The bytes equal the synced ones, and only the state tells that the service has yet to
        // receive them. That alone is enough to keep the file.
        row.setState(UploadingFileState);
        QVERIFY(sync.database->updateFile(row));
        break;
    }
    case EditedToServiceVersion:
        recordSynced(sync, name, base);
        sync.write(name, remote);
        onDisk = remote;
        break;
    case Unknown:
        sync.write(name, local);
        onDisk = local;
        break;
    case FolderOfSyncedFiles:
    case FolderWithNewFile:
    case FolderWithEditedFile:
        // Folders go into the cache before their files, the parent first, because recordSynced
        // asks the cache for the id of the folder each row belongs to.
        QVERIFY(sync.context->folder_cache->createFolder(path) > 0);
        QVERIFY(sync.context->folder_cache->createFolder(path + QStringLiteral("/sub")) > 0);
        recordSynced(sync, name + QStringLiteral("/one.txt"), content(10, 3));
        recordSynced(sync, name + QStringLiteral("/sub/x.txt"), content(11, 4));
        if (side == FolderWithNewFile)
            sync.write(name + QStringLiteral("/new.txt"), local);
        if (side == FolderWithEditedFile)
            sync.write(name + QStringLiteral("/sub/x.txt"), local);
        break;
    }
    const bool folder = side >= FolderOfSyncedFiles;
    serve(sync, name, remote);
    SyncManagerMessage::SyncFile file = remoteFile(sync, name, remote);
    file.revision = 1;

    HDownloadEvent event;
    QVERIFY(event.insertFile(file));
    QVERIFY(runToEnd(event));
    QVERIFY(event.succeeded());

    const QString copy = conflictedPath(path);
    QCOMPARE(read(path), replaced ? remote : folder ? QByteArray("<missing>") : onDisk);
    if (folder) {
        QVERIFY(QFileInfo(path).isFile());
        // What the service had seen of the folder went with it; the rest moved aside.
        QCOMPARE(QFileInfo::exists(copy), side != FolderOfSyncedFiles);
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral("/one.txt")));
        if (side == FolderWithNewFile)
            QCOMPARE(read(copy + QStringLiteral("/new.txt")), local);
        if (side == FolderWithEditedFile)
            QCOMPARE(read(copy + QStringLiteral("/sub/x.txt")), local);
        // The old folder leaves the cache and its synced files lose their rows, so nothing in the
        // database still describes contents below what is now a file.
        QVERIFY(!sync.context->folder_cache->contains(path));
        QVERIFY(!sync.database->getFileByLocalPath(path + QStringLiteral("/one.txt")).isValid());
    } else {
        QCOMPARE(read(copy), copyBeside ? remote : QByteArray("<missing>"));
    }
    // The conditional applies to the whole expression before it. One request is expected when the
    // service's bytes are needed, either at the path or beside it; "edited to the service's
    // version" and the time-only row need none.
    QCOMPARE(
        run.responder.requests.size(), (replaced && side != EditedToServiceVersion) || copyBeside ? 1 : 0);
    QVERIFY(!QFile::exists(path + QStringLiteral(".harvoboxdownload")));
    // Skipped where the row is not meant to describe the service's bytes: after a time-only change
    // or a conflict it describes the local content.
    if (!timeOnly && !copyBeside && !folder)
        QCOMPARE(sync.database->getFileByLocalPath(path).checksum(), SyncTestContext::md5(remote));
    // The edit was written just now, so it must not be stamped with the older time that came with
    // the service's change.
    if (timeOnly)
        QVERIFY(QFileInfo(path).lastModified().toSecsSinceEpoch() != qint64(Modified));

    QStringList expected;
    // Turns the short form into full paths. "+/sub/x.txt" becomes the conflict name of "doc.txt"
    // followed by "/sub/x.txt", and a lone "+" becomes the conflict name itself.
    for (const QString &relative : qAsConst(uploaded)) {
        const QString remotePath = relative.startsWith(QLatin1Char('+'))
            ? conflictedPath(sync.remote(name)) + relative.mid(1)
            : sync.remote(relative);
        expected.append(remotePath);
        const QString localPath
            = relative.startsWith(QLatin1Char('+')) ? copy + relative.mid(1) : sync.local(relative);
        // Compared with the file on disk, so one check serves local edits and conflict copies
        // alike. The row must also be settled again by the time the event has completed.
        QCOMPARE(m_service.uploads->content(remotePath), read(localPath));
        QCOMPARE(sync.database->getFileByLocalPath(localPath).state(), UpdatedFileState);
    }
    QStringList sent = m_service.uploads->paths();
    // The order of uploads does not matter, so both lists are sorted. Comparing them whole also
    // catches an upload that no row expects.
    sent.sort();
    expected.sort();
    QCOMPARE(sent, expected);
}

void TestDownloadEvent::emptyRemoteFileNeverEmptiesUnknownContent_data()
{
    QTest::addColumn<QByteArray>("local"); // "<none>": no local file
    QTest::newRow("content without a row") << QByteArray("precious");
    QTest::newRow("no local file") << QByteArray("<none>");
    QTest::newRow("empty local file") << QByteArray();
}

void TestDownloadEvent::emptyRemoteFileNeverEmptiesUnknownContent()
{
    QFETCH(QByteArray, local);
    SyncTestContext sync;
    Run run(sync);
    const QString path = sync.local(QStringLiteral("e.txt"));
    if (local != "<none>")
        SyncTestContext::writeAt(path, local);

    HDownloadEvent event;
    QVERIFY(event.insertFile(remoteFile(sync, QStringLiteral("e.txt"), QByteArray())));
    QVERIFY(runToEnd(event));
    QVERIFY(event.succeeded());
    // An empty file has no bytes to fetch, so the event creates it locally without asking the
    // service.
    QVERIFY(run.responder.requests.isEmpty());
    if (local == "precious") {
        QCOMPARE(read(path), local);
        // Passes only if the empty conflict copy really exists, since a missing file would read as
        // "<missing>". The unknown content keeps its name and still has no row afterwards.
        QCOMPARE(read(conflictedPath(path)), QByteArray());
        QVERIFY(!sync.database->getFileByLocalPath(path).isValid());
    } else {
        QCOMPARE(read(path), QByteArray());
        const HSyncFile row = sync.database->getFileByLocalPath(path);
        QCOMPARE(row.state(), UpdatedFileState);
        QCOMPARE(row.checksum(), HDownloadEvent::EmptyChecksum);
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), qint64(Modified));
    }
}

void TestDownloadEvent::filesSettledInTheLoopCompleteOnce()
{
    SyncTestContext sync;
    Run run(sync);
    HDownloadEvent event;
    // Five files more than RequestBatch, none of which needs a request. However many passes that
    // takes, completion must come exactly once, which runToEnd checks.
    for (int i = 0; i < HDownloadEvent::RequestBatch + 5; ++i) {
        const QString name = QStringLiteral("same/%1.txt").arg(i);
        const QByteArray data = content(20 + i, i);
        recordSynced(sync, name, data);
        // Same content, other time: only the time is set.
        QVERIFY(event.insertFile(remoteFile(sync, name, data)));
    }
    QVERIFY(runToEnd(event));
    QVERIFY(event.succeeded());
    QVERIFY(run.responder.requests.isEmpty());
    // One file stands for the rest: its time has moved from 1499999900 to the service's
    // 1500000000.
    QCOMPARE(QFileInfo(sync.local(QStringLiteral("same/3.txt"))).lastModified().toSecsSinceEpoch(),
        qint64(Modified));

    // An event without files must also complete, once and with success, so a caller that waits for
    // it is not left hanging.
    HDownloadEvent empty;
    QVERIFY(runToEnd(empty));
    QCOMPARE(empty.describe(), QStringLiteral("Incomplete"));
    QVERIFY(empty.succeeded());
}

void TestDownloadEvent::removedFileStillLetsTheEventComplete()
{
    SyncTestContext sync;
    Run run(sync);
    const QByteArray data = content(100);
    serve(sync, QStringLiteral("keep.bin"), data);
    HDownloadEvent event;
    QVERIFY(event.insertFile(remoteFile(sync, QStringLiteral("keep.bin"), data)));
    // Nothing is served for this file. If it were still fetched after its removal, the request
    // count at the end would be 2.
    QVERIFY(event.insertFile(remoteFile(sync, QStringLiteral("moving.bin"), content(5))));
    // The name is given in another case than it was inserted with, and still has to be found.
    // Removal before the start leaves the event able to succeed, unlike cancelFilesUnder.
    QVERIFY(event.removeFile(sync.local(QStringLiteral("MOVING.bin"))));
    QCOMPARE(event.fileCount(), 1);
    QVERIFY(runToEnd(event));
    QVERIFY(event.succeeded());
    QCOMPARE(run.responder.requests.size(), 1);
}

void TestDownloadEvent::refusesPathsOutsideTheSyncFolder()
{
    SyncTestContext sync;
    Run run(sync);
    HDownloadEvent event;
    SyncManagerMessage::SyncFile file = remoteFile(sync, QStringLiteral("x"), content(5));
    file.localPath = sync.outside(QStringLiteral("victim.txt"));
    QVERIFY(!event.insertFile(file));
    // As plain text this path begins with the sync folder. But "a/.." leads back to the folder and
    // the next ".." leaves it, so the check has to work on the resolved path.
    file.localPath = sync.local(QStringLiteral("a/../../victim.txt"));
    QVERIFY(!event.insertFile(file));
    QCOMPARE(event.fileCount(), 0);
}

void TestDownloadEvent::abortWithALateReplyLandsNothing()
{
    SyncTestContext sync;
    Run run(sync);
    const QByteArray data = content(3000);
    serve(sync, QStringLiteral("late.bin"), data);
    // Holds the answer back until releaseHeld(), so the abort falls between the request and its
    // reply.
    run.responder.holding = true;
    // On the heap because the test hands the event to deleteLater() before it releases the reply.
    // runToEnd is no use here, as an aborted event must not complete.
    auto *event = new HDownloadEvent;
    QVERIFY(event->insertFile(remoteFile(sync, QStringLiteral("late.bin"), data)));
    QSignalSpy completed(event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    QTRY_COMPARE_WITH_TIMEOUT(run.responder.requests.size(), 1, 10000);
    QVERIFY(event->abortEvent());
    event->deleteLater();
    QTRY_VERIFY(completed.isEmpty());
    run.responder.releaseHeld();
    // Waiting for the answer to have gone out, and a little longer for its effects, gives the
    // check for the missing file its meaning. Done earlier, it would pass before the reply could
    // do anything.
    QTRY_COMPARE_WITH_TIMEOUT(run.responder.answered, 1, 20000);
    QTest::qWait(50);
    QVERIFY(!QFile::exists(sync.local(QStringLiteral("late.bin"))));
}

void TestDownloadEvent::cancelledFileLandsNothing()
{
    SyncTestContext sync;
    Run run(sync);
    const QByteArray data = content(300);
    serve(sync, QStringLiteral("left/share.bin"), data);
    HDownloadEvent event;
    QVERIFY(event.insertFile(remoteFile(sync, QStringLiteral("left/share.bin"), data)));
    // The cancel comes before the start and names the folder, not the file. The event can still be
    // started and completes, but without success.
    QVERIFY(!event.cancelFilesUnder(sync.local(QStringLiteral("left"))));
    QVERIFY(runToEnd(event));
    QVERIFY(!event.succeeded());
    QVERIFY(!QFile::exists(sync.local(QStringLiteral("left/share.bin"))));
    QVERIFY(!QFile::exists(sync.local(QStringLiteral("left/share.bin.harvoboxdownload"))));
    // A cancelled file is not a blocked one: with no block held, the block index has nothing to
    // retry.
    QVERIFY(sync.heldBlocks().isEmpty());
}

// Runs the tests with a QCoreApplication, which supplies the event loop for signals and waits
// without needing a display. The moc include after it is required because a class with Q_OBJECT is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(TestDownloadEvent)
#include "tst_downloadevent.moc"
