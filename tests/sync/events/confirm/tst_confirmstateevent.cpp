/*
 * Runs the full state confirmation against small, controlled differences between the database, the
 * disk and the service's listing. A test arranges the three through ThreeWay, serves the listing,
 * runs an HConfirmStateEvent and then compares the recorded factory calls and the event's plan
 * with what it expects. Other tests feed it faulty listings or a root that is not the synced one,
 * where nothing may be planned at all. Scripted events stand in for real work where order,
 * counting or aborting matters. One service is shared by the whole class and reset after every
 * row.
 */
#include "../../support/scriptedevent.h"
#include "threeway.h"

#include "base/eventtype.h"
#include "blocks/blockindex.h"
#include "confirm/confirmentries.h"
#include "confirm/hconfirmstateevent.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "mounts.h"

#include <QtTest>
#include <functional>

using synctest::ThreeWay;

namespace {

// Changes the time without touching the bytes, so that two files can be made equal in everything
// but name and content.
bool setModified(const QString &path, qint64 seconds)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
}

QByteArray text(const char *s)
{
    return QByteArray(s);
}

// One row of the decision table: how the three pictures differ, and what
// the confirmation then asks for.
struct Decision
{
    // Runs on a fresh ThreeWay before its listing is served, so it may change the rows, the disk
    // and the listing alike.
    std::function<void(ThreeWay &)> setup;
    QStringList calls; // of the factory, in run order
    QStringList uploads;
    QStringList conflicts;
};

// Built on the first call and shared afterwards. The data function hands out just the names and
// the test looks the decision up again, so no function has to pass through a QTest column. Names
// must be unique, since a second insert under the same name replaces the first.
QHash<QString, Decision> &decisions()
{
    static QHash<QString, Decision> table;
    if (!table.isEmpty())
        return table;
    table.insert(QStringLiteral("new local file"),
        { [](ThreeWay &t) { t.sync.write(QStringLiteral("new.txt"), text("fresh")); }, {}, { "L:/new.txt" },
            {} });
    table.insert(QStringLiteral("local edit, service unchanged"),
        { [](ThreeWay &t) {
             t.synced(QStringLiteral("a.txt"), text("one"));
             // An unrelated new file on the service, so that a download and an upload have to come
             // out of the same run. The upload shows in the plan and not among the factory calls.
             t.list(QStringLiteral("other.txt"), text("new on the service"));
             t.sync.write(QStringLiteral("a.txt"), text("one and more"));
         },
            { "download R:/other.txt" }, { "L:/a.txt" }, {} });
    table.insert(QStringLiteral("edited on both sides"),
        { [](ThreeWay &t) {
             t.synced(QStringLiteral("b.txt"), text("base"));
             t.sync.write(QStringLiteral("b.txt"), text("local edit"));
             // Neither side holds the synced "base" any more: 4 bytes then, 10 here and 12 on the
             // service. With no side to prefer, the path becomes a conflict and is neither
             // uploaded nor downloaded.
             t.list(QStringLiteral("b.txt"), text("remote edit!"), 1500000000, 2);
         },
            {}, {}, { "R:/b.txt" } });
    table.insert(QStringLiteral("case-only local rename"),
        { [](ThreeWay &t) {
             const QString path = t.synced(QStringLiteral("a.txt"), text("same"));
             // The database and the service still say a.txt. This has to come out as one move, not
             // as a delete of a.txt plus an upload of A.txt.
             QFile::rename(path, t.sync.local(QStringLiteral("A.txt")));
         },
            { "localMove L:/a.txt >> L:/A.txt" }, {}, {} });
    table.insert(QStringLiteral("two names differing by case"),
        { [](ThreeWay &t) {
             t.synced(QStringLiteral("a.txt"), text("lower"));
             // Both files exist side by side, which takes a file system that tells case apart.
             // A.txt is then a new file and not a rename of a.txt.
             t.sync.write(QStringLiteral("A.txt"), text("upper"));
         },
            {}, { "L:/A.txt" }, {} });
    table.insert(QStringLiteral("non-Latin names of one length and size"),
        { [](ThreeWay &t) {
             const QString first = t.synced(QString::fromUtf8("жжж.txt"), text("12345"));
             const QString second = t.sync.write(QString::fromUtf8("щщщ.txt"), text("54321"));
             // Both files now have 5 bytes, the same modification second and names of equal
             // length. Only the letters tell them apart, so a comparison that loses non-Latin
             // letters would take the new file for the synced one and miss the upload.
             setModified(second, QFileInfo(first).lastModified().toSecsSinceEpoch());
         },
            {}, { QString::fromUtf8("L:/щщщ.txt") }, {} });
    table.insert(QStringLiteral("folder deleted locally with its files"),
        { [](ThreeWay &t) {
             t.synced(QStringLiteral("d/x.txt"), text("x"));
             t.synced(QStringLiteral("d/e/y.txt"), text("y"));
             // Two files and the nested folder d/e vanish as well, yet a single delete of the
             // topmost folder is expected.
             QDir(t.sync.local(QStringLiteral("d"))).removeRecursively();
         },
            { "localDelete L:/d" }, {}, {} });
    table.insert(QStringLiteral("new file on the service"),
        { [](ThreeWay &t) { t.list(QStringLiteral("r.txt"), text("remote")); }, { "download R:/r.txt" }, {},
            {} });
    table.insert(QStringLiteral("file deleted on the service"),
        { [](ThreeWay &t) {
             t.synced(QStringLiteral("gone.txt"), text("bye"));
             t.unlist(QStringLiteral("gone.txt"));
         },
            { "remoteDelete R:/gone.txt" }, {}, {} });
    table.insert(QStringLiteral("deleted locally, edited on the service"),
        { [](ThreeWay &t) {
             const QString path = t.synced(QStringLiteral("keep.txt"), text("v1"));
             QFile::remove(path);
             // The delete here was made against v1, which the service no longer holds. The newer
             // content wins and is fetched again.
             t.list(QStringLiteral("keep.txt"), text("v2 from elsewhere"), 1500000000, 2);
         },
            { "download R:/keep.txt" }, {}, {} });
    table.insert(QStringLiteral("new folder on the service"),
        { [](ThreeWay &t) { t.listing.addFolder(QStringLiteral("/Sync/rf")); }, { "remoteFolderAdded R:/rf" },
            {}, {} });
    table.insert(QStringLiteral("new local folder"),
        { [](ThreeWay &t) { QDir().mkpath(t.sync.local(QStringLiteral("lf"))); },
            { "localFolderAdded L:/lf" }, {}, {} });
    table.insert(QStringLiteral("folder gone on the service holding an unsynced file"),
        { [](ThreeWay &t) {
             t.synced(QStringLiteral("k/x.txt"), text("x"));
             t.unlist(QStringLiteral("k/x.txt"));
             t.unlistFolder(QStringLiteral("k"));
             // This file was never on the service, so the folder cannot go as a whole. Only x.txt
             // is deleted, k itself is not, and new.txt is uploaded.
             t.sync.write(QStringLiteral("k/new.txt"), text("not uploaded yet"));
         },
            { "remoteDelete R:/k/x.txt" }, { "L:/k/new.txt" }, {} });
    return table;
}

} // namespace

class TestConfirmStateEvent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void agreeingPicturesNeedNothing_data();
    void agreeingPicturesNeedNothing();
    void decidesEachDifference_data();
    void decidesEachDifference();
    void leavesRefusedNamesAlone_data();
    void leavesRefusedNamesAlone();
    void aBrokenListingChangesNothing_data();
    void aBrokenListingChangesNothing();
    void refusesARootThatIsNotTheSyncedOne_data();
    void refusesARootThatIsNotTheSyncedOne();
    void runsTheEventsInOrderAndCountsThem();
    void abortWaitsForAnEventThatMustStillReport();
    void signaturesTellNonLatinNamesApart();
    void readsTheServicesOwnListing();

private:
    synctest::SyncService m_service;
    // Shared with the handler that answers from it. Only readsTheServicesOwnListing puts files
    // into it; the other tests serve a listing of their own.
    std::shared_ptr<FakeHfsModel> m_model = std::make_shared<FakeHfsModel>();
};

void TestConfirmStateEvent::initTestCase()
{
    QVERIFY(m_service.start());
    m_model->addUser(QStringLiteral("u"), apitest::token());
    auto handler = std::make_shared<FakeHfsHandler>(m_model);
    // The client context that names the program is not set up here.
    handler->setChecks(FakeHfsHandler::FormContentType | FakeHfsHandler::KnownQueryFields);
    m_service.service.addHandler(handler);
}

void TestConfirmStateEvent::cleanupTestCase()
{
    m_service.stop();
}

// Runs after every data row, so that one row's replies and uploads do not reach the next.
void TestConfirmStateEvent::cleanup()
{
    m_service.reset();
}

void TestConfirmStateEvent::agreeingPicturesNeedNothing_data()
{
    // A chunkSize of 0 sends the listing in one piece; other values cut it into pieces of that
    // many bytes, wherever they fall in the XML.
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("moreFiles");
    QTest::newRow("one piece") << 0 << 0;
    QTest::newRow("1 byte pieces") << 1 << 0;
    QTest::newRow("13 byte pieces") << 13 << 0;
    // Records read several batches at a time, from pieces the reader is fed in parts.
    QTest::newRow("more files than a batch, 1 MiB pieces") << (1 << 20) << 9000;
}

void TestConfirmStateEvent::agreeingPicturesNeedNothing()
{
    QFETCH(int, chunkSize);
    QFETCH(int, moreFiles);
    ThreeWay t(m_service);
    QVERIFY(t.sync.isValid());
    t.synced(QStringLiteral("a.txt"), "alpha");
    // A name outside ASCII has to come out the same from the database, the disk and the listing,
    // or it would show up as a difference.
    t.synced(QString::fromUtf8("docs/ünïcode ж.txt"), "beta");
    // No file path implies this folder, so it must be matched through its own entry.
    t.syncedFolder(QStringLiteral("empty"));
    // One transaction around up to 9000 inserts spares a commit for each of them.
    QVERIFY(t.sync.database->beginTransaction());
    // The files spread over ten folders: number 25 becomes many5/f25.txt with the content "25".
    // With 9000 files each folder gets 900.
    for (int i = 0; i < moreFiles; ++i)
        t.synced(QStringLiteral("many%1/f%2.txt").arg(i % 10).arg(i), QByteArray::number(i));
    QVERIFY(t.sync.database->endTransaction(true));
    t.serve(chunkSize);

    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000000000));
    QVERIFY(t.run(event));
    QVERIFY2(event.succeeded(), qPrintable(event.error().message()));
    // Agreement is a success with nothing to run, not an error or a skipped confirmation.
    QCOMPARE(event.total(), 0);
    QCOMPARE(t.factory->calls, QStringList());
    QVERIFY(!event.plan().hasWork());
}

void TestConfirmStateEvent::decidesEachDifference_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : decisions().keys())
        QTest::newRow(qPrintable(name)) << name;
}

void TestConfirmStateEvent::decidesEachDifference()
{
    QFETCH(QString, name);
    const Decision decision = decisions().value(name);
    ThreeWay t(m_service);
    QVERIFY(t.sync.isValid());
    decision.setup(t);
    t.serve();

    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000000000));
    QVERIFY(t.run(event));
    // Compared unsorted, so the order in which the events are made is part of the decision.
    QCOMPARE(t.factory->calls, t.expand(decision.calls));
    QCOMPARE(event.plan().uploads, t.expand(decision.uploads));
    QCOMPARE(event.plan().conflicts.keys(), t.expand(decision.conflicts));
    // Nothing asked for a delete or a move of the root, whatever the case.
    for (const QString &call : qAsConst(t.factory->calls)) {
        // A call ends with its path, or with the target in the case of a move, so a call ending in
        // a root would be aimed at the root itself.
        QVERIFY2(!call.endsWith(t.sync.root()) && !call.endsWith(t.sync.remoteRoot()), qPrintable(call));
    }
}

void TestConfirmStateEvent::leavesRefusedNamesAlone_data()
{
    // How the pictures hold names this client refuses, and the calls that
    // remain; the refused files stay on disk or on the service as they were.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("calls");
    // H has an ordinary name and is still created; only the file in it is refused. The folder
    // tmpdir.tmp is refused itself, so no call is made for it or its content.
    QTest::newRow("refused files on the service") << "listed" << QStringList { "remoteFolderAdded R:/H" };
    // Windows keeps con and aux as device names, with or without an extension.
    QTest::newRow("reserved name on the service") << "reserved" << QStringList();
    QTest::newRow("older run's rows, file on disk") << "older" << QStringList();
    QTest::newRow("older run's rows, file gone from disk") << "older gone" << QStringList();
    QTest::newRow("older run's rows in a refused folder") << "older folder" << QStringList();
    QTest::newRow("moved on the service to a tmp name") << "moved tmp" << QStringList();
    QTest::newRow("moved on the service to a name with a colon") << "moved colon" << QStringList();
    // Nothing left to keep: the row goes as for a delete on both sides.
    QTest::newRow("moved on the service to a tmp name, then deleted here")
        << "moved tmp, gone" << QStringList { "remoteDelete R:/C/c1", "localDelete L:/C/c1" };
    QTest::newRow("folder moved on the service to a tmp name") << "moved folder" << QStringList();
    // The same bytes appear under another folder and another file name. Unlike the rows above,
    // this must not pass for a move, so the delete goes ahead.
    QTest::newRow("deleted on the service, its content refused elsewhere")
        << "deleted" << QStringList { "remoteFolderAdded R:/E", "remoteDelete R:/D/gone.txt" };
}

void TestConfirmStateEvent::leavesRefusedNamesAlone()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, calls);
    ThreeWay t(m_service);
    QVERIFY(t.sync.isValid());
    t.synced(QStringLiteral("A/a1"), "stays");
    // Relative paths that must still exist on disk after the run; each setup adds its own.
    QStringList onDisk { QStringLiteral("A/a1") };
    if (setup == QLatin1String("listed")) {
        t.list(QStringLiteral("H/x.tmp"), "temp");
        t.list(QStringLiteral("Thumbs.db"), "thumbs");
        t.list(QStringLiteral("~$doc.docx"), "lock");
        t.listing.addFolder(QStringLiteral("/Sync/tmpdir.tmp"));
        t.list(QStringLiteral("tmpdir.tmp/inner.txt"), "inner");
    } else if (setup == QLatin1String("reserved")) {
        t.list(QStringLiteral("con.txt"), "device");
        t.listing.addFolder(QStringLiteral("/Sync/aux"));
        t.list(QStringLiteral("aux/a.txt"), "in a device");
    } else if (setup.startsWith(QLatin1String("older"))) {
        // Downloaded and recorded before this client refused the names.
        t.synced(QStringLiteral("H/x.tmp"), "temp");
        t.synced(QStringLiteral("Thumbs.db"), "thumbs");
        t.synced(QStringLiteral("tmpdir.tmp/inner.txt"), "inner");
        onDisk << QStringLiteral("H/x.tmp") << QStringLiteral("Thumbs.db")
               << QStringLiteral("tmpdir.tmp/inner.txt");
        // The three "older" setups start from the same synced files, and two of them then remove
        // something from disk while the rows and the listing keep it.
        if (setup == QLatin1String("older gone")) {
            QFile::remove(t.sync.local(QStringLiteral("Thumbs.db")));
            onDisk.removeAll(QStringLiteral("Thumbs.db"));
        }
        if (setup == QLatin1String("older folder")) {
            QDir(t.sync.local(QStringLiteral("tmpdir.tmp"))).removeRecursively();
            onDisk.removeAll(QStringLiteral("tmpdir.tmp/inner.txt"));
        }
    } else if (setup.startsWith(QLatin1String("moved tmp"))) {
        t.synced(QStringLiteral("C/c1"), "c one");
        // The service's side of a move: the old path leaves the listing and the same bytes come
        // back under a refused name. Taken for a plain delete, it would cost the user the local
        // copy.
        t.unlist(QStringLiteral("C/c1"));
        t.list(QStringLiteral("C/c1.tmp"), "c one");
        if (setup.endsWith(QLatin1String("gone")))
            QFile::remove(t.sync.local(QStringLiteral("C/c1")));
        else
            onDisk << QStringLiteral("C/c1");
    } else if (setup == QLatin1String("moved colon")) {
        t.synced(QStringLiteral("C/c2"), "c two");
        t.unlist(QStringLiteral("C/c2"));
        t.list(QStringLiteral("C/c2:x"), "c two");
        onDisk << QStringLiteral("C/c2");
    } else if (setup == QLatin1String("moved folder")) {
        for (const QString &name : { QStringLiteral("b1"), QStringLiteral("b2") }) {
            // Each file gets bytes of its own, so b1 can be matched only with the b1 in B.tmp and
            // b2 only with the b2 there.
            t.synced(QStringLiteral("B/") + name, "content of " + name.toLatin1());
            t.unlist(QStringLiteral("B/") + name);
            t.list(QStringLiteral("B.tmp/") + name, "content of " + name.toLatin1());
        }
        t.unlistFolder(QStringLiteral("B"));
        t.listing.addFolder(QStringLiteral("/Sync/B.tmp"));
        onDisk << QStringLiteral("B/b1") << QStringLiteral("B/b2");
    } else if (setup == QLatin1String("deleted")) {
        t.synced(QStringLiteral("D/gone.txt"), "same");
        t.unlist(QStringLiteral("D/gone.txt"));
        t.list(QStringLiteral("E/other.tmp"), "same");
        // The delete is recorded as a call but not carried out, so the file is still expected on
        // disk.
        onDisk << QStringLiteral("D/gone.txt");
    }
    t.serve();

    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000000000));
    QVERIFY(t.run(event));
    QCOMPARE(t.factory->calls, t.expand(calls));
    // A refused file on disk must not be mistaken for a new one and sent up.
    QCOMPARE(event.plan().uploads, QStringList());
    for (const QString &relative : qAsConst(onDisk))
        QVERIFY2(QFile::exists(t.sync.local(relative)), qPrintable(relative));
    QCOMPARE(m_service.uploads->paths(), QStringList());
}

void TestConfirmStateEvent::aBrokenListingChangesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("stated file total differs") << "files";
    QTest::newRow("stated folder total differs") << "folders";
    QTest::newRow("broken XML") << "xml";
    QTest::newRow("stream cut") << "cut";
    QTest::newRow("listing error") << "500";
    QTest::newRow("share listing error") << "shares";
}

// The setup holds one difference that would lead to a delete and one that would lead to an upload.
// A plan drawn from an incomplete or failed listing would therefore show itself at once.
void TestConfirmStateEvent::aBrokenListingChangesNothing()
{
    QFETCH(QString, fault);
    ThreeWay t(m_service);
    t.synced(QStringLiteral("stays.txt"), "kept");
    t.synced(QStringLiteral("only/here.txt"), "kept too");
    t.unlist(QStringLiteral("only/here.txt")); // would be a delete
    t.sync.write(QStringLiteral("new.txt"), "would be an upload");
    // Only stays.txt is left in the listing, so a stated total of five cannot match. The XML
    // itself is well formed, and the fault can be seen only by counting.
    if (fault == QLatin1String("files"))
        t.listing.statedFiles = 5;
    if (fault == QLatin1String("folders"))
        t.listing.statedFolders = 9;
    QByteArray body = t.listing.toXml();
    // Pieces of 7 bytes let the reader take in records before it meets the fault.
    FakeReply reply = FakeReply::xml(body).chunked(7);
    // Half of the listing followed by markup that no XML parser accepts.
    if (fault == QLatin1String("xml"))
        reply = FakeReply::xml(body.left(body.size() / 2) + "<<</file>").chunked(7);
    // The same half without bad markup: the reply simply ends before the document is closed.
    if (fault == QLatin1String("cut"))
        reply = FakeReply::xml(body.left(body.size() / 2));
    if (fault == QLatin1String("500"))
        reply = FakeReply::withStatus(500, "no");
    t.serveListing(reply);
    // The main listing is whole here; only the request for the shares fails, and that alone must
    // stop the confirmation.
    if (fault == QLatin1String("shares"))
        m_service.service.route(
            "GET", QStringLiteral("/rest/webrest/u/action/listFolderShares"), FakeReply::withStatus(500));
    const int rows = t.sync.database->getAllFiles().size();

    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000000000));
    QVERIFY(t.run(event));
    QVERIFY(!event.succeeded());
    QVERIFY(event.error().code() != Error::NoError);
    QCOMPARE(t.factory->calls, QStringList());
    QVERIFY(!event.plan().hasWork());
    // Rows must survive as well, since a lost row would make its file look new in the next
    // confirmation.
    QCOMPARE(t.sync.database->getAllFiles().size(), rows);
    QVERIFY(QFile::exists(t.sync.local(QStringLiteral("only/here.txt"))));
    QCOMPARE(m_service.uploads->paths(), QStringList());
}

void TestConfirmStateEvent::refusesARootThatIsNotTheSyncedOne_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("root gone") << "gone";
    QTest::newRow("drive no longer mounted") << "unmounted";
    QTest::newRow("other drive at the root") << "device";
    QTest::newRow("new empty file system at the mount point") << "remounted";
    QTest::newRow("state file gone with every file") << "statefile";
}

void TestConfirmStateEvent::refusesARootThatIsNotTheSyncedOne()
{
    QFETCH(QString, how);
    ThreeWay t(m_service);
    t.synced(QStringLiteral("a/one.txt"), "1");
    t.synced(QStringLiteral("b/two.txt"), "2");
    t.serve();
    // The record of the drive lies beside the database, outside the sync root, so it outlives the
    // loss of the root.
    const QString record = t.sync.config->databasepath + QStringLiteral(".root");
    const QString stateFile = t.sync.root() + QStringLiteral("/.harvoboxsyncstate");
    // Has to be on disk before the first confirmation, so that its later absence is a change from
    // what that run saw.
    if (how == QLatin1String("statefile"))
        QVERIFY(t.sync.config->save(stateFile));
    {
        // A first confirmation records the drive.
        HSync::HConfirmStateEvent first(synctest::timeUuid(1700000000000));
        QVERIFY(t.run(first));
        QVERIFY(first.succeeded());
        QVERIFY(QFile::exists(record));
    }
    if (how == QLatin1String("gone")) {
        QVERIFY(QDir(t.sync.root()).removeRecursively());
    } else if (how == QLatin1String("statefile")) {
        QVERIFY(QFile::remove(stateFile));
        // The root itself stays, but empty: without the state file this must not be read as the
        // user deleting everything.
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b") })
            QVERIFY(QDir(t.sync.local(name)).removeRecursively());
    } else {
        // What an unmount leaves: the folder's drive is not the recorded one.
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Three kinds of recorded mount point: a path that does not exist, an empty one, and the
        // one the root really lies on.
        QByteArray mount = how == QLatin1String("unmounted") ? "/no/such/mount/point" : "";
        if (how == QLatin1String("remounted"))
            mount = platform::mountForPath(t.sync.root()).mountPoint.toUtf8();
        // The device number is one off from the real one, so it cannot match: if the root lies on
        // device 50, the record says 51. The rows that get here differ only in the mount line.
        file.write("device=" + QByteArray::number(platform::deviceOf(t.sync.root()) + 1) + "\nmount=" + mount
            + "\n");
        file.close();
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b") })
            QVERIFY(QDir(t.sync.local(name)).removeRecursively());
    }

    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000001000));
    QVERIFY(t.run(event));
    QVERIFY(!event.succeeded());
    QCOMPARE(event.error().code(), Error::DoesNotExist);
    QCOMPARE(t.factory->calls, QStringList());
    // Both files are gone from disk, yet their rows remain, so nothing was taken for a local
    // delete.
    QCOMPARE(t.sync.database->getFilesByState().size(), 2);
    // The user is told until the folder is back.
    QVERIFY(HSync::BlockIndex::isSyncRootRefused());
    // The refusal is kept in shared state that outlives the event, so it is dropped before the
    // next test.
    HSync::BlockIndex::destroyInstance();
}

void TestConfirmStateEvent::runsTheEventsInOrderAndCountsThem()
{
    ThreeWay t(m_service);
    t.synced(QStringLiteral("moved.txt"), "m");
    QFile::rename(t.sync.local(QStringLiteral("moved.txt")), t.sync.local(QStringLiteral("Moved.txt")));
    t.list(QStringLiteral("remote.txt"), "r");
    QDir().mkpath(t.sync.local(QStringLiteral("newfolder")));
    t.sync.write(QStringLiteral("up.txt"), "up");
    t.serve();
    QStringList started;
    // Takes the place of the default events. The call is captured by value because the reference
    // is valid only while the maker runs, and the list fills on eventCompleted, so it gives the
    // order in which the events finish.
    t.factory->maker = [&started](const QString &call) {
        auto *event = new synctest::ScriptedEvent(call);
        event->onDestroyed = [](const QString &) {};
        QObject::connect(
            event, &HSync::HAbstractEvent::eventCompleted, [&started, call] { started.append(call); });
        return event;
    };

    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000000000));
    QVERIFY(t.run(event));
    QVERIFY(event.succeeded());
    // Three events from the factory and the upload of up.txt, which counts as a step of its own.
    QCOMPARE(event.total(), 4);
    QCOMPARE(event.done(), 4);
    // The move comes first, then the download, then the new local folder.
    QCOMPARE(started,
        t.expand(QStringList { "localMove L:/moved.txt >> L:/Moved.txt", "download R:/remote.txt",
            "localFolderAdded L:/newfolder" }));
    // The upload may reach the service after the event has completed, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.uploads->paths(), QStringList { t.sync.remote("up.txt") }, 20000);
}

// An event that answers an abort with false still has to report its end. The confirmation must
// pass that answer on, hold back its own eventCompleted until the running event finishes, and
// start nothing further.
void TestConfirmStateEvent::abortWaitsForAnEventThatMustStillReport()
{
    ThreeWay t(m_service);
    t.list(QStringLiteral("one.txt"), "1");
    QDir().mkpath(t.sync.local(QStringLiteral("later")));
    t.serve();
    QPointer<synctest::ScriptedEvent> running;
    int made = 0;
    t.factory->maker = [&](const QString &call) {
        auto *event = new synctest::ScriptedEvent(call);
        // Only the first event made is held open and refuses the abort. The QPointer turns null if
        // that event is deleted, so the waiting condition below never reads a dead object.
        if (made++ == 0) {
            event->completion = synctest::ScriptedEvent::Completion::Manual;
            event->abortAnswer = false;
            running = event;
        }
        return event;
    };
    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000000000));
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    // Started by hand and not through t.run, because the test has to step in while an event is
    // running.
    QVERIFY(event.start());
    // Reached only after the listing has been read and the plan is being carried out, so the abort
    // hits a running event.
    QTRY_VERIFY_WITH_TIMEOUT(running && running->starts == 1, 20000);
    QVERIFY(!event.abortEvent());
    QCOMPARE(completed.count(), 0);
    running->finish();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 5000);
    QCOMPARE(t.factory->calls.size(), 2); // both made, the second never started
}

void TestConfirmStateEvent::signaturesTellNonLatinNamesApart()
{
    const auto a = HSync::ConfirmSignature::of(5, 7, QString::fromUtf8("/s/жжж"));
    // The numbers and the name lengths are equal, so only the letters can make the two signatures
    // differ. Turning them into a one-byte encoding that lacks them would make both names the
    // same.
    const auto b = HSync::ConfirmSignature::of(5, 7, QString::fromUtf8("/s/щщщ"));
    QVERIFY(a != b);
    QCOMPARE(
        HSync::ConfirmSignature::of(5, 7, QStringLiteral("/s/a")), HSync::ConfirmSignature::of(5, 7, "/s/a"));
    // The path is not enough either: a change in one of the numbers must give another signature.
    QVERIFY(HSync::ConfirmSignature::of(5, 7, "/s/a") != HSync::ConfirmSignature::of(5, 8, "/s/a"));
}

// Here the listing comes from the fake service's model and not from t.serve(), so the reader meets
// a format that ThreeWay did not write. The two synced files must match it without a call, and
// only the folder g and its file are new.
void TestConfirmStateEvent::readsTheServicesOwnListing()
{
    ThreeWay t(m_service);
    const QString a = t.synced(QStringLiteral("a.txt"), "alpha");
    const QString b = t.synced(QStringLiteral("f/b.txt"), "beta");
    // Registers a file in the model with its hash, size, time and content. With a local path the
    // time is copied from the disk file, so that both sides agree; an empty path stands for a file
    // unknown here and gets a fixed time.
    const auto put = [this](const QString &path, const QByteArray &content, const QString &local) {
        m_model->addFile(QStringLiteral("u"), QStringLiteral("Harvo"), QStringLiteral("Sync"), path,
            synctest::SyncTestContext::md5(content), content.size());
        const QDateTime time = local.isEmpty() ? QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC)
                                               : QFileInfo(local).lastModified();
        m_model->setFileDetails(QStringLiteral("u"), QStringLiteral("Harvo"), QStringLiteral("Sync"), path,
            QString(), time, content);
    };
    put(QStringLiteral("/a.txt"), "alpha", a);
    put(QStringLiteral("/f/b.txt"), "beta", b);
    put(QStringLiteral("/g/new.txt"), "from another device", QString());
    // Only the share listing is routed by hand, as an empty one.
    m_service.service.route("GET", QStringLiteral("/rest/webrest/u/action/listFolderShares"),
        FakeReply::xml(synctest::emptyShareListing()));

    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000000000));
    QVERIFY(t.run(event));
    // The folder has to come before the file that is downloaded into it.
    QCOMPARE(t.factory->calls, t.expand(QStringList { "remoteFolderAdded R:/g", "download R:/g/new.txt" }));
    QVERIFY(event.plan().uploads.isEmpty());
}

QTEST_GUILESS_MAIN(TestConfirmStateEvent)
#include "tst_confirmstateevent.moc"
