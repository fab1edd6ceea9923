/*
 * Runs HConflictedFileEvent against a SyncService and checks where both versions of a file end up:
 * on disk, in the database row and on the service. A typical test builds a ThreeWay over the
 * shared m_service, writes the local bytes, lets serverHolds() store the other device's bytes,
 * then hands the event a listing entry from entryFor() and passes it to run(). The service starts
 * once for the class and is reset after each test, so fixtures must not outlive their test
 * function. Because serverHolds() uploads too, tests that use it compare allocation counts with a
 * value read after that call.
 */
#include "../../support/scriptedevent.h"
#include "threeway.h"

#include "confirm/hconflictedfileevent.h"
#include "filters/hignorelist.h"
#include "filters/uploadedversions.h"
#include "upload/huploadevent.h"

#include <QtTest>

using synctest::SyncTestContext;
using synctest::ThreeWay;

namespace {

// Who stored the version reported during our upload.
enum Reported { Theirs, OurLast, OurEarlier };

// Checksum and size both come from content, so the entry describes exactly those bytes whether or
// not the service holds them. Passing bytes the service never stored is how a test makes a stale
// listing.
HSync::ConfirmRemoteEntry entryFor(
    const ThreeWay &t, const QString &relative, const QByteArray &content, int revision)
{
    HSync::ConfirmRemoteEntry entry;
    entry.remotePath = t.sync.remote(relative);
    entry.localPath = t.sync.local(relative);
    entry.checksum = SyncTestContext::md5(content);
    entry.size = content.size();
    entry.modified = 1500000000;
    entry.created = 1500000000;
    entry.revision = revision;
    return entry;
}

} // namespace

class TestConflictedFileEvent : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() and cleanupTestCase() once around the whole class, but
    // cleanup() after every test function and, for data-driven tests, after every row.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // per row, so both names must change together.
    void sameContentOnlyUpdatesTheRow_data();
    void sameContentOnlyUpdatesTheRow();
    void aRealConflictKeepsBothVersionsOnTheService();
    void aFailedServerCopyUploadsNothing_data();
    void aFailedServerCopyUploadsNothing();
    void aVersionReportedDuringOurUpload_data();
    void aVersionReportedDuringOurUpload();
    void aDownloadingRowKeepsTheLocalVersionAside();
    void withoutARowTheServiceHistoryDecides_data();
    void withoutARowTheServiceHistoryDecides();
    void aCopyMadeBeforeIsNotMadeAgain_data();
    void aCopyMadeBeforeIsNotMadeAgain();
    void failsWithoutAFileOrExpectedValues();

private:
    bool run(HSync::HAbstractEvent &event);
    // The service gets this content under the relative path, through the
    // real uploader; the disk keeps what it had.
    bool serverHolds(ThreeWay &t, const QString &relative, const QByteArray &content);

    synctest::SyncService m_service;
};

void TestConflictedFileEvent::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestConflictedFileEvent::cleanupTestCase()
{
    m_service.stop();
}

void TestConflictedFileEvent::cleanup()
{
    m_service.reset();
}

// True means only that the event started and completed, not that it worked. Tests of failures rely
// on this: they expect run() to be true and succeeded() to be false.
bool TestConflictedFileEvent::run(HSync::HAbstractEvent &event)
{
    // The spy has to be connected before start(), or a completion signalled inside start() would
    // be missed.
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    if (!event.start())
        return false;
    // A completion that already came is counted first, because wait() returns true only for a
    // signal emitted after it is called and would otherwise sit out its 30 seconds.
    return completed.count() == 1 || completed.wait(30000);
}

// The uploader reads from disk, so the file briefly holds the other device's bytes and gets its
// own back afterwards. The order matters: the old bytes are read before the write, and restored
// only after the upload has completed.
bool TestConflictedFileEvent::serverHolds(ThreeWay &t, const QString &relative, const QByteArray &content)
{
    const QString path = t.sync.local(relative);
    QFile old(path);
    // A file that can't be opened counts as empty, so a path without a file is later written with
    // empty content. A test that starts without one writes the wanted bytes after this call.
    const QByteArray kept = old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray();
    old.close();
    t.sync.write(relative, content);
    HSync::HUploadEvent upload(path, true);
    const bool ok = run(upload) && upload.succeeded();
    // As another device left it: no echo of ours is due.
    t.sync.context->uploaded_versions->take(t.sync.remote(relative), SyncTestContext::md5(content));
    // The row goes as well, so that the database doesn't present the other device's bytes as a
    // version synced here.
    t.sync.database->deleteFileByLocalPath(path);
    t.sync.write(relative, kept);
    // Success of the upload alone isn't enough; the stored bytes are compared too, so a broken
    // setup fails here and not in a later check.
    return ok && m_service.uploads->content(t.sync.remote(relative)) == content;
}

void TestConflictedFileEvent::sameContentOnlyUpdatesTheRow_data()
{
    QTest::addColumn<bool>("withRow");
    QTest::newRow("with a row") << true;
    QTest::newRow("without a row") << false;
}

void TestConflictedFileEvent::sameContentOnlyUpdatesTheRow()
{
    QFETCH(bool, withRow);
    ThreeWay t(m_service);
    const QByteArray content("identical on both sides");
    // Only the row case goes through synced(), with bytes other than the current ones. The row
    // must therefore move from "old" to the new checksum, while the other case must gain a row it
    // didn't have.
    const QString path = withRow ? t.synced(QStringLiteral("s.txt"), "old") : QString();
    t.sync.write(QStringLiteral("s.txt"), content);

    HSync::HConflictedFileEvent event(t.sync.remote(QStringLiteral("s.txt")));
    // Revision 7 is given only in this entry, so finding 7 in the row shows that the value was
    // taken from the listing.
    event.setRemoteEntry(entryFor(t, QStringLiteral("s.txt"), content, 7));
    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    const HSyncFile row = t.sync.database->getFileByLocalPath(t.sync.local(QStringLiteral("s.txt")));
    QVERIFY(row.isValid());
    QCOMPARE(row.state(), UpdatedFileState);
    QCOMPARE(row.checksum(), SyncTestContext::md5(content));
    QCOMPARE(row.revision(), 7);
    QCOMPARE(row.localSize(), qint64(content.size()));
    QCOMPARE(row.remoteSize(), qint64(content.size()));
    QCOMPARE(row.remotePath(), t.sync.remote(QStringLiteral("s.txt")));
    // Equal bytes need no transfer. The count can be compared with plain zero because this test
    // never calls serverHolds().
    QCOMPARE(m_service.uploads->allocateCount(), 0);
    Q_UNUSED(path);
}

// The two versions swap places on the service: the other device's bytes move to the conflict name
// and the local bytes take over b.txt.
void TestConflictedFileEvent::aRealConflictKeepsBothVersionsOnTheService()
{
    ThreeWay t(m_service);
    const QByteArray local("edited on this computer");
    const QByteArray remote("edited on another device");
    t.synced(QStringLiteral("b.txt"), "base");
    t.sync.write(QStringLiteral("b.txt"), local);
    QVERIFY(serverHolds(t, QStringLiteral("b.txt"), remote));
    // Read after serverHolds(), whose own upload would otherwise be counted as the event's.
    const int allocations = m_service.uploads->allocateCount();

    HSync::HConflictedFileEvent event(t.sync.remote(QStringLiteral("b.txt")));
    event.setRemoteEntry(entryFor(t, QStringLiteral("b.txt"), remote, 2));
    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    QCOMPARE(m_service.uploads->content(t.sync.remote(QStringLiteral("b(Conflicted).txt"))), remote);
    QCOMPARE(m_service.uploads->content(t.sync.remote(QStringLiteral("b.txt"))), local);
    // One allocation is for b(Conflicted).txt and one for b.txt. A count of 1 before the event
    // must be 3 after it.
    QCOMPARE(m_service.uploads->allocateCount(), allocations + 2);
    // The disk keeps its own version under its own name.
    QFile file(t.sync.local(QStringLiteral("b.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), local);
}

void TestConflictedFileEvent::aFailedServerCopyUploadsNothing_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("the service refuses the copy") << true;
    QTest::newRow("the service no longer holds that content") << false;
}

// The conflict copy has to exist before the local version may replace the service's file. If the
// copy fails, uploading anyway would lose the other device's edit, so the event must end as failed
// with f.txt untouched on both sides.
void TestConflictedFileEvent::aFailedServerCopyUploadsNothing()
{
    QFETCH(bool, refused);
    ThreeWay t(m_service);
    const QByteArray local("edited on this computer");
    const QByteArray remote("edited on another device");
    t.synced(QStringLiteral("f.txt"), "base");
    t.sync.write(QStringLiteral("f.txt"), local);
    QVERIFY(serverHolds(t, QStringLiteral("f.txt"), remote));
    if (refused) {
        // Only the copy to the conflict name fails; other uploads go through.
        auto uploads = m_service.uploads;
        // The replaced route answers 500 when the request body names the conflict copy and passes
        // other requests to the usual handler. If the event did go on to upload f.txt, that upload
        // would work and the content check below would catch it. The handler captures uploads by
        // value since it is called after this block has ended.
        m_service.service.route("POST", "/files/v1/allocate", [uploads](const FakeRequest &request) {
            FakeReply reply;
            if (request.body.contains("Conflicted"))
                return FakeReply::json(R"({"code":500,"message":"busy"})", 500);
            uploads->handle(request, &reply);
            return reply;
        });
    }
    const QString rowChecksum
        = t.sync.database->getFileByLocalPath(t.sync.local(QStringLiteral("f.txt"))).checksum();

    HSync::HConflictedFileEvent event(t.sync.remote(QStringLiteral("f.txt")));
    // Without the refusal, the listing names content the service has since lost.
    event.setRemoteEntry(
        entryFor(t, QStringLiteral("f.txt"), refused ? remote : QByteArray("gone meanwhile"), 2));
    // The event still has to complete; the failure shows in succeeded(), not in a missing signal.
    QVERIFY(run(event));
    QVERIFY(!event.succeeded());
    // Not uploaded over: the service's version stays the file's, the row
    // still says the last synced state, so the next confirmation meets the
    // same conflict.
    QCOMPARE(m_service.uploads->content(t.sync.remote(QStringLiteral("f.txt"))), remote);
    QVERIFY(!m_service.uploads->holds(t.sync.remote(QStringLiteral("f(Conflicted).txt"))));
    QCOMPARE(
        t.sync.database->getFileByLocalPath(t.sync.local(QStringLiteral("f.txt"))).checksum(), rowChecksum);
    QFile file(t.sync.local(QStringLiteral("f.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), local);
}

void TestConflictedFileEvent::aVersionReportedDuringOurUpload_data()
{
    // The enum travels as an int, which QFETCH reads back without a metatype for Reported.
    QTest::addColumn<int>("reported");
    QTest::newRow("another device's version") << int(Theirs);
    QTest::newRow("the echo of our own upload") << int(OurLast);
    // A file still being written went up once shorter; the report of that
    // state came after the next upload of it had begun.
    QTest::newRow("a state an earlier upload of ours stored") << int(OurEarlier);
}

void TestConflictedFileEvent::aVersionReportedDuringOurUpload()
{
    QFETCH(int, reported);
    ThreeWay t(m_service);
    const QByteArray local("uploaded by this computer");
    const QByteArray remote("saved by another device while it went up");
    t.synced(QStringLiteral("r.txt"), "base");
    // The service took the other version first, then ours; it keeps the
    // content of the older revision.
    QVERIFY(serverHolds(t, QStringLiteral("r.txt"), remote));
    // The next upload replaces r.txt, so the other version's bytes are kept under a second path
    // where the service can still find them for the conflict copy.
    m_service.uploads->hold(QStringLiteral("/revisions/r.txt"), remote);
    t.sync.write(QStringLiteral("r.txt"), local);
    HSync::HUploadEvent upload(t.sync.local(QStringLiteral("r.txt")), true);
    QVERIFY(run(upload) && upload.succeeded());
    const QString remotePath = t.sync.remote(QStringLiteral("r.txt"));
    // The finished upload leaves the path marked busy. This is checked up front because the last
    // comparison of the test is about whether that mark was lifted.
    QVERIFY(t.sync.context->ignore_list->isBusy(remotePath, HSync::BusyUpload));
    const auto versions = t.sync.context->uploaded_versions;
    // This is all that separates OurEarlier from Theirs: both report the same bytes, but here
    // their checksum is listed among the versions this computer uploaded.
    if (reported == OurEarlier)
        versions->add(remotePath, SyncTestContext::md5(remote));
    const int allocations = m_service.uploads->allocateCount();

    HSync::HConflictedFileEvent event(remotePath);
    event.setRemoteEntry(entryFor(t, QStringLiteral("r.txt"), reported == OurLast ? local : remote, 3));
    // Set before the event runs, since it changes how the event judges a report that arrives
    // around an upload of ours.
    event.settleUploadRace();
    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    // Whoever stored the reported version, the service must end with the local bytes under the
    // file's own name.
    QCOMPARE(m_service.uploads->content(remotePath), local);
    if (reported == Theirs) {
        QCOMPARE(m_service.uploads->content(t.sync.remote(QStringLiteral("r(Conflicted).txt"))), remote);
        return;
    }
    // A report of our own upload is no conflict, so nothing is sent and no copy appears.
    QCOMPARE(m_service.uploads->allocateCount(), allocations);
    QVERIFY(!m_service.uploads->holds(t.sync.remote(QStringLiteral("r(Conflicted).txt"))));
    // Each report is ours once; the last upload's echo ends its busy mark.
    QVERIFY(!versions->expects(remotePath, SyncTestContext::md5(reported == OurLast ? local : remote)));
    // The busy mark waits for the echo of the last upload. With OurLast that echo has come and the
    // mark is gone; with OurEarlier it is still due, so the path stays busy.
    QCOMPARE(t.sync.context->ignore_list->isBusy(remotePath, HSync::BusyUpload), reported == OurEarlier);
}

// With a row in the downloading state the roles are reversed: the service's version keeps the name
// d.txt, and the local one moves to the conflict name and is uploaded from there.
void TestConflictedFileEvent::aDownloadingRowKeepsTheLocalVersionAside()
{
    ThreeWay t(m_service);
    const QByteArray local("written while the download ran");
    const QByteArray remote("the service's newer version");
    t.synced(QStringLiteral("d.txt"), "base");
    HSyncFile row = t.sync.database->getFileByLocalPath(t.sync.local(QStringLiteral("d.txt")));
    row.setState(DownloadingFileState);
    QVERIFY(t.sync.database->updateFile(row));
    t.sync.write(QStringLiteral("d.txt"), local);
    // Downloads are replaced by scripted events, so the test checks only that one was requested,
    // through the factory's list of calls, and not that d.txt arrives.
    t.factory->maker = [](const QString &call) { return new synctest::ScriptedEvent(call); };

    HSync::HConflictedFileEvent event(t.sync.remote(QStringLiteral("d.txt")));
    event.setRemoteEntry(entryFor(t, QStringLiteral("d.txt"), remote, 3));
    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    const QString aside = t.sync.local(QStringLiteral("d(Conflicted).txt"));
    QCOMPARE(event.conflictLocalPath(), aside);
    QFile kept(aside);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), local);
    QCOMPARE(m_service.uploads->content(t.sync.remote(QStringLiteral("d(Conflicted).txt"))), local);
    QCOMPARE(t.factory->calls,
        QStringList { QStringLiteral("download ") + t.sync.remote(QStringLiteral("d.txt")) });
}

void TestConflictedFileEvent::withoutARowTheServiceHistoryDecides_data()
{
    QTest::addColumn<QByteArray>("disk");
    QTest::addColumn<bool>("olderRevision");
    QTest::newRow("the disk holds an older revision") << QByteArray("the version synced before") << true;
    QTest::newRow("the disk holds a version never stored") << QByteArray("changed here meanwhile") << false;
}

// Nothing here tells what was last synced (a rebuilt database): a disk file
// equal to an older revision of the service's file is that version
// unchanged, and the service's current version comes down in its place with
// no conflict copy. Any other disk version is a real conflict.
void TestConflictedFileEvent::withoutARowTheServiceHistoryDecides()
{
    QFETCH(QByteArray, disk);
    QFETCH(bool, olderRevision);
    ThreeWay t(m_service);
    // The account of this fixture's remote root, with the file's history.
    const std::shared_ptr<FakeHfsModel> model = m_service.serveStorage();
    // The path starts with a slash, so field 0 is empty and field 1 is the user: "/u1/Harvo/Sync"
    // gives "u1".
    const QString user = t.sync.remoteRoot().section(QLatin1Char('/'), 1, 1);
    model->addUser(user, apitest::token());
    model->addMountpoint(user, QStringLiteral("Harvo"), QStringLiteral("Sync"));
    const QByteArray before("the version synced before");
    const QByteArray remote("edited on another device meanwhile");
    // The order sets the history: the version added first is revision 1 and the current one is
    // revision 2, matching the 2 in the entry and the 1 expected in the row.
    for (const QByteArray &version : { before, remote })
        model->addFile(user, QStringLiteral("Harvo"), QStringLiteral("Sync"), QStringLiteral("/h.txt"),
            SyncTestContext::md5(version), version.size());
    QVERIFY(serverHolds(t, QStringLiteral("h.txt"), remote));
    // Must follow serverHolds(), which writes back whatever the disk held before it.
    t.sync.write(QStringLiteral("h.txt"), disk);
    t.factory->maker = [](const QString &call) { return new synctest::ScriptedEvent(call); };
    const int allocations = m_service.uploads->allocateCount();

    HSync::HConflictedFileEvent event(t.sync.remote(QStringLiteral("h.txt")));
    event.setRemoteEntry(entryFor(t, QStringLiteral("h.txt"), remote, 2));
    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    const HSyncFile row = t.sync.database->getFileByLocalPath(t.sync.local(QStringLiteral("h.txt")));
    if (olderRevision) {
        QCOMPARE(t.factory->calls,
            QStringList { QStringLiteral("download ") + t.sync.remote(QStringLiteral("h.txt")) });
        // An unchanged older version is simply out of date, so nothing goes up.
        QCOMPARE(m_service.uploads->allocateCount(), allocations);
        // Known as that revision, so that the download replaces it.
        QVERIFY(row.isValid());
        QCOMPARE(row.checksum(), SyncTestContext::md5(disk));
        QCOMPARE(row.revision(), 1);
        QCOMPARE(row.state(), UpdatedFileState);
    } else {
        // A version missing from the history is a local edit. A download would overwrite it, so
        // none may be requested.
        QVERIFY(t.factory->calls.isEmpty());
        QCOMPARE(m_service.uploads->content(t.sync.remote(QStringLiteral("h(Conflicted).txt"))), remote);
        QCOMPARE(m_service.uploads->content(t.sync.remote(QStringLiteral("h.txt"))), disk);
    }
}

void TestConflictedFileEvent::aCopyMadeBeforeIsNotMadeAgain_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("sameBytes");
    QTest::newRow("on the service, not yet here") << "service" << true;
    QTest::newRow("come down here") << "disk" << true;
    // An older conflict's copy keeps its name; this one takes the next.
    QTest::newRow("the first name holds other bytes") << "service" << false;
    QTest::newRow("other bytes here") << "disk" << false;
}

// A retry of a half-finished conflict must recognise the copy it already made by its bytes, not by
// its name alone. Equal bytes mean the copy is reused; different ones belong to another conflict
// and must stay, so the next free name is taken.
void TestConflictedFileEvent::aCopyMadeBeforeIsNotMadeAgain()
{
    QFETCH(QString, where);
    QFETCH(bool, sameBytes);
    ThreeWay t(m_service);
    const QByteArray local("edited on this computer");
    const QByteArray remote("edited on another device");
    t.synced(QStringLiteral("c.txt"), "base");
    t.sync.write(QStringLiteral("c.txt"), local);
    QVERIFY(serverHolds(t, QStringLiteral("c.txt"), remote));
    // What an earlier try of the same conflict left under the first name,
    // its upload of the local version having failed.
    const QByteArray first = sameBytes ? remote : QByteArray("an older conflict's copy");
    // The earlier copy is either a local file or known only from the service's answer; the event
    // has to look in both places.
    if (where == QLatin1String("disk")) {
        t.sync.write(QStringLiteral("c(Conflicted).txt"), first);
    } else {
        // The answer describes a completed revision by size and MD5. The event can compare these
        // with the entry's values without fetching the content.
        QByteArray body;
        QXmlStreamWriter w(&body);
        w.writeStartElement(QStringLiteral("file"));
        w.writeAttribute(QStringLiteral("name"), QStringLiteral("c(Conflicted).txt"));
        w.writeTextElement(QStringLiteral("path"), synctest::SyncService::storageRoot());
        w.writeStartElement(QStringLiteral("currentRevision"));
        w.writeTextElement(QStringLiteral("number"), QStringLiteral("1"));
        w.writeTextElement(QStringLiteral("state"), QStringLiteral("COMPLETED"));
        w.writeTextElement(QStringLiteral("size"), QString::number(first.size()));
        w.writeTextElement(QStringLiteral("md5"), SyncTestContext::md5(first));
        w.writeEndElement();
        w.writeEndElement();
        m_service.service.route("GET",
            QStringLiteral("/hfs") + t.sync.remote(QStringLiteral("c(Conflicted).txt")),
            FakeReply::xml(body));
    }
    const int allocations = m_service.uploads->allocateCount();

    HSync::HConflictedFileEvent event(t.sync.remote(QStringLiteral("c.txt")));
    event.setRemoteEntry(entryFor(t, QStringLiteral("c.txt"), remote, 2));
    QVERIFY(run(event));
    QVERIFY(event.succeeded());
    QCOMPARE(m_service.uploads->content(t.sync.remote(QStringLiteral("c.txt"))), local);
    const QString next = t.sync.remote(QStringLiteral("c(Conflicted 1).txt"));
    if (sameBytes) {
        QCOMPARE(event.conflictLocalPath(), t.sync.local(QStringLiteral("c(Conflicted).txt")));
        QVERIFY(!m_service.uploads->holds(next));
        // Only the local version of c.txt goes up; making the copy again would raise the count by
        // 2.
        QCOMPARE(m_service.uploads->allocateCount(), allocations + 1);
    } else {
        // With the first name taken by other bytes, the local path reported by the event and the
        // name used on the service must both move on to "(Conflicted 1)".
        QCOMPARE(event.conflictLocalPath(), t.sync.local(QStringLiteral("c(Conflicted 1).txt")));
        QCOMPARE(m_service.uploads->content(next), remote);
    }
}

void TestConflictedFileEvent::failsWithoutAFileOrExpectedValues()
{
    ThreeWay t(m_service);
    {
        // Neither listing values nor a row: nothing to compare with.
        t.sync.write(QStringLiteral("n.txt"), "x");
        HSync::HConflictedFileEvent event(t.sync.remote(QStringLiteral("n.txt")));
        QVERIFY(run(event));
        QVERIFY(!event.succeeded());
    }
    {
        // The reverse case: the expected values are there, but no file was written under this
        // name.
        HSync::HConflictedFileEvent event(t.sync.remote(QStringLiteral("vanished.txt")));
        event.setRemoteEntry(entryFor(t, QStringLiteral("vanished.txt"), "remote", 2));
        QVERIFY(run(event));
        QVERIFY(!event.succeeded());
    }
    // Neither failure may reach the service, not even to reserve an upload.
    QCOMPARE(m_service.uploads->allocateCount(), 0);
}

// Runs under QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestConflictedFileEvent)
#include "tst_conflictedfileevent.moc"
