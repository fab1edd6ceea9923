/*
 * Checks what a full state confirmation plans when a local edit or a new local file meets a change
 * on the service. Each row first syncs files, then changes the disk and the listing, serves that
 * listing and runs one HConfirmStateEvent. The outcome is read in three places: the calls recorded
 * by the factory, the event's plan, and the bytes left on disk. In the expected lists L: marks a
 * path on the local side and R: one on the service.
 */
#include "threeway.h"

#include "filesystem.h"

#include <QtTest>

using synctest::ThreeWay;

namespace {

// Opening with ReadWrite keeps the content, and setFileTime needs an open file. Returns false if
// either step fails.
bool setModified(const QString &path, qint64 seconds)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
}

// The marker for an unreadable file keeps a missing file from comparing equal to an empty one.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A synced file saved again here: other bytes, a later time.
void editHere(ThreeWay &t, const QString &relative, const QByteArray &bytes)
{
    const QString path = t.sync.local(relative);
    // Taken before the write, which moves the time itself. Adding 100 seconds to the old time
    // makes the edit later even when sync and edit fall within the same second.
    const qint64 before = QFileInfo(path).lastModified().toSecsSinceEpoch();
    QVERIFY(!t.sync.write(relative, bytes).isEmpty());
    QVERIFY(setModified(path, before + 100));
}

} // namespace

// The rules of a full state confirmation where the local side differs from
// what was last synced while the service changed too: whatever the service's
// change (an edit, a delete, a move, a file that became a folder or a folder
// that became a file), the local content the service never saw is kept and
// goes up, and nothing the service holds is overwritten by it.
class TestConfirmResolver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void keepsWhatTheServiceHasNotSeen_data();
    void keepsWhatTheServiceHasNotSeen();
    void editOnAChangedRootIsAConflict_data();
    void editOnAChangedRootIsAConflict();

private:
    synctest::SyncService m_service;
};

void TestConfirmResolver::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestConfirmResolver::cleanupTestCase()
{
    m_service.stop();
}

// Qt Test runs this after every data row, because one service serves them all.
void TestConfirmResolver::cleanup()
{
    m_service.reset();
}

void TestConfirmResolver::keepsWhatTheServiceHasNotSeen_data()
{
    QTest::addColumn<QString>("change"); // on the service
    QTest::addColumn<QStringList>("calls"); // of the factory, sorted
    QTest::addColumn<QStringList>("uploads");
    QTest::addColumn<QStringList>("conflicts");
    QTest::addColumn<QStringList>("kept"); // "relative=bytes" on disk afterwards

    QTest::newRow("edit") << "edit" << QStringList() << QStringList() << QStringList { "R:/x.txt" }
                          << QStringList { "x.txt=edited here" };
    QTest::newRow("delete") << "delete" << QStringList() << QStringList { "L:/x.txt" } << QStringList()
                            << QStringList { "x.txt=edited here" };
    // The old content turns up under another name, but the edited x.txt no longer has that
    // content. So moved.txt is downloaded and x.txt goes up as its own file, with no local move.
    QTest::newRow("move") << "move" << QStringList { "download R:/moved.txt" } << QStringList { "L:/x.txt" }
                          << QStringList() << QStringList { "x.txt=edited here" };
    // The service's folder needs the name x.txt, so the edited file steps aside. The suffix goes
    // before the extension: x.txt becomes x(Conflicted).txt and is uploaded under that name.
    QTest::newRow("file became a folder")
        << "to folder" << QStringList { "download R:/x.txt/in.txt", "remoteFolderAdded R:/x.txt" }
        << QStringList { "L:/x(Conflicted).txt" } << QStringList()
        << QStringList { "x(Conflicted).txt=edited here" };
    // The unedited a1 may be deleted, but A/new has to survive although the service now has a file
    // called A.
    QTest::newRow("folder with a new file became a file")
        << "to file" << QStringList { "download R:/A", "remoteDelete R:/A/a1" } << QStringList()
        << QStringList() << QStringList { "A/new=made here" };
    // With a1 edited, the remoteDelete of the row above must no longer appear.
    QTest::newRow("folder with an edited file became a file")
        << "to file, edited" << QStringList { "download R:/A" } << QStringList() << QStringList()
        << QStringList { "A/a1=edited here" };
    // The whole folder is renamed, so its file is uploaded from the new path, and the folder is
    // announced as added under the new name.
    QTest::newRow("new folder here, a file of its name on the service")
        << "new folder" << QStringList { "download R:/N", "localFolderAdded L:/N(Conflicted)" }
        << QStringList { "L:/N(Conflicted)/f.txt" } << QStringList()
        << QStringList { "N(Conflicted)/f.txt=made here" };
}

void TestConfirmResolver::keepsWhatTheServiceHasNotSeen()
{
    QFETCH(QString, change);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, uploads);
    QFETCH(QStringList, conflicts);
    QFETCH(QStringList, kept);

    ThreeWay t(m_service);
    QVERIFY(t.sync.isValid());
    // A control file that agrees everywhere; its bytes are checked again at the end.
    t.synced(QStringLiteral("stays.txt"), "untouched");
    if (change == QLatin1String("edit")) {
        t.synced(QStringLiteral("x.txt"), "as synced");
        editHere(t, QStringLiteral("x.txt"), "edited here");
        t.list(QStringLiteral("x.txt"), "edited on the service", 1500000000, 2);
    } else if (change == QLatin1String("delete")) {
        t.synced(QStringLiteral("x.txt"), "as synced");
        editHere(t, QStringLiteral("x.txt"), "edited here");
        t.unlist(QStringLiteral("x.txt"));
    } else if (change == QLatin1String("move")) {
        t.synced(QStringLiteral("x.txt"), "as synced");
        editHere(t, QStringLiteral("x.txt"), "edited here");
        // In a listing a move shows as one path gone and the same bytes under another.
        t.unlist(QStringLiteral("x.txt"));
        t.list(QStringLiteral("moved.txt"), "as synced");
    } else if (change == QLatin1String("to folder")) {
        t.synced(QStringLiteral("x.txt"), "as synced");
        editHere(t, QStringLiteral("x.txt"), "edited here");
        t.unlist(QStringLiteral("x.txt"));
        t.listing.addFolder(QStringLiteral("/Sync/x.txt"));
        t.list(QStringLiteral("x.txt/in.txt"), "inside the service's folder");
    } else if (change.startsWith(QLatin1String("to file"))) {
        t.syncedFolder(QStringLiteral("A"));
        t.synced(QStringLiteral("A/a1"), "a one");
        // The change "to file, edited" alters the synced a1, while plain "to file" leaves a1 as it
        // was and adds a file that was never synced.
        if (change.endsWith(QLatin1String("edited")))
            editHere(t, QStringLiteral("A/a1"), "edited here");
        else
            t.sync.write(QStringLiteral("A/new"), "made here");
        t.unlist(QStringLiteral("A/a1"));
        t.unlistFolder(QStringLiteral("A"));
        t.list(QStringLiteral("A"), "a file where the folder was");
    } else if (change == QLatin1String("new folder")) {
        t.sync.write(QStringLiteral("N/f.txt"), "made here");
        t.list(QStringLiteral("N"), "the service's file N");
    }
    t.serve();

    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000000000));
    QVERIFY(t.run(event));
    QStringList made = t.factory->calls;
    // Order is not under test here, so the calls are sorted, and the expected lists have to be
    // written in sorted order too.
    made.sort();
    QCOMPARE(made, t.expand(calls));
    QCOMPARE(event.plan().uploads, t.expand(uploads));
    QCOMPARE(event.plan().conflicts.keys(), t.expand(conflicts));
    QVERIFY(event.plan().localDeletes.isEmpty());
    for (const QString &entry : qAsConst(kept)) {
        // Splits at the first equals sign: "x.txt=edited here" gives the path x.txt and the bytes
        // "edited here". The second part runs to the end, so the bytes may contain further equals
        // signs but the path may not.
        const QString relative = entry.section(QLatin1Char('='), 0, 0);
        QCOMPARE(read(t.sync.local(relative)), entry.section(QLatin1Char('='), 1).toUtf8());
    }
    QCOMPARE(read(t.sync.local(QStringLiteral("stays.txt"))), QByteArray("untouched"));
}

void TestConfirmResolver::editOnAChangedRootIsAConflict_data()
{
    QTest::addColumn<bool>("rootChanged");
    QTest::addColumn<QStringList>("uploads");
    QTest::addColumn<QStringList>("conflicts");
    // The service still holds what was synced: an edit here goes up over it.
    QTest::newRow("same root") << false << QStringList { "L:/x.txt" } << QStringList();
    // The root passed as the synced one in doubt (another drive's copy): its
    // other bytes may be the older version, so both stay.
    QTest::newRow("root changed") << true << QStringList() << QStringList { "R:/x.txt" };
}

void TestConfirmResolver::editOnAChangedRootIsAConflict()
{
    QFETCH(bool, rootChanged);
    QFETCH(QStringList, uploads);
    QFETCH(QStringList, conflicts);
    ThreeWay t(m_service);
    QVERIFY(t.sync.isValid());
    t.synced(QStringLiteral("stays.txt"), "untouched");
    t.synced(QStringLiteral("x.txt"), "as synced");
    // The listing is left as synced() made it, so the service still holds "as synced" and the rows
    // differ only in the root flag.
    editHere(t, QStringLiteral("x.txt"), "other bytes");
    t.serve();
    // Has to be set before the event runs, as it decides between an upload and a conflict for the
    // same edit.
    t.sync.config->root_changed = rootChanged;

    HSync::HConfirmStateEvent event(synctest::timeUuid(1700000000000));
    QVERIFY(t.run(event));
    QCOMPARE(event.plan().uploads, t.expand(uploads));
    QCOMPARE(event.plan().conflicts.keys(), t.expand(conflicts));
    QVERIFY(event.plan().localDeletes.isEmpty() && event.plan().remoteDeletes.isEmpty());
    QCOMPARE(read(t.sync.local(QStringLiteral("x.txt"))), QByteArray("other bytes"));
}

QTEST_GUILESS_MAIN(TestConfirmResolver)
#include "tst_confirmresolver.moc"
