/*
 * Runs restore events against a scripted service and checks what they create on disk, what they
 * note in the folder cache and which files they pass on. A test routes the listing of one remote
 * folder, runs the event on it and then reads the result from the test context. The inner download
 * is replaced through a process-wide maker by a recorder that fetches nothing, so the checks rest
 * on the file entries it was given. The service lives through the whole run, while the context and
 * the list of recorders start afresh for each test.
 */
#include "../support/eventrun.h"
#include "../support/syncservice.h"
#include "../support/synctestcontext.h"
#include "base/eventtype.h"
#include "queue/queuequestions.h"
#include "restore/hrestoreevent.h"
#include "restore/restoredownload.h"

#include <QSignalSpy>
#include <QtTest>

using synctest::SyncService;
using synctest::SyncTestContext;

namespace {

// The inner download as the restore event meets it: it records the files
// handed to it and completes as told.
class RecordingDownload : public HSync::HAbstractEvent,
                          public HSync::RestoreDownload,
                          public HSync::DownloadCancelling
{
public:
    RecordingDownload()
        : HAbstractEvent(QStringLiteral("HDownloadEvent"))
    {
        // The restore event makes its download itself through the maker, so registering here is
        // how a test gets hold of the object.
        made().append(this);
    }
    // The list is one static shared by all tests and must be cleared between them. QPointer turns
    // null when a download is deleted, so a test can check that the entry is still alive before it
    // reads it.
    static QList<QPointer<RecordingDownload>> &made()
    {
        static QList<QPointer<RecordingDownload>> events;
        return events;
    }

    bool start() override
    {
        markStarted();
        // The activity is added before completion is asked for, so it is there when the outer
        // event completes. The first test expects to find just this one activity on the restore
        // event.
        addActivity(SyncActivity(HSync::DownloadActivity, files.size(), OriginRecord()));
        completeLater();
        return true;
    }
    bool abortEvent() override
    {
        aborted = true;
        return true;
    }
    QString describe() const override { return QStringLiteral("recording"); }
    int type() const override { return HSync::DownloadEventType; }
    bool isLocalOrigin() const override { return false; }
    bool coversPath(const QString &path) const override { return paths().contains(path); }
    HUuid uuid() const override { return mUuid; }
    bool succeeded() const override { return true; }

    void setUuid(const HUuid &uuid) override { mUuid = uuid; }
    // Refuses a second file with the same local path. The comparison is exact, so two names that
    // differ in letter case count as two files.
    bool insertFile(const SyncManagerMessage::SyncFile &file) override
    {
        if (paths().contains(file.localPath))
            return false;
        files.append(file);
        return true;
    }
    int fileCount() const override { return files.size(); }
    bool cancelFilesUnder(const QString &) override { return true; }

    // Keeps the order in which the files were inserted. The tests compare whole lists, so they
    // check the order as well as the names.
    QStringList paths() const
    {
        QStringList list;
        for (const auto &file : files)
            list.append(file.localPath);
        return list;
    }

    QList<SyncManagerMessage::SyncFile> files;
    HUuid mUuid;
    bool aborted = false;
};

// Builds the revision part of a file entry. Number 3, the default size 5 and the checksum are the
// values the first test compares. The two times lie one second apart, so a mix-up of created and
// modified would show.
QByteArray revision(const char *state, int size = 5)
{
    return QByteArray("<currentRevision><number>3</number><state>") + state + "</state><size>"
        + QByteArray::number(size)
        + "</size><md5>0123456789abcdef0123456789abcdef</md5>"
          "<created>2024-01-02-T03:04:05Z</created><modified>2024-01-02-T03:04:06Z</modified>"
          "</currentRevision>";
}

// The path element holds the parent, not the folder itself: parent "/x" with name "r" stands for
// "/x/r".
QByteArray folder(const QString &parent, const QString &name)
{
    return "<folder name=\"" + name.toUtf8() + "\"><path>" + parent.toUtf8() + "</path></folder>";
}

// A file entry carries no path of its own. It belongs to the folder entry that stands before it in
// the listing, so the order in which a test joins these pieces decides where each file lies.
QByteArray file(const QString &name, const char *state = "COMPLETED")
{
    return "<file name=\"" + name.toUtf8() + "\">" + revision(state) + "</file>";
}

} // namespace

class TestRestoreEvent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void restoresWhatLiesInsideTheFolder();
    void aTreeWithoutFilesMakesItsFolders();
    void leavesRefusedNamesOnTheService();
    void aFolderInAnotherUnicodeForm();
    void aFailedListingFails();
    void abortCancelsTheListing();
    void aFolderOutsideTheRootIsRefused();

private:
    QString root() const { return SyncService::storageRoot(); }
    // The path under the root goes into the route just as the caller spells it: "r" answers
    // requests for the root followed by "/r?mode=list". A status other than 200 makes the same
    // route serve a failed listing.
    void serveListing(const QString &relative, const QByteArray &body, int status = 200)
    {
        m_service.service.route("*",
            QStringLiteral("/hfs") + root() + QLatin1Char('/') + relative + QStringLiteral("?mode=list"),
            FakeReply::xml("<list>" + body + "</list>", status));
    }

    SyncService m_service;
    std::unique_ptr<SyncTestContext> m_sync;
};

void TestRestoreEvent::initTestCase()
{
    QVERIFY(m_service.start());
    m_service.serveStorage();
    // The maker is global and stays set until cleanupTestCase. A test that replaces it has to put
    // this one back, or the tests after it get no download.
    HSync::setRestoreDownloadMaker([] { return new RecordingDownload(); });
}

void TestRestoreEvent::cleanupTestCase()
{
    HSync::setRestoreDownloadMaker({});
    m_service.stop();
}

void TestRestoreEvent::init()
{
    // Without this, first() and size() would still count the recorders of the test before.
    RecordingDownload::made().clear();
    m_sync = std::make_unique<SyncTestContext>(root());
    QVERIFY(m_sync->isValid());
}

void TestRestoreEvent::cleanup()
{
    // The context goes before the service is reset, so nothing of the sync side outlives the
    // routes it was given.
    m_sync.reset();
    m_service.reset();
}

void TestRestoreEvent::restoresWhatLiesInsideTheFolder()
{
    SyncTestContext &sync = *m_sync;
    const QString r = root() + QStringLiteral("/r");
    // Read in order, a.txt and half.txt lie in r, b.txt in r/sub, x.txt in the sibling "other",
    // evil.txt in the parent reached by "..", and c.txt in r spelled as "R".
    serveListing(QStringLiteral("r"),
        folder(root(), QStringLiteral("r")) + file(QStringLiteral("a.txt"))
            + file(QStringLiteral("half.txt"), "completed") + folder(r, QStringLiteral("sub"))
            + file(QStringLiteral("b.txt"))
            // Beside the folder, climbing out of it, and the folder in capitals.
            + folder(root(), QStringLiteral("other")) + file(QStringLiteral("x.txt"))
            + folder(r, QStringLiteral("..")) + file(QStringLiteral("evil.txt"))
            + folder(root(), QStringLiteral("R")) + file(QStringLiteral("c.txt")));
    HSync::HRestoreEvent event(r, synctest::timeUuid(7000));
    // Before the start no download exists, so the event covers no path and has nothing to cancel.
    QVERIFY(!event.coversPath(sync.local(QStringLiteral("r/a.txt"))));
    QVERIFY(!event.cancelFilesUnder(sync.local(QStringLiteral("r"))));
    QCOMPARE(
        event.describe(), QStringLiteral("Restore : %1 >> %2 >> /").arg(r, sync.local(QStringLiteral("r"))));

    QVERIFY(synctest::runEvent(event, false));
    QVERIFY(event.succeeded());
    QCOMPARE(RecordingDownload::made().size(), 1);
    RecordingDownload *download = RecordingDownload::made().first();
    QVERIFY(download);
    QVERIFY(download->isStarted());
    // The id given to the restore event must reach the inner download unchanged.
    QCOMPARE(download->uuid(), synctest::timeUuid(7000));
    // Three of the six files remain, in listing order. half.txt is dropped because its state is
    // "completed" in small letters, x.txt and evil.txt because they lie outside r. c.txt is kept
    // and placed under "r", the spelling that was asked for.
    QCOMPARE(download->paths(),
        (QStringList { sync.local(QStringLiteral("r/a.txt")), sync.local(QStringLiteral("r/sub/b.txt")),
            sync.local(QStringLiteral("r/c.txt")) }));
    const SyncManagerMessage::SyncFile &a = download->files.first();
    QCOMPARE(a.remotePath, r + QStringLiteral("/a.txt"));
    QCOMPARE(a.size, qint64(5));
    QCOMPARE(a.revision, 3);
    QCOMPARE(a.checksum, QStringLiteral("0123456789abcdef0123456789abcdef"));
    // The listing writes its times as "2024-01-02-T03:04:06Z", with a dash before the T. They are
    // read as UTC, so the result must not depend on the zone of the machine.
    QCOMPARE(qint64(a.modified), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 6), Qt::UTC).toSecsSinceEpoch());
    QCOMPARE(qint64(a.created), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC).toSecsSinceEpoch());
    QCOMPARE(int(a.state), int(SyncManagerMessage::SyncFile::Completed));
    QCOMPARE(event.activities().size(), 1);
    QCOMPARE(event.activities().first().kind, int(HSync::DownloadActivity));

    // The recorder writes nothing to disk, so this folder can only come from the restore event
    // itself.
    QVERIFY(QFileInfo(sync.local(QStringLiteral("r/sub"))).isDir());
    QVERIFY(sync.context->folder_cache->contains(sync.local(QStringLiteral("r/sub"))));
    QVERIFY(!QFileInfo::exists(sync.local(QStringLiteral("other"))));
    QVERIFY(!QFileInfo::exists(sync.local(QStringLiteral("R"))));
    QVERIFY(!QFileInfo::exists(sync.outside(QStringLiteral("evil.txt"))));
}

void TestRestoreEvent::aTreeWithoutFilesMakesItsFolders()
{
    SyncTestContext &sync = *m_sync;
    const QString e = root() + QStringLiteral("/e");
    serveListing(
        QStringLiteral("e"), folder(root(), QStringLiteral("e")) + folder(e, QStringLiteral("inner")));
    HSync::HRestoreEvent event(e, HUuid());
    QVERIFY(synctest::runEvent(event, false));
    QVERIFY(event.succeeded());
    // With no file to fetch, no download is made at all, and the event still succeeds.
    QVERIFY(RecordingDownload::made().isEmpty());
    QVERIFY(sync.context->folder_cache->contains(sync.local(QStringLiteral("e"))));
    QVERIFY(QFileInfo(sync.local(QStringLiteral("e/inner"))).isDir());
}

void TestRestoreEvent::leavesRefusedNamesOnTheService()
{
    SyncTestContext &sync = *m_sync;
    const QString r = root() + QStringLiteral("/r");
    // inner.txt and d.txt have ordinary names but stand in folders whose names are refused, so
    // they must be left out together with their folders. That leaves a.txt alone.
    serveListing(QStringLiteral("r"),
        folder(root(), QStringLiteral("r")) + file(QStringLiteral("a.txt")) + file(QStringLiteral("x.tmp"))
            + file(QStringLiteral("Thumbs.db")) + file(QStringLiteral("~$doc.docx"))
            + folder(r, QStringLiteral("tmpdir.tmp")) + file(QStringLiteral("inner.txt"))
            + folder(r, QStringLiteral("con")) + file(QStringLiteral("d.txt")));
    HSync::HRestoreEvent event(r, HUuid());
    QVERIFY(synctest::runEvent(event, false));
    QVERIFY(event.succeeded());
    QCOMPARE(RecordingDownload::made().size(), 1);
    QCOMPARE(
        RecordingDownload::made().first()->paths(), QStringList { sync.local(QStringLiteral("r/a.txt")) });
    for (const QString &name : { QStringLiteral("r/tmpdir.tmp"), QStringLiteral("r/con") }) {
        QVERIFY2(!QFileInfo::exists(sync.local(name)), qPrintable(name));
        // A refused folder must be absent from the cache too, or the cache would tell of a folder
        // that is not on disk.
        QVERIFY2(!sync.context->folder_cache->contains(sync.local(name)), qPrintable(name));
    }
}

void TestRestoreEvent::aFolderInAnotherUnicodeForm()
{
    SyncTestContext &sync = *m_sync;
    // Both strings show the same word: nfc ends in the single code point U+00E9, nfd in a plain e
    // followed by the combining accent U+0301. As QStrings they are unequal, so a plain comparison
    // would take the listed folder for a different one.
    const QString nfc = QStringLiteral("caf\u00e9");
    const QString nfd = QStringLiteral("cafe\u0301");
    serveListing(nfc, folder(root(), nfd) + file(QStringLiteral("menu.txt")));
    HSync::HRestoreEvent event(root() + QLatin1Char('/') + nfc, HUuid());
    QVERIFY(synctest::runEvent(event, false));
    QVERIFY(event.succeeded());
    QCOMPARE(RecordingDownload::made().size(), 1);
    // The local path follows the form that was asked for, not the form in the listing.
    QCOMPARE(RecordingDownload::made().first()->paths(),
        QStringList { sync.local(nfc + QStringLiteral("/menu.txt")) });
}

void TestRestoreEvent::aFailedListingFails()
{
    serveListing(QStringLiteral("f"), QByteArray(), 500);
    HSync::HRestoreEvent event(root() + QStringLiteral("/f"), HUuid());
    // A failed listing still completes the event. The failure shows in succeeded(), not in a
    // missing completion.
    QVERIFY(synctest::runEvent(event, false));
    QVERIFY(!event.succeeded());
    QVERIFY(RecordingDownload::made().isEmpty());

    // Files that no download event takes are not restored.
    HSync::setRestoreDownloadMaker({});
    serveListing(QStringLiteral("g"), folder(root(), QStringLiteral("g")) + file(QStringLiteral("a.txt")));
    HSync::HRestoreEvent unserved(root() + QStringLiteral("/g"), HUuid());
    // The result is kept and checked after the maker is back. QVERIFY returns from the function
    // when it fails, which would leave the later tests without a maker.
    const bool ran = synctest::runEvent(unserved, false);
    HSync::setRestoreDownloadMaker([] { return new RecordingDownload(); });
    QVERIFY(ran);
    QVERIFY(!unserved.succeeded());
}

void TestRestoreEvent::abortCancelsTheListing()
{
    m_service.service.route(
        "*", QStringLiteral("/hfs") + root() + QStringLiteral("/slow?mode=list"), FakeReply::stalled());
    auto *event = new HSync::HRestoreEvent(root() + QStringLiteral("/slow"), HUuid());
    QSignalSpy completed(event, &HSync::HAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    // The abort is meant to meet a listing under way, so the test waits until the request has
    // reached the service. The route then stalls and the event cannot finish first.
    QTRY_VERIFY_WITH_TIMEOUT(!m_service.service.requests().isEmpty(), 10000);
    QVERIFY(event->abortEvent());
    // An aborted event gives no completion signal, so its owner must not wait for one before
    // deleting it.
    QCOMPARE(completed.count(), 0);
    delete event;
}

void TestRestoreEvent::aFolderOutsideTheRootIsRefused()
{
    HSync::HRestoreEvent event(QStringLiteral("/alice/Harvo/Other"), HUuid());
    QVERIFY(synctest::runEvent(event, false));
    QVERIFY(!event.succeeded());
    // This path begins with the root as text but leads out of it through "..", so a plain prefix
    // comparison would let it pass.
    HSync::HRestoreEvent climbing(root() + QStringLiteral("/../Other"), HUuid());
    QVERIFY(synctest::runEvent(climbing, false));
    QVERIFY(!climbing.succeeded());
    // Both paths are refused before anything is sent. The service has seen no request from either
    // event.
    QVERIFY(m_service.service.requests().isEmpty());
}

QTEST_GUILESS_MAIN(TestRestoreEvent)
#include "tst_restoreevent.moc"
