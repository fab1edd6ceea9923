/*
 * Pins down how the value records of the sync code read, default, convert and print their fields.
 * Each test builds one record directly, from a download answer, setters, a file path or a
 * hand-made SQL row, and checks the getters, the state names or the JSON that come out. The two
 * tests with a _data slot run once for each row that slot adds, and the others stand alone. Only
 * the test of an empty folder creates anything on disk.
 */
#include "config/syncdata.h"
#include "db/hsyncfile.h"
#include "db/syncactivity.h"
#include "db/syncfolder.h"
#include "syncmanagermessage.h"
#include "temptree.h"

#include "db/syncactivity.h"
#include <QFile>
#include <QSqlField>
#include <QSqlRecord>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class tst_SyncRecords : public QObject
{
    Q_OBJECT

private slots:
    void syncFileStates_data();
    void syncFileStates();
    void syncFileDefaults();
    void fileStateNames();
    void fileFromDownloadAnswer();
    void fileRowReaderTakesPresentColumns();
    void fileMoveAndParent();
    void folderRowState_data();
    void folderRowState();
    void folderCompleteMove();
    void folderEmptyOnDisk();
    void activityOfAnEvent();
};

namespace {

// Builds a stand-alone record in the order given. The field type comes from the QVariant, so
// QVariant(QVariant::String) gives a typed field that is null, while a column left out is absent
// from the record altogether.
QSqlRecord row(const QList<QPair<QString, QVariant>> &columns)
{
    QSqlRecord record;
    for (const auto &column : columns) {
        QSqlField field(column.first, column.second.type());
        field.setValue(column.second);
        record.append(field);
    }
    return record;
}

} // namespace

void tst_SyncRecords::syncFileStates_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("state");
    QTest::newRow("completed, any case") << "completed" << 3;
    QTest::newRow("corrupt") << "CORRUPT" << 4;
    QTest::newRow("added") << "Added" << 1;
    QTest::newRow("incomplete") << "INCOMPLETE" << 2;
    // One letter short of "completed", so the whole word has to match; whatever is not recognised
    // gives 0, as the empty word does.
    QTest::newRow("near miss") << "Complete" << 0;
    QTest::newRow("empty") << "" << 0;
}

void tst_SyncRecords::syncFileStates()
{
    QFETCH(QString, word);
    QFETCH(int, state);
    QCOMPARE(int(SyncManagerMessage::SyncFile::state_from_name(word)), state);
}

void tst_SyncRecords::syncFileDefaults()
{
    const SyncManagerMessage::SyncFile file;
    QCOMPARE(file.size, -1);
    QCOMPARE(file.callerId, -1);
    QCOMPARE(file.state, SyncManagerMessage::SyncFile::Invalid);
    // A number outside the enum still gets a name, that of the invalid state.
    QCOMPARE(SyncManagerMessage::SyncFile::state_name(7), QStringLiteral("SyncFile::Invalid"));
    QCOMPARE(SyncManagerMessage::SyncFile::state_name(3), QStringLiteral("SyncFile::Completed"));
    // The round trip through QVariant needs the type to be known to the meta-type system and must
    // keep the default of -1.
    const QVariant copied = QVariant::fromValue(file);
    QCOMPARE(copied.value<SyncManagerMessage::SyncFile>().size, -1);
}

void tst_SyncRecords::fileStateNames()
{
    QCOMPARE(fileStateName(MovingFileState), QStringLiteral("MovingFileState"));
    QCOMPARE(fileStateName(42), QStringLiteral("InvalidFileState"));
    QCOMPARE(fileStateFromName(QStringLiteral("UploadingFileState")), UploadingFileState);
    // Unlike the words in syncFileStates, these names are matched with case, so a lower-case
    // spelling falls back to InvalidFileState.
    QCOMPARE(fileStateFromName(QStringLiteral("updatedfilestate")), InvalidFileState);
    QCOMPARE(fileStateFromName(QStringLiteral("InvalidFileState")), InvalidFileState);
}

void tst_SyncRecords::fileFromDownloadAnswer()
{
    SyncManagerMessage::SyncFile answer;
    // Above 4294967295, so the size is cut short if any step on the way holds it in 32 bits.
    answer.size = 5000000000;
    answer.revision = 9;
    answer.callerId = 17;
    answer.checksum = QStringLiteral("abc");
    // Fits an unsigned 32-bit value but not a signed one: passed through int it would come out as
    // -294967296 instead of 4000000000.
    answer.modified = 4000000000u;
    answer.created = 1;
    answer.localPath = QStringLiteral("/home/u/Sync/a.txt");
    answer.remotePath = QStringLiteral("/u/Harvo/Sync/a.txt");
    answer.uuid = QStringLiteral("{6f1c1e5a-0f0e-11ee-8000-000000000004}");
    const HSyncFile file(answer);
    QVERIFY(file.isValid());
    // The caller's id becomes the record's id, and the single size of the answer fills both the
    // local and the remote size.
    QCOMPARE(file.id(), 17);
    QCOMPARE(file.localSize(), 5000000000);
    QCOMPARE(file.remoteSize(), 5000000000);
    QCOMPARE(file.modified(), qint64(4000000000u));
    QCOMPARE(file.uuid(), QUuid(answer.uuid));
    QCOMPARE(file.revision(), 9);
    QCOMPARE(file.state(), DiscoveredFileState);
    QVERIFY(file.newPath().isNull());
    QVERIFY(!HSyncFile().isValid());
}

void tst_SyncRecords::fileRowReaderTakesPresentColumns()
{
    // Columns missing from the row leave their defaults, hence the null remote path. A malformed
    // uuid reads as null without making the record invalid, and hcc_updated is present yet
    // updated() stays 0. The revision keeps the low 32 bits: 0x100000007 becomes 7.
    const HSyncFile file(
        row({ { "hcc_id", 5 }, { "hcc_localpath", "/l/a" }, { "hcc_state", "MovingFileState" },
            { "hcc_updated", 99 }, { "hcc_uuid", "not a uuid" }, { "hcc_revision", qint64(0x100000007) } }));
    QVERIFY(file.isValid());
    QCOMPARE(file.id(), 5);
    QCOMPARE(file.state(), MovingFileState);
    QCOMPARE(file.updated(), 0);
    QVERIFY(file.uuid().isNull());
    QCOMPARE(file.revision(), 7);
    QVERIFY(file.remotePath().isNull());
}

void tst_SyncRecords::fileMoveAndParent()
{
    HSyncFile file;
    file.setLocalPath(QStringLiteral("/home/u/Sync/A/a.txt"));
    QCOMPARE(file.fileName(), QStringLiteral("a.txt"));
    QCOMPARE(file.localParentPath(), QStringLiteral("/home/u/Sync/A"));
    // The remote path was never set, so the a.txt at the end of the new remote path can only come
    // from the local file name.
    file.reparent(QStringLiteral("/home/u/Sync/B"), QStringLiteral("/u/Harvo/Sync/B"));
    QCOMPARE(file.localPath(), QStringLiteral("/home/u/Sync/B/a.txt"));
    QCOMPARE(file.remotePath(), QStringLiteral("/u/Harvo/Sync/B/a.txt"));
    // A move has two steps: setMoving notes the target and the state, then completeMove makes that
    // target the local path, clears it and sets UpdatedFileState. Only the remote path is passed
    // to the second step.
    file.setMoving(QFileInfo(QStringLiteral("/home/u/Sync/C/a.txt")));
    QCOMPARE(file.state(), MovingFileState);
    QVERIFY(file.completeMove(QStringLiteral("/u/Harvo/Sync/C/a.txt")));
    QCOMPARE(file.localPath(), QStringLiteral("/home/u/Sync/C/a.txt"));
    QCOMPARE(file.state(), UpdatedFileState);
    QVERIFY(file.newPath().isNull());
    const QJsonObject json = QJsonDocument::fromJson(file.toJson().toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("state")).toString(), QStringLiteral("UpdatedFileState"));
    // Counts the keys of the JSON object, so adding or dropping one in toJson means changing this
    // number.
    QCOMPARE(json.keys().size(), 13);
}

void tst_SyncRecords::folderRowState_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("state");
    QTest::newRow("Updated") << QVariant("Updated") << 0;
    QTest::newRow("other case") << QVariant("uPDATED") << 0;
    QTest::newRow("NotUpdated") << QVariant("NotUpdated") << 1;
    // A null state counts as not updated rather than making the row unreadable.
    QTest::newRow("null") << QVariant(QVariant::String) << 1;
}

void tst_SyncRecords::folderRowState()
{
    QFETCH(QVariant, stored);
    QFETCH(int, state);
    // Without an hcc_id column the folder is still valid and its id is -1, so validity does not
    // depend on having an id.
    const SyncFolder folder(row({ { "hcc_state", stored }, { "hcc_localpath", "/l" } }));
    QVERIFY(folder.isValid());
    QCOMPARE(folder.state(), state);
    QCOMPARE(folder.id(), -1);
    QCOMPARE(SyncFolder::stateName(7), QStringLiteral("NotUpdated"));
}

void tst_SyncRecords::folderCompleteMove()
{
    auto config = std::make_shared<HSync::syncdata>(QStringLiteral("/u/Harvo/Sync"),
        QStringLiteral("/home/u/Sync"), QStringLiteral("u"), QString(), QString());
    SyncFolder folder(
        QFileInfo(QStringLiteral("/home/u/Sync/A/")), config, QStringLiteral("/u/Harvo/Sync/A"));
    // The trailing slash of the QFileInfo is dropped, and the base path is the local root held by
    // the config.
    QCOMPARE(folder.localPath(), QStringLiteral("/home/u/Sync/A"));
    QCOMPARE(folder.basePath(), QStringLiteral("/home/u/Sync"));
    folder.setNewPath(QFileInfo(QStringLiteral("/home/u/Sync/B")));
    // The finished move must name the path announced by setNewPath; C is not B, so it is refused
    // and the local path stays at A.
    QVERIFY(!folder.completeMove(QFileInfo(QStringLiteral("/home/u/Sync/C")), config));
    QCOMPARE(folder.localPath(), QStringLiteral("/home/u/Sync/A"));
    // The comparison ignores case, but the announced spelling is kept: sync/b completes the move
    // and the folder ends at Sync/B. Its remote path is derived by swapping the local root for the
    // remote one.
    QVERIFY(folder.completeMove(QFileInfo(QStringLiteral("/home/u/sync/b")), config));
    QCOMPARE(folder.localPath(), QStringLiteral("/home/u/Sync/B"));
    QCOMPARE(folder.remotePath(), QStringLiteral("/u/Harvo/Sync/B"));
    // Outside the root there is no remote path to take.
    folder.setNewPath(QFileInfo(QStringLiteral("/home/u/Other")));
    QVERIFY(!folder.completeMove(QFileInfo(QStringLiteral("/home/u/Other")), config));
    QCOMPARE(folder.remotePath(), QStringLiteral("/u/Harvo/Sync/B"));
}

void tst_SyncRecords::folderEmptyOnDisk()
{
    TempTree tree;
    SyncFolder folder(
        QFileInfo(tree.path(QStringLiteral("F"))), tree.root(), QStringLiteral("/u/Harvo/Sync/F"));
    // F has not been created yet, and a missing folder counts as empty.
    QVERIFY(folder.isEmptyOnDisk());
    tree.mkdir(QStringLiteral("F"));
    // A link inside does not make the folder non-empty, whereas the hidden file written below
    // does.
    QVERIFY(QFile::link(tree.root(), tree.path(QStringLiteral("F/link"))));
    QVERIFY(folder.isEmptyOnDisk());
    tree.write(QStringLiteral("F/.hidden"));
    QVERIFY(!folder.isEmptyOnDisk());
}

void tst_SyncRecords::activityOfAnEvent()
{
    // The first two arguments come back as kind and count in the JSON, and the origin is printed
    // as user and machine joined by " @ ". The two counters are not among them and start at 0.
    const SyncActivity done(2, 3, OriginRecord(QStringLiteral("anna"), QStringLiteral("PC1"), {}, {}));
    QCOMPARE(done.firstCounter, qint64(0));
    QCOMPARE(done.secondCounter, qint64(0));
    const QJsonObject json = QJsonDocument::fromJson(done.toJson().toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("kind")).toInt(), 2);
    QCOMPARE(json.value(QStringLiteral("count")).toInt(), 3);
    QCOMPARE(json.value(QStringLiteral("origin")).toString(), QStringLiteral("anna @ PC1"));
}

QTEST_GUILESS_MAIN(tst_SyncRecords)
#include "tst_syncrecords.moc"
