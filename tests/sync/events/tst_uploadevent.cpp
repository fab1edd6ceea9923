/*
 * Runs upload events against a test service with a fake upload handler and compares what arrived
 * there with the database rows, blocks, folder states and echo marks kept on this side. A test
 * writes files into a fresh context and hands them to an event, which decides on acceptance which
 * of them to queue; the transfer follows only after start() and ends in a completion signal. The
 * service and its handler are shared and reset after each test. The quiet time a file needs before
 * it goes up is a process-wide default, shortened here because the files are written just before
 * their upload.
 */
#include "../support/syncservice.h"
#include "../support/synctestcontext.h"
#include "base/eventtype.h"
#include "db/hsyncfile.h"
#include "filetimes.h"
#include "filters/uploadedversions.h"
#include "pipeline/quietgate.h"
#include "queue/hsynceventqueue.h"
#include "upload/filesnapshot.h"
#include "upload/huploadevent.h"

#include <QSignalSpy>
#include <QtTest>

using synctest::SyncTestContext;
using namespace uploadtest;
using HSync::QuietGate;

namespace {

// Sets the time in seconds since 1970. ReadWrite opens the file without truncating it, so the
// bytes stay as they are; it would also create a missing file, so the path should exist already.
bool setModified(const QString &path, qint64 seconds)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
}

} // namespace

class TestUploadEvent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void uploadsFilesAndRecordsThem();
    void recordsTheFileTimeAsTheDiskHasIt_data();
    void recordsTheFileTimeAsTheDiskHasIt();
    void startsFilesAddedWhileRunning();
    void acceptsEachFileOnce();
    void takesAListAsFileByFile();
    void snapshotOfAPath_data();
    void snapshotOfAPath();
    void aFileCancelledBeforeTheStartStaysHere();
    void skipsUnchangedFilesAndClearsTheirRetryBlock();
    void aFileEditedDuringItsUploadIsUploadedAgain_data();
    void aFileEditedDuringItsUploadIsUploadedAgain();
    void aFileStillBeingWrittenGoesUpOnceItIsQuiet();
    void aVanishedFileIsForgotten();
    void ignoresResultsOfOtherSenders();
    void completesWithNothingToUpload();
    void mapsFailuresToBlocks_data();
    void mapsFailuresToBlocks();
    void abortEndsWithoutCompletion();
    void markHeldWhileTheTransferRuns_data();
    void markHeldWhileTheTransferRuns();
    void runsThroughTheQueue();

private:
    bool run(HSync::HUploadEvent &event);

    synctest::SyncService m_service;
    std::shared_ptr<FakeUploadHandler> m_handler;
};

void TestUploadEvent::initTestCase()
{
    QVERIFY(m_service.start());
    m_handler = m_service.uploads;
    // Files here are written a moment before their upload: short quiet times.
    QuietGate::Timing quick;
    // A file counts as quiet after 200 ms instead of the usual default. The test of a file still
    // being written raises this for itself and puts it back.
    quick.quietMs = 200;
    quick.pollMs = 20;
    HSync::QuietGate::setDefaultTiming(quick);
}

void TestUploadEvent::cleanupTestCase()
{
    m_service.stop();
}

void TestUploadEvent::cleanup()
{
    m_service.reset();
}

// Starts the event and waits up to 20 seconds for its completion. False means that the start was
// refused or that no completion came; whether the upload worked has to be asked of succeeded().
bool TestUploadEvent::run(HSync::HUploadEvent &event)
{
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    if (!event.start())
        return false;
    // wait() sees only signals that arrive while it waits, so it fails for a completion that came
    // earlier. The count catches that case.
    return completed.wait(20000) || completed.count() == 1;
}

void TestUploadEvent::uploadsFilesAndRecordsThem()
{
    SyncTestContext sync;
    QVERIFY(sync.isValid());
    // The two sizes add up to 73000, the total in the description checked at the end.
    const QByteArray a = content(3000, 1);
    const QByteArray b = content(70000, 2);
    const QString pathA = sync.write(QStringLiteral("a.txt"), a);
    const QString pathB = sync.write(QStringLiteral("sub/b.bin"), b);
    HSync::HUploadEvent event(pathA, false);
    QVERIFY(event.addFile(pathB));
    QCOMPARE(event.fileCount(), 2);
    // Accepting a file already marks its row as uploading and its folder as not up to date, before
    // the event has started.
    QCOMPARE(sync.database->getFileByLocalPath(pathA).state(), UploadingFileState);
    QVERIFY(!sync.folderUpToDate(sync.root()));

    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    QCOMPARE(m_handler->content(sync.remote(QStringLiteral("a.txt"))), a);
    QCOMPARE(m_handler->content(sync.remote(QStringLiteral("sub/b.bin"))), b);
    const HSyncFile row = sync.database->getFileByLocalPath(pathB);
    QCOMPARE(row.state(), UpdatedFileState);
    QCOMPARE(row.checksum(), SyncTestContext::md5(b));
    QCOMPARE(row.localSize(), qint64(b.size()));
    QCOMPARE(row.remoteSize(), qint64(b.size()));
    QCOMPARE(row.remotePath(), sync.remote(QStringLiteral("sub/b.bin")));
    // Rows hold the modification time in whole seconds since 1970, so the time on disk is brought
    // to the same unit.
    QCOMPARE(row.modified(), QFileInfo(pathB).lastModified().toSecsSinceEpoch());
    QCOMPARE(event.activities().size(), 1);
    QCOMPARE(event.activities().first().kind, int(HSync::UploadActivity));
    // Files of one event are summed up in one activity with a count, not in one activity per file.
    QCOMPARE(event.activities().first().count, qint64(2));
    QVERIFY(sync.folderUpToDate(sync.root()));
    QVERIFY(sync.folderUpToDate(sync.local(QStringLiteral("sub"))));
    QVERIFY(sync.heldBlocks().isEmpty());
    // The shell was told when the folders went to work and back.
    QVERIFY(sync.shellNotified().contains(sync.root()));
    // The service's echo of our own upload is expected.
    QVERIFY(sync.context->ignore_list->checkShouldIgnoreAndRelease(
        sync.remote(QStringLiteral("a.txt")), HUuid(), HSync::BusyUpload));
    // The text in brackets is taken from the event's own description: the part before the first
    // "]" is cut out and its "[" dropped. The comparison therefore checks only what follows the
    // brackets.
    QCOMPARE(event.describe(),
        QStringLiteral("[%1]Upload - 2 / 2 files uploaded [73000 / 73000]")
            .arg(event.describe().section(QLatin1Char(']'), 0, 0).mid(1)));
}

void TestUploadEvent::startsFilesAddedWhileRunning()
{
    SyncTestContext sync;
    const QString first = sync.write(QStringLiteral("first.txt"), content(200000, 3));
    HSync::HUploadEvent event(first, false);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    const QString second = sync.write(QStringLiteral("second.txt"), content(10, 4));
    // The event is started but the test has not yet waited for it. The new file must join this
    // run, and its completion must hold back until both files are done.
    QVERIFY(event.addFile(second));
    QVERIFY(completed.wait(20000));
    // One completion for both files: a signal after the first file and another after the second
    // would make this 2.
    QCOMPARE(completed.count(), 1);
    QVERIFY(m_handler->holds(sync.remote(QStringLiteral("first.txt"))));
    QCOMPARE(m_handler->content(sync.remote(QStringLiteral("second.txt"))), content(10, 4));
    QCOMPARE(sync.database->getFileByLocalPath(second).state(), UpdatedFileState);
}

void TestUploadEvent::acceptsEachFileOnce()
{
    SyncTestContext sync;
    const QString path = sync.write(QStringLiteral("Doc.txt"), content(10));
    HSync::HUploadEvent event(path, false);
    // The constructor has already taken this path, so adding it again is refused and the count
    // stays at 1.
    QVERIFY(!event.addFile(path));
    QCOMPARE(event.fileCount(), 1);
    QVERIFY(!event.addFile(sync.root()));
    QVERIFY(!event.addFile(sync.outside(QStringLiteral("elsewhere.txt"))));
    // The link lies inside the sync folder and leads to an accepted file, yet it is refused
    // because it is a link.
    QVERIFY(QFile::link(path, sync.local(QStringLiteral("link.txt"))));
    QVERIFY(!event.addFile(sync.local(QStringLiteral("link.txt"))));
    // Found in another letter case once the file has changed since acceptance.
    QVERIFY(!event.coversPath(path.toLower()));
    // Only the time moves, the bytes stay. That is enough for the snapshot taken on acceptance to
    // differ from the disk, which opens the search in another letter case.
    QVERIFY(setModified(path, 1400000000));
    QVERIFY(event.coversPath(path.toLower()));
    // This question takes a remote path, while coversPath and cancelQueuedFile take local ones.
    QVERIFY(event.hasQueuedUnder(sync.remoteRoot()));
    QVERIFY(event.cancelQueuedFile(path));
    QCOMPARE(event.fileCount(), 0);
}

// A list taken at once (a confirmation's plan) decides each file as one
// added alone would: known rows are read, unchanged files left.
void TestUploadEvent::takesAListAsFileByFile()
{
    SyncTestContext sync;
    const QString fresh = sync.write(QStringLiteral("fresh.txt"), content(10, 1));
    QVERIFY(QDir().mkpath(sync.local(QStringLiteral("sub"))));
    const QString same = sync.write(QStringLiteral("same.txt"), content(20, 2));
    const QString edited = sync.write(QStringLiteral("Edited.txt"), content(30, 3));
    for (const QString &path : { same, edited }) {
        // Both files get the row of a finished upload with the size and time they have on disk
        // now. At this point both count as unchanged.
        HSyncFile row { QFileInfo(path) };
        row.setRemotePath(sync.remote(QFileInfo(path).fileName()));
        row.setLocalSize(QFileInfo(path).size());
        row.setModified(platform::modificationTime(path));
        row.setState(UpdatedFileState);
        QVERIFY(sync.database->insertFile(row, false));
    }
    // Read before the time is moved, because the row must still hold this older value at the end.
    const qint64 written = platform::modificationTime(edited);
    QVERIFY(setModified(edited, 1400000000));
    // The row of another letter case is not this file's.
    const QString lower = sync.write(QStringLiteral("edited.txt"), content(40, 4));

    // The caller owns the event that forFiles returns, hence the unique_ptr.
    std::unique_ptr<HSync::HUploadEvent> event(
        HSync::HUploadEvent::forFiles({ fresh, same, edited, lower, sync.local(QStringLiteral("sub")) }));
    QVERIFY(event);
    // Of the five paths three are taken: fresh and lower have no row of their own, and edited has
    // a time other than its row. same matches its row, and sub is a folder.
    QCOMPARE(event->fileCount(), 3);
    QCOMPARE(sync.database->getFileByLocalPath(fresh).state(), UploadingFileState);
    QCOMPARE(sync.database->getFileByLocalPath(lower).state(), UploadingFileState);
    QCOMPARE(sync.database->getFileByLocalPath(same).state(), UpdatedFileState);
    // Accepting an edited file leaves the old time in its row. The new time is due only once the
    // new content has gone up.
    QCOMPARE(sync.database->getFileByLocalPath(edited).modified(), written);
    // A file that was left out is not in the queue, so there is nothing to cancel and the answer
    // is false.
    QVERIFY(!event->cancelQueuedFile(same));
    for (const QString &path : { fresh, edited, lower })
        QVERIFY2(event->cancelQueuedFile(path), qPrintable(path));
}

void TestUploadEvent::snapshotOfAPath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("plain file") << QStringLiteral("file");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("link to a file") << QStringLiteral("link");
    QTest::newRow("missing") << QStringLiteral("missing");
}

// One look at the path tells what the separate questions told.
void TestUploadEvent::snapshotOfAPath()
{
    QFETCH(QString, kind);
    SyncTestContext sync;
    const QString target = sync.write(QStringLiteral("target.txt"), content(1234, 5));
    QVERIFY(setModified(target, 1711846800));
    // The kind doubles as the file name. For "missing" nothing is created under it, and the plain
    // file uses the target instead.
    QString path = sync.local(kind);
    if (kind == QLatin1String("file"))
        path = target;
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(target, path));

    // Starts as true, so for folders, links and missing paths the call itself has to set it to
    // false.
    bool plain = true;
    const HSync::FileSnapshot snapshot = HSync::FileSnapshot::of(path, &plain);
    QCOMPARE(plain, kind == QLatin1String("file"));
    // The snapshot names the path it was asked about. For a link that is the link, not its target.
    QCOMPARE(snapshot.info.absoluteFilePath(), path);
    // Size and times are compared for plain files only; for the other kinds the flag and the path
    // are what counts.
    if (!plain)
        return;
    QCOMPARE(snapshot.size, qint64(1234));
    QCOMPARE(snapshot.modified, qint64(1711846800));
    QCOMPARE(snapshot.created, platform::creationTime(path));
    QVERIFY(!snapshot.changed());
}

void TestUploadEvent::aFileCancelledBeforeTheStartStaysHere()
{
    SyncTestContext sync;
    const QString kept = sync.write(QStringLiteral("kept.txt"), content(10, 1));
    const QString cancelled = sync.write(QStringLiteral("cancelled.txt"), content(10, 2));
    HSync::HUploadEvent event(kept, false);
    QVERIFY(event.addFile(cancelled));
    // Cancelling takes effect at once: the count falls from 2 to 1, and the run then sends the
    // kept file alone.
    QVERIFY(event.cancelQueuedFile(cancelled));
    QCOMPARE(event.fileCount(), 1);
    QVERIFY(run(event));
    QVERIFY(m_handler->holds(sync.remote(QStringLiteral("kept.txt"))));
    QVERIFY(!m_handler->holds(sync.remote(QStringLiteral("cancelled.txt"))));
}

void TestUploadEvent::skipsUnchangedFilesAndClearsTheirRetryBlock()
{
    SyncTestContext sync;
    const QString path = sync.write(QStringLiteral("same.txt"), content(100));
    // A row that agrees with the disk in size and time and is in the updated state makes the file
    // count as unchanged.
    HSyncFile row { QFileInfo(path) };
    row.setRemotePath(sync.remote(QStringLiteral("same.txt")));
    row.setLocalSize(100);
    row.setModified(QFileInfo(path).lastModified().toSecsSinceEpoch());
    row.setState(UpdatedFileState);
    QVERIFY(sync.database->insertFile(row, false));
    // The block stands for an earlier failed upload, the case a retry event is made for.
    HSync::BlockIndex::addBlock(HSync::Block(HSync::BlockedUploadFile, path));
    QVERIFY(sync.heldBlocks().contains(path));

    HSync::HUploadEvent retry(true);
    // There is nothing to send, so the file is not taken, but its block must go all the same.
    // Otherwise the file would stay listed as blocked although it is up to date.
    QVERIFY(!retry.addFile(path));
    QVERIFY(sync.heldBlocks().isEmpty());
    QVERIFY(run(retry));
    QVERIFY(retry.activities().isEmpty());
    // No upload was even allocated on the service, so the file was left out before any transfer
    // and not sent and thrown away.
    QCOMPARE(m_handler->allocateCount(), 0);

    // A forced upload sends it all the same.
    HSync::HUploadEvent forced(path, true);
    QCOMPARE(forced.fileCount(), 1);
}

void TestUploadEvent::recordsTheFileTimeAsTheDiskHasIt_data()
{
    QTest::addColumn<qint64>("modified");
    QTest::newRow("2000-01-01") << qint64(946684800);
    // The hours a summer time starts and ends in Europe and in the US.
    QTest::newRow("spring forward, Europe") << qint64(1711846800);
    // 1729990800 is 01:00 UTC on 27 October 2024, when clocks in central Europe go from 3 back to
    // 2. The local hour occurs twice, so a time read back from local time could land an hour off.
    QTest::newRow("fall back, Europe") << qint64(1729990800);
    QTest::newRow("fall back, US") << qint64(1730613600);
    // This value is above 2147483647, the largest signed 32-bit number, so it also shows a time
    // cut down to 32 bits.
    QTest::newRow("2100") << qint64(4102444800);
}

// The row and the check of a later run compare seconds since 1970: a time
// through local time must not move, whatever the zone.
void TestUploadEvent::recordsTheFileTimeAsTheDiskHasIt()
{
    QFETCH(qint64, modified);
    SyncTestContext sync;
    const QString path = sync.write(QStringLiteral("dated.txt"), content(200));
    QVERIFY(setModified(path, modified));
    HSync::HUploadEvent event(path, false);
    QCOMPARE(event.fileCount(), 1);
    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    QCOMPARE(sync.database->getFileByLocalPath(path).modified(), modified);
    // Unchanged since: a new event leaves it.
    HSync::HUploadEvent again(path, false);
    // A difference of one second between row and disk would make the file look edited and bring
    // the count to 1.
    QCOMPARE(again.fileCount(), 0);
}

void TestUploadEvent::aFileEditedDuringItsUploadIsUploadedAgain_data()
{
    QTest::addColumn<int>("edits");
    QTest::newRow("once") << 1;
    // An event uploads a file once and repeats it at most MaxRounds times, which makes MaxRounds +
    // 1 uploads. This many edits puts one under each of them, so the file is never at rest.
    QTest::newRow("under every upload") << HSync::HUploadEvent::MaxRounds + 1;
}

void TestUploadEvent::aFileEditedDuringItsUploadIsUploadedAgain()
{
    QFETCH(int, edits);
    SyncTestContext sync;
    const QByteArray original = content(5000, 1);
    const QString path = sync.write(QStringLiteral("edited.txt"), original);
    const qint64 before = QFileInfo(path).lastModified().toSecsSinceEpoch();
    int edited = 0;
    QStringList stored;
    // Runs each time the handler has stored an upload, and so edits the file after its bytes went
    // up but before the event has recorded them. It refers to locals of this test and must not be
    // called once the test has returned.
    m_handler->onStored([&](const QString &, const QString &md5, qint64) {
        stored << md5;
        // When the wanted number of edits is reached, further uploads are noted but the file is
        // left alone, so the event can finish.
        if (edited == edits)
            return;
        ++edited;
        // Same size, other bytes, a later time: only the snapshot tells.
        SyncTestContext::writeAt(path, content(5000, 9 + edited));
        setModified(path, before + 100 * edited);
    });
    HSync::HUploadEvent event(path, false);
    QVERIFY(run(event));
    QCOMPARE(edited, edits);
    const HSyncFile row = sync.database->getFileByLocalPath(path);
    const QString remote = sync.remote(QStringLiteral("edited.txt"));
    // Each state that went up is ours when its report comes, the last one too.
    for (const QString &md5 : qAsConst(stored))
        QVERIFY2(sync.context->uploaded_versions->expects(remote, md5), qPrintable(md5));
    if (edits > HSync::HUploadEvent::MaxRounds) {
        // Never at rest: not recorded at a state it no longer has, left to a retry.
        QCOMPARE(stored.size(), HSync::HUploadEvent::MaxRounds + 1);
        QVERIFY(row.state() != UpdatedFileState);
        QCOMPARE(HSync::BlockIndex::blockTypeOf(path), int(HSync::BlockedUploadFile));
        return;
    }
    // Gone up again once it stood still, and recorded as it is now.
    QVERIFY(event.succeeded());
    // With one edit, the original went up first and the edited file second. The values below are
    // those of that edit: content 10 and a time 100 seconds after the first.
    QCOMPARE(stored.size(), 2);
    QCOMPARE(m_handler->content(remote), content(5000, 9 + edits));
    QCOMPARE(row.state(), UpdatedFileState);
    QCOMPARE(row.checksum(), SyncTestContext::md5(content(5000, 9 + edits)));
    QCOMPARE(row.modified(), before + 100 * edits);
    QVERIFY(sync.heldBlocks().isEmpty());
    // The repeated upload is the same file, so it is counted once.
    QCOMPARE(event.fileCount(), 1);
}

void TestUploadEvent::aFileStillBeingWrittenGoesUpOnceItIsQuiet()
{
    QuietGate::Timing longer = QuietGate::defaultTiming();
    // Copied before longer is changed, as this is the timing that has to come back.
    const QuietGate::Timing quick = longer;
    // The destructor puts the timing back on every way out, also when a check fails and returns
    // early. It is declared before the context and the event, so it runs after both are gone.
    struct Restore
    {
        QuietGate::Timing timing;
        ~Restore() { QuietGate::setDefaultTiming(timing); }
    } restore { quick };
    // Far longer than the writer's pauses, however busy the machine.
    longer.quietMs = 1500;
    QuietGate::setDefaultTiming(longer);
    SyncTestContext sync;
    const QString path = sync.write(QStringLiteral("rec.bin"), content(1000, 1));
    HSync::HUploadEvent event(path, false);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    // The event starts while the file holds only its first 1000 bytes. All the pieces below are
    // added under the running event.
    QVERIFY(event.start());
    QByteArray all = content(1000, 1);
    // Nineteen pieces of 1000 bytes follow the first, so the file ends at 20000 bytes. The pause
    // between them is 20 ms against a quiet time of 1500 ms, so the wait begins anew with each
    // piece.
    for (int piece = 2; piece <= 20; ++piece) {
        const QByteArray more = content(1000, piece);
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(more), qint64(more.size()));
        // Closing writes out the buffered bytes, so the file on disk grows with each round and not
        // at some later moment.
        file.close();
        all += more;
        // Paces the writer; nothing waits on it.
        QTest::qWait(20);
    }
    QVERIFY(completed.wait(20000) || completed.count() == 1);
    QVERIFY(event.succeeded());
    // One upload, of the whole file.
    QCOMPARE(m_handler->allocateCount(), 1);
    QCOMPARE(m_handler->content(sync.remote(QStringLiteral("rec.bin"))), all);
    QCOMPARE(sync.database->getFileByLocalPath(path).checksum(), SyncTestContext::md5(all));
}

void TestUploadEvent::aVanishedFileIsForgotten()
{
    SyncTestContext sync;
    const QString kept = sync.write(QStringLiteral("kept.txt"), content(10, 1));
    const QString gone = sync.write(QStringLiteral("gone.txt"), content(10, 2));
    HSync::HUploadEvent event(kept, false);
    QVERIFY(event.addFile(gone));
    // The file is removed after it was accepted and given a row, but before the start. The event
    // has to find out during the run that it is gone.
    QVERIFY(QFile::remove(gone));
    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    // A vanished file is no failure: the count falls from 2 to 1, its row is removed and no block
    // is left for a retry.
    QCOMPARE(event.fileCount(), 1);
    QVERIFY(!sync.database->getFileByLocalPath(gone).isValid());
    QVERIFY(sync.heldBlocks().isEmpty());
    QVERIFY(m_handler->holds(sync.remote(QStringLiteral("kept.txt"))));
}

void TestUploadEvent::ignoresResultsOfOtherSenders()
{
    SyncTestContext sync;
    const QString path = sync.write(QStringLiteral("mine.txt"), content(10));
    HSync::HUploadEvent event(path, false);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    // A backup folder whose name only begins like the sync folder's, and a
    // request of the sync folder that this event never started.
    const QString sibling
        = SyncTestContext::writeAt(sync.root() + QStringLiteral("2/other.txt"), content(10));
    const auto otherRoot = hupl::root::create(sync.root() + QStringLiteral("2"), QStringLiteral("/backup"));
    const auto foreign
        = std::make_shared<hupl::uploadrequest>(hupl::uploaddata::create(otherRoot, QFileInfo(sibling)));
    // The result is handed in directly, as if an upload had reported it. Had the event accepted
    // it, the capacity error would have left a block.
    event.finished(foreign, Error(Error::CapacityError, QStringLiteral("full")));
    const auto ownRoot = hupl::root::create(sync.root(), sync.remoteRoot());
    // This request names the very file the event is uploading, but it is another object. The path
    // alone must therefore not decide whose result it is.
    const auto stray
        = std::make_shared<hupl::uploadrequest>(hupl::uploaddata::create(ownRoot, QFileInfo(path)));
    event.finished(stray, Error(Error::CapacityError, QStringLiteral("full")));
    QVERIFY(sync.heldBlocks().isEmpty());
    QVERIFY(completed.wait(20000));
    QVERIFY(event.succeeded());
    QCOMPARE(sync.database->getFileByLocalPath(path).state(), UpdatedFileState);
}

void TestUploadEvent::completesWithNothingToUpload()
{
    SyncTestContext sync;
    HSync::HUploadEvent event(false);
    QCOMPARE(event.describe().endsWith(QStringLiteral("]Incomplete")), true);
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    // Completion must not come from within start(), so a caller has time to connect or to store
    // the event first. It arrives once the event loop runs.
    QCOMPARE(completed.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 5000);
    QVERIFY(event.activities().isEmpty());
    // An event runs once; a second start is refused even after it has completed.
    QVERIFY(!event.start());
}

void TestUploadEvent::mapsFailuresToBlocks_data()
{
    // Both columns are plain int, so the enums need no registration as meta types. The code is
    // cast back where it is used.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("block");
    QTest::newRow("root gone") << int(Error::UploadRootDissappearedDuringUploadError)
                               << int(HSync::BlockMissingURoot);
    QTest::newRow("capacity") << int(Error::CapacityError) << int(HSync::BlockedUploadCapacity);
    QTest::newRow("payment lock") << int(Error::WritePaymentLock) << int(HSync::BlockWriteLock);
    QTest::newRow("breach lock") << int(Error::WriteBreachLock) << int(HSync::BlockWriteLock);
    QTest::newRow("termination lock") << int(Error::TerminationPaymentLock) << int(HSync::BlockWriteLock);
    // Only the locks that stop writing lead to the write lock block. A read lock falls to the
    // block of the single file, like a lost connection.
    QTest::newRow("read lock") << int(Error::ReadPaymentLock) << int(HSync::BlockedUploadFile);
    QTest::newRow("anything else") << int(Error::ConnectionError) << int(HSync::BlockedUploadFile);
}

void TestUploadEvent::mapsFailuresToBlocks()
{
    QFETCH(int, code);
    QFETCH(int, block);
    QCOMPARE(HSync::HUploadEvent::blockTypeFor(Error(Error::ErrorType(code), QStringLiteral("x"))), block);
}

void TestUploadEvent::abortEndsWithoutCompletion()
{
    SyncTestContext sync;
    // Two million bytes keep the transfer from being over by the time the abort comes.
    const QString path = sync.write(QStringLiteral("big.bin"), content(2000000, 5));
    auto *event = new HSync::HUploadEvent(path, false);
    QSignalSpy completed(event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    QVERIFY(event->abortEvent());
    // A second abort does no harm and also answers true, so callers need not remember whether they
    // have aborted already.
    QVERIFY(event->abortEvent());
    delete event;
    // Runs whatever was still waiting in the event loop when the event was deleted; none of it may
    // bring a completion.
    QCoreApplication::processEvents();
    QCOMPARE(completed.count(), 0);
}

void TestUploadEvent::markHeldWhileTheTransferRuns_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("completed") << false;
    QTest::newRow("aborted") << true;
}

void TestUploadEvent::markHeldWhileTheTransferRuns()
{
    QFETCH(bool, abort);
    SyncTestContext sync;
    QVERIFY(sync.isValid());
    qint64 now = 1000;
    const qint64 lapse = 5000;
    // Gives the list a clock that reads the local variable, so the test moves time by changing
    // now. It is put in place before the event exists, so that the event marks its upload in this
    // list.
    sync.context->ignore_list = std::make_shared<HSync::HIgnoreList>(lapse, [&now] { return now; });
    const QString remote = sync.remote(QStringLiteral("big.bin"));
    auto *event = new HSync::HUploadEvent(sync.write(QStringLiteral("big.bin"), content(2000000, 6)), false);
    QSignalSpy completed(event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    // However long the transfer takes, a report of the path meanwhile is
    // not taken for our echo's absence.
    now += 100 * lapse;
    QVERIFY(sync.context->ignore_list->isBusy(remote, HSync::BusyUpload));
    if (abort)
        QVERIFY(event->abortEvent());
    else
        QVERIFY(completed.wait(20000) || completed.count() == 1);
    // From the end of the transfer the echo is due for one lapse.
    now += lapse - 1;
    QVERIFY(sync.context->ignore_list->isBusy(remote, HSync::BusyUpload));
    now += 1;
    QVERIFY(!sync.context->ignore_list->isBusy(remote, HSync::BusyUpload));
    delete event;
}

void TestUploadEvent::runsThroughTheQueue()
{
    SyncTestContext sync;
    HSync::HSyncEventQueue queue(sync.context);
    QList<HSync::HAbstractEvent *> finished;
    connect(&queue, &HSync::HSyncEventQueue::eventFinished, this, [&finished](HSync::SyncEvent *event) {
        finished.append(static_cast<HSync::HAbstractEvent *>(event));
    });
    const QString first = sync.write(QStringLiteral("one.txt"), content(100, 1));
    queue.addEvent(new HSync::HUploadEvent(first, false));
    // A change that arrives while the first event runs joins a waiting one.
    auto *waiting = new HSync::HUploadEvent(sync.write(QStringLiteral("two.txt"), content(200, 2)), false);
    queue.addEvent(waiting);
    // The first event is already running, so the one offered for further files is the second.
    QCOMPARE(queue.queuedUploadEvent(), waiting);
    QVERIFY(waiting->addFile(sync.write(QStringLiteral("three.txt"), content(300, 3))));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    // The test asks for the next event itself, once the first has been handed back.
    queue.pushNextEvent();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
    // Two events carried three files: one.txt in the first, two.txt and three.txt in the second,
    // which is why the second counts 2 below.
    QCOMPARE(m_handler->paths().size(), 3);
    QCOMPARE(m_handler->content(sync.remote(QStringLiteral("three.txt"))), content(300, 3));
    for (HSync::HAbstractEvent *event : finished) {
        QVERIFY(event->succeeded());
        QVERIFY(event->isLocalOrigin());
    }
    QCOMPARE(finished.at(1)->activities().first().count, qint64(2));
    // The queue hands over its finished events, and the receiver deletes them.
    qDeleteAll(finished);
}

QTEST_GUILESS_MAIN(TestUploadEvent)
#include "tst_uploadevent.moc"
