/*
 * Checks that folder records are built from a database row, or from a name and a path, without
 * touching the disk, that status names survive a round trip, that a status callback stays with the
 * record it was set on, and that a path resolves to the id of the folder holding it. Rows are
 * built in memory by row(), so no database is opened. Looks at the disk are counted through a
 * process-wide hook that LookCounter installs and removes, so a counter has to exist before the
 * record under test is made.
 */
#include "filesystem.h"
#include "folders/mountpoint.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QtTest>

#include <atomic>

namespace {

// Every look at the disk through pathExists while a record is made.
std::atomic<int> g_looks { 0 };
// Answers true for whatever path is asked about, so a record that took its presence from here
// would fail both the count and the check of its present flag.
bool countLook(const QString &)
{
    ++g_looks;
    return true;
}

// Counts the looks while it lives.
struct LookCounter
{
    // The count is cleared before the hook goes in, so each counter starts from zero. Two alive at
    // once would share g_looks, and the first to go would remove the hook for both.
    LookCounter()
    {
        g_looks = 0;
        setPathExistsHookForTests(countLook);
    }
    ~LookCounter() { setPathExistsHookForTests(nullptr); }
    int looks() const { return g_looks.load(); }
};

// Builds a record holding just the columns given, each field typed after its value. A hash has no
// fixed order, so the fields may come in any order and have to be found by name.
QSqlRecord row(const QVariantHash &columns)
{
    QSqlRecord record;
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        QSqlField field(it.key(), it.value().type());
        field.setValue(it.value());
        record.append(field);
    }
    return record;
}

} // namespace

class tst_Mountpoint : public QObject
{
    Q_OBJECT

private slots:
    void readsRow_data();
    void readsRow();
    void rowWithoutColumnsKeepsDefaults();
    void statusNamesReadBack();
    void newRecord();
    void copiesDoNotReportStatus();
    void idForPath_data();
    void idForPath();
};

void tst_Mountpoint::readsRow_data()
{
    QTest::addColumn<QString>("suspendedText");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("locationText");
    QTest::addColumn<bool>("suspended");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("location");

    QTest::newRow("suspended") << "suspended"
                               << "Ready"
                               << "Local" << true << int(Mountpoint::Ready) << 1;
    QTest::newRow("empty suspension") << ""
                                      << "AllGood"
                                      << "External" << false << int(Mountpoint::AllGood) << 2;
    // A single character does not count as suspended, neither "1" here nor "0" below; the flag is
    // set in the row that holds the word itself.
    QTest::newRow("one character") << "1"
                                   << "Added"
                                   << "Remote" << false << int(Mountpoint::Added) << 3;
    QTest::newRow("paused reads back") << ""
                                       << "Paused"
                                       << "Invalid" << false << int(Mountpoint::Paused) << 0;
    // Texts that match no known name do not fail the read: the status falls back to InvalidStatus
    // and the location to 0. The next row ends the same way because names are matched by case.
    QTest::newRow("unknown texts") << "0"
                                   << "Bogus"
                                   << "Elsewhere" << false << int(Mountpoint::InvalidStatus) << 0;
    QTest::newRow("status name case") << ""
                                      << "ready"
                                      << "local" << false << int(Mountpoint::InvalidStatus) << 0;
}

void tst_Mountpoint::readsRow()
{
    QFETCH(QString, suspendedText);
    QFETCH(QString, statusText);
    QFETCH(QString, locationText);

    const Mountpoint mp(row({ { "hcc_id", 7 }, { "hcc_name", "Docs" }, { "hcc_path", "/nowhere/Docs" },
        { "hcc_status", statusText }, { "hcc_type", 1 }, { "hcc_location", locationText },
        { "hcc_ip", "10.0.0.2" }, { "hcc_description", "d" }, { "hcc_device", "PC1" },
        { "hcc_suspended", suspendedText } }));

    QCOMPARE(mp.id, 7);
    QCOMPARE(mp.name, QStringLiteral("Docs"));
    QCOMPARE(mp.type, 1);
    QCOMPARE(mp.ip.toString(), QStringLiteral("10.0.0.2"));
    QCOMPARE(mp.device, QStringLiteral("PC1"));
    // The counters take their owner from the row's id while the record is built, with no separate
    // call.
    QCOMPARE(mp.counters().owner, 7);
    QVERIFY(!mp.present);
    // QTEST compares with the column of that name in the current row, which is why these three
    // expected values are not fetched above.
    QTEST(mp.suspended, "suspended");
    QTEST(int(mp.status), "status");
    QTEST(mp.location, "location");
    if (mp.status == Mountpoint::InvalidStatus)
        QCOMPARE(mp.toString(), QStringLiteral("Invalid mountpoint"));
}

void tst_Mountpoint::rowWithoutColumnsKeepsDefaults()
{
    // The directory really exists, so present staying false below shows that nobody looked, not
    // that the path was missing.
    QTemporaryDir dir;
    LookCounter counter;
    const Mountpoint mp(row({ { "hcc_path", dir.path() } }));
    // Presence comes from the worker's probe, never from the record.
    QCOMPARE(counter.looks(), 0);
    QCOMPARE(mp.id, -1);
    QCOMPARE(int(mp.status), int(Mountpoint::InvalidStatus));
    QVERIFY(!mp.present);
    QVERIFY(!mp.suspended);
    QVERIFY(mp.unscheduled);
}

void tst_Mountpoint::statusNamesReadBack()
{
    // Walks the enum by number, so the values from Parsed to ScheduleRunning must have no gaps,
    // and each needs a name that leads back to it alone. A status added without a name fails here.
    for (int status = Mountpoint::Parsed; status <= Mountpoint::ScheduleRunning; ++status)
        QCOMPARE(int(mountpointStatusFromName(mountpointStatusName(status))), status);
    QCOMPARE(int(mountpointStatusFromName(QStringLiteral("InvalidStatus"))), 0);
    // Numbers outside the enum on either side give the text "Invalid".
    QCOMPARE(mountpointStatusName(20), QStringLiteral("Invalid"));
    QCOMPARE(mountpointStatusName(-1), QStringLiteral("Invalid"));
}

void tst_Mountpoint::newRecord()
{
    QTemporaryDir dir;
    LookCounter counter;
    const Mountpoint local(QStringLiteral("Docs"), dir.path(), Mountpoint::BackupFolder);
    QCOMPARE(local.toString(), QStringLiteral("-1 - Docs - %1 - 'Added'").arg(dir.path()));
    // Not looked at: the probe reports presence and the location of a mount.
    QCOMPARE(counter.looks(), 0);
    QVERIFY(!local.present);
    QCOMPARE(local.location, int(MountpointLocal));

    // The two leading slashes mark a network share, so this record is remote from the start.
    const Mountpoint share(
        QStringLiteral("Share"), QStringLiteral("//server/share"), Mountpoint::BackupFolder);
    QCOMPARE(share.location, int(MountpointRemote));
}

void tst_Mountpoint::copiesDoNotReportStatus()
{
    // The callback holds a reference to this list, so the list is declared before the record and
    // outlives it.
    QList<QPair<int, int>> calls;
    Mountpoint kept(QStringLiteral("Docs"), QStringLiteral("/x"), 0);
    kept.id = 4;
    kept.setStatusCallback([&calls](int id, Mountpoint::StatusName, Mountpoint::StatusName now) {
        calls.append({ id, int(now) });
    });

    // Copy construction leaves the callback behind, so temporary copies can change status without
    // anyone being told.
    Mountpoint copy(kept);
    copy.setStatus(Mountpoint::Ready);
    QVERIFY(calls.isEmpty());

    // An assigned value updates the kept record, which goes on reporting.
    copy.name = QStringLiteral("Renamed");
    kept = copy;
    QCOMPARE(kept.name, QStringLiteral("Renamed"));
    kept.setStatus(Mountpoint::Ready);
    kept.setStatus(Mountpoint::Ready);
    // Two entries, because setStatus() reports even when the status is already Ready; a listener
    // has to cope with repeats. In each pair 4 is the record's id and 6 the number behind Ready.
    QCOMPARE(calls, (QList<QPair<int, int>> { { 4, 6 }, { 4, 6 } }));
}

void tst_Mountpoint::idForPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("id");

    QTest::newRow("inside") << "/data/photos/x.jpg" << 1;
    QTest::newRow("the root itself") << "/data/photos" << 1;
    // A folder matches only up to a slash or the end of the path. "/data/photos2" begins with
    // "/data/photos" but lies outside it, so no folder fits and the answer is -1.
    QTest::newRow("same prefix, other folder") << "/data/photos2/x" << -1;
    // Both /home with id 2 and /home/a/Sync with id 3 hold this path, and 3 has to win. The map is
    // ordered by id, so taking the first match would give 2.
    QTest::newRow("sync before the folder above it") << "/home/a/Sync/f" << 3;
    QTest::newRow("below the folder holding sync") << "/home/a/other" << 2;
    QTest::newRow("case differs") << "/Data/photos/x" << -1;
}

void tst_Mountpoint::idForPath()
{
    QFETCH(QString, path);
    Mountpoint photos(QStringLiteral("Photos"), QStringLiteral("/data/photos"), Mountpoint::BackupFolder);
    photos.id = 1;
    Mountpoint all(QStringLiteral("Home"), QStringLiteral("/home"), Mountpoint::BackupFolder);
    all.id = 2;
    Mountpoint sync(QStringLiteral("Sync"), QStringLiteral("/home/a/Sync"), Mountpoint::SyncFolder);
    sync.id = 3;
    // The map holds plain pointers to the records above and does not own them; each key is the id
    // of its record.
    const QMap<int, Mountpoint *> table { { 1, &photos }, { 2, &all }, { 3, &sync } };
    QTEST(mountpointIdForPath(table, path), "id");
}

QTEST_GUILESS_MAIN(tst_Mountpoint)
#include "tst_mountpoint.moc"
