/*
 * Runs the events for a remote delete, a remote move and a remotely made folder against a local
 * f/doc.txt that may have been edited since it was synced. One data table drives a single test
 * body: it sets up the two synced files, makes the edit, runs the event that the change column
 * names, and then checks the disk, the database row and the uploads of the service. The checks
 * common to the three kinds of change stand at the end of the body.
 */
#include "../../support/eventrun.h"
#include "../../support/syncservice.h"
#include "../../support/synctestcontext.h"
#include "db/hsyncfile.h"
#include "filters/hignorelist.h"
#include "remote/hdeletepathevent.h"
#include "remote/hmoveevent.h"
#include "remote/hremotefolderadded.h"

#include <QtTest>

using synctest::content;
using synctest::SyncTestContext;

namespace {

QByteArray read(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as a marker text, so it is not mistaken for an empty file
    // when the contents are compared.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool setModified(const QString &path, qint64 seconds)
{
    QFile file(path);
    // ReadWrite keeps the bytes already written, where WriteOnly alone would truncate the file.
    // The time is set in whole seconds.
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
}

} // namespace

// A delete or move made on the service reaches a file that was edited here
// since it was synced: the edit is never lost, and goes up where the file
// ends (the watcher's own event of it, if any, named the old place).
class TestRemoteEdits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void anEditSurvivesTheServicesChange_data();
    void anEditSurvivesTheServicesChange();

private:
    synctest::SyncService m_service;
};

void TestRemoteEdits::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestRemoteEdits::cleanupTestCase()
{
    m_service.stop();
}

void TestRemoteEdits::init()
{
    // Runs before each data row. The test compares the whole list of uploaded paths, so uploads of
    // an earlier row must be gone.
    m_service.reset();
}

void TestRemoteEdits::anEditSurvivesTheServicesChange_data()
{
    QTest::addColumn<QString>("change"); // "delete", "move" or "folder" (one made at the path)
    QTest::addColumn<QString>("from"); // relative, on both sides
    QTest::addColumn<QString>("to"); // of a move
    QTest::addColumn<int>("edited"); // f/doc.txt changed here since it was synced (2: same size and second)
    QTest::addColumn<QString>("endsAt"); // where the local file is afterwards ("" gone)
    QTest::addColumn<bool>("uploaded"); // it went up from there

    QTest::newRow("delete, unchanged") << "delete"
                                       << "f/doc.txt"
                                       << "" << 0 << "" << false;
    QTest::newRow("delete, edited") << "delete"
                                    << "f/doc.txt"
                                    << "" << 1 << "f/doc.txt" << true;
    // Size and whole second both match the synced file, so neither gives the edit away; only the
    // bytes differ.
    QTest::newRow("delete, edited in the row's second, same size") << "delete"
                                                                   << "f/doc.txt"
                                                                   << "" << 2 << "f/doc.txt" << true;
    // Here the event names the folder f, while the edit is in a file inside it. The folder has to
    // stay for as long as the kept file is in it.
    QTest::newRow("folder delete, edited inside") << "delete"
                                                  << "f"
                                                  << "" << 1 << "f/doc.txt" << true;
    QTest::newRow("move, unchanged") << "move"
                                     << "f/doc.txt"
                                     << "g/doc.txt" << 0 << "g/doc.txt" << false;
    QTest::newRow("move, edited") << "move"
                                  << "f/doc.txt"
                                  << "g/doc.txt" << 1 << "g/doc.txt" << true;
    QTest::newRow("rename, edited") << "move"
                                    << "f/doc.txt"
                                    << "f/renamed.txt" << 1 << "f/renamed.txt" << true;
    QTest::newRow("folder rename, edited inside") << "move"
                                                  << "f"
                                                  << "h" << 1 << "h/doc.txt" << true;
    // The folder takes the name f/doc.txt, so the file moves aside to f/doc(Conflicted).txt even
    // without an edit, but is then not uploaded.
    QTest::newRow("folder made at its name, unchanged") << "folder"
                                                        << "f/doc.txt"
                                                        << "" << 0 << "f/doc(Conflicted).txt" << false;
    QTest::newRow("folder made at its name, edited") << "folder"
                                                     << "f/doc.txt"
                                                     << "" << 1 << "f/doc(Conflicted).txt" << true;
    // The test makes no folder p, so the move needs a parent that is not there yet.
    QTest::newRow("folder move, edited inside") << "move"
                                                << "f"
                                                << "p/q" << 1 << "p/q/doc.txt" << true;
}

void TestRemoteEdits::anEditSurvivesTheServicesChange()
{
    QFETCH(QString, change);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, edited);
    QFETCH(QString, endsAt);
    QFETCH(bool, uploaded);

    SyncTestContext sync;
    QVERIFY(sync.isValid());
    const QString doc = sync.synced(QStringLiteral("f/doc.txt"), content(40, 1));
    sync.synced(QStringLiteral("f/other.txt"), content(20, 2));
    // Edit kind 2 keeps the synced length of 40 bytes and kind 1 grows to 55. The other second
    // argument to content, 9 instead of 1, sets the bytes apart from the synced ones.
    const QByteArray edit = content(edited == 2 ? 40 : 55, 9);
    QByteArray expected = content(40, 1);
    if (edited) {
        // Read before the file is written again, because writing changes the time.
        const qint64 synced = QFileInfo(doc).lastModified().toSecsSinceEpoch();
        QVERIFY(!SyncTestContext::writeAt(doc, edit).isEmpty());
        // Kind 2 puts the synced second back, and kind 1 lands 100 seconds later. Without setting
        // the time, the result would depend on how fast the test runs.
        QVERIFY(setModified(doc, edited == 2 ? synced : synced + 100));
        expected = edit;
    }

    if (change == QLatin1String("delete")) {
        HSync::HDeletePathEvent event(sync.remote(from), synctest::timeUuid(1000));
        QVERIFY(synctest::runEvent(event));
        QVERIFY(event.succeeded());
        // The kept edit went up as a new file, whatever became of its own event.
        if (!endsAt.isEmpty()) {
            const HSyncFile row = sync.database->getFileByLocalPath(sync.local(endsAt));
            QVERIFY(row.isValid());
            QCOMPARE(row.checksum(), SyncTestContext::md5(edit));
            QCOMPARE(row.state(), UpdatedFileState);
        }
        // What stayed owes no echo of a delete: the user's later delete of it goes up.
        for (const QString &stayed : { from, endsAt }) {
            // For the folder delete with an edit, f and f/doc.txt both still exist and both are
            // checked. For the unchanged delete, from is gone and endsAt is empty, so nothing is
            // left to check.
            if (!stayed.isEmpty() && QFileInfo::exists(sync.local(stayed)))
                QVERIFY(!sync.context->ignore_list->isBusy(sync.local(stayed), HSync::BusyLocalDelete));
        }
    } else if (change == QLatin1String("folder")) {
        HSync::HRemoteFolderAdded event(sync.remote(from), synctest::timeUuid(1000));
        QVERIFY(synctest::runEvent(event));
        QVERIFY(event.succeeded());
        // The path that held a file must now be a folder, on the disk and in the folder cache.
        QVERIFY(QFileInfo(sync.local(from)).isDir());
        QVERIFY(sync.context->folder_cache->contains(sync.local(from)));
        const HSyncFile row = sync.database->getFileByLocalPath(sync.local(endsAt));
        // The copy set aside gets a row only through its upload: the edited one has a row, the
        // unchanged one has none.
        QCOMPARE(row.isValid(), uploaded);
        if (uploaded)
            QCOMPARE(row.checksum(), SyncTestContext::md5(edit));
    } else {
        HSync::HMoveEvent event(sync.remote(from), sync.remote(to));
        QVERIFY(synctest::runEvent(event));
        QVERIFY(event.succeeded());
        // The old place must be empty for a moved file and a moved folder alike.
        QVERIFY(!QFileInfo::exists(sync.local(from)));
        const HSyncFile row = sync.database->getFileByLocalPath(sync.local(endsAt));
        QVERIFY(row.isValid());
        // The remote path has to follow the local one, also below a moved folder: moving f to p/q
        // gives p/q/doc.txt on both sides.
        QCOMPARE(row.remotePath(), sync.remote(endsAt));
        // Up to date with the disk: either it went up, or it was unchanged.
        QCOMPARE(row.checksum(), SyncTestContext::md5(expected));
        QCOMPARE(row.state(), UpdatedFileState);
    }

    if (endsAt.isEmpty())
        QVERIFY(!QFileInfo::exists(doc));
    else
        QCOMPARE(read(sync.local(endsAt)), expected);
    // The whole list is compared, so an upload of f/other.txt, or of the edit from its old place,
    // fails the row as well.
    QCOMPARE(m_service.uploads->paths(), uploaded ? QStringList { sync.remote(endsAt) } : QStringList());
    if (uploaded)
        QCOMPARE(m_service.uploads->content(sync.remote(endsAt)), edit);
}

QTEST_GUILESS_MAIN(TestRemoteEdits)
#include "tst_remoteedits.moc"
