// The migration patcher on an older client's data built by oldclient.sql:
// what mm.db and sm.db then hold, folder checksums against an independent
// computation, a failing step that leaves the old data as it was, and the
// re-patch of backup folders an earlier run left out.
#include "folders/mountpointdatabase.h"
#include "hcsettings.h"
#include "migration/patcher.h"
#include "oldclientfixture.h"
#include "scan/scandatabase.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// Migrates a data folder made by the oldclient helpers and inspects the resulting databases
// through separate connections. Tests start from an emptied folder, call a Patcher slot through
// run(), which turns its finished signal into an Error, and read whole tables with rows(). Backup
// folders are expected in mm.db and their trees in sm.db, linked by the mountpoint id. The tests
// with a failing step check that main.db stays in place, since the rename to main.db.old marks a
// migration that went through.
class tst_Patcher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void fullMigration();
    void aFailingStepLeavesTheOldDataAndIsRetried();
    void aFailedCopyLeavesNoHalfFolder();
    void noScheduleFileIsNoBackupWindow();
    void rePatchCopiesWhatAnEarlierRunLeftOut();
    void schedulePeriods_data();
    void schedulePeriods();

private:
    static Error run(Patcher &patcher, void (Patcher::*slot)(), Patcher::PatchStats *stats = nullptr);
    static QMap<QString, QVariantMap> rows(const QString &database, const QString &table);
    static QByteArray md5(const QString &path);
    static QByteArray independentChecksum(const QString &name, const QList<QVariantList> &entries);

    QTemporaryDir m_data;
};

void tst_Patcher::initTestCase()
{
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("Patcher");
}

void tst_Patcher::init()
{
    // This removes the folder itself as well, so it has to be made again before a test can write
    // into it.
    QDir(m_data.path()).removeRecursively();
    QDir().mkpath(m_data.path());
    // Written before each test so that they start from the same setting; the temporary QSettings
    // stores it when it is destroyed at the end of the statement.
    QSettings(HCSettings::instance()->filePath(), QSettings::IniFormat)
        .setValue("ScheduledBackup/useScheduledBackup", true);
}

Error tst_Patcher::run(Patcher &patcher, void (Patcher::*slot)(), Patcher::PatchStats *stats)
{
    // The spy must exist before the slot is called. No event loop runs here, so the slot has to
    // emit finished before it returns, and exactly once; zero or two signals come back as
    // InvalidState.
    QSignalSpy finished(&patcher, &Patcher::finished);
    (patcher.*slot)();
    if (finished.size() != 1)
        return Error(Error::InvalidState, QStringLiteral("finished %1 times").arg(finished.size()));
    // The signal carries the statistics first and the error second.
    if (stats)
        *stats = finished.first().at(0).value<Patcher::PatchStats>();
    return finished.first().at(1).value<Error>();
}

QMap<QString, QVariantMap> tst_Patcher::rows(const QString &database, const QString &table)
{
    QMap<QString, QVariantMap> result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
        db.setDatabaseName(database);
        // Read-only mode keeps the inspection from creating a missing file. Opening then fails,
        // and the caller gets an empty map.
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (db.open()) {
            QSqlQuery query(db);
            query.exec("SELECT * FROM " + table);
            while (query.next()) {
                QVariantMap row;
                const QSqlRecord record = query.record();
                for (int i = 0; i < record.count(); ++i)
                    row.insert(record.fieldName(i), record.value(i));
                // Keys rows by path, falling back to hcc_path for the mountpoints table. A later
                // row with the same key replaces the earlier one, and a table with neither column
                // would shrink to one entry under an empty key, so sizes count distinct paths.
                const QString key
                    = row.contains("path") ? row.value("path").toString() : row.value("hcc_path").toString();
                result.insert(key, row);
            }
        }
    }
    // The inner block has ended by now, so the query and the connection object are gone, as
    // removeDatabase() requires.
    QSqlDatabase::removeDatabase("inspect");
    return result;
}

QByteArray tst_Patcher::md5(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5)
                                          : QByteArray();
}

// The data-stream bytes written by hand: a string is its byte count and its
// UTF-16 big-endian units, numbers are big-endian. A folder entry is [name],
// a file [name, created, modified, size]; entries in code-unit order of name.
QByteArray tst_Patcher::independentChecksum(const QString &name, const QList<QVariantList> &entries)
{
    auto string = [](QByteArray &out, const QString &text) {
        char length[4];
        // The length counts bytes, not characters: "Docs" is written as 8 followed by 8 bytes of
        // text.
        qToBigEndian<quint32>(quint32(text.size() * 2), length);
        out.append(length, 4);
        for (const QChar c : text) {
            char unit[2];
            qToBigEndian<quint16>(c.unicode(), unit);
            out.append(unit, 2);
        }
    };
    QList<QVariantList> sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](const QVariantList &a, const QVariantList &b) {
        // QString's operator< compares code units, so capitals come first: "A.txt", "Work",
        // "a.txt", "b". A locale-aware order would give a different checksum.
        return a.first().toString() < b.first().toString();
    });
    QByteArray bytes;
    string(bytes, name);
    for (const QVariantList &entry : sorted) {
        string(bytes, entry.at(0).toString());
        // A folder adds nothing but its name, so a change deeper down does not alter the checksum
        // of its parent.
        if (entry.size() == 1)
            continue;
        char four[4];
        char eight[8];
        // The times are unsigned 32-bit numbers; 2900000000 and 3000000000 from the test data
        // would not fit a signed one.
        qToBigEndian<quint32>(entry.at(1).toUInt(), four);
        bytes.append(four, 4);
        qToBigEndian<quint32>(entry.at(2).toUInt(), four);
        bytes.append(four, 4);
        // The size takes eight bytes, as 8589934592 is 2 to the power of 33 and needs more than
        // four.
        qToBigEndian<qint64>(entry.at(3).toLongLong(), eight);
        bytes.append(eight, 8);
    }
    // Returned as hex text, because that is the form stored in the checksum column.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

void tst_Patcher::fullMigration()
{
    QVERIFY(oldclient::buildMainDatabase(m_data.path()));
    QVERIFY(oldclient::writeSchedule(m_data.path(), oldclient::weekendSchedule()));
    Patcher patcher(m_data.path(), "/home/new/Sync");
    QVERIFY(patcher.hasMainDatabase());
    QSignalSpy progress(&patcher, &Patcher::progress);
    Patcher::PatchStats stats;
    const Error err = run(patcher, &Patcher::start, &stats);
    QCOMPARE(err.code(), Error::NoError);
    QCOMPARE(stats.version, QStringLiteral("2.1.4.731"));
    // The old data holds Docs, Photos and Music. All three get a row in mm.db, but just the first
    // two have a tree to copy into sm.db, which fits the 2 patched.
    QCOMPARE(stats.stats.value("patch.stats.mountpoint.found"), 3);
    QCOMPARE(stats.stats.value("patch.stats.mountpoint.patched"), 2);
    // Of the two excludes found, "*.tmp" is taken over and "*.bak" is not, as the checks on the
    // list below show.
    QCOMPARE(stats.stats.value("patch.stats.excludes.found"), 2);
    QCOMPARE(stats.stats.value("patch.stats.excludes.valid"), 1);
    // One <backup> element with two days counts as two schedules, and two periods are expected in
    // mm.db.
    QCOMPARE(stats.stats.value("patch.stats.schedules.found"), 2);
    QCOMPARE(stats.stats.value("patch.stats.files.patched"), 6);
    QVERIFY(stats.stats.contains("patch.stats.duration.ms"));
    QCOMPARE(progress.size(), 2);
    QCOMPARE(progress.at(1).at(0).toInt(), 2);
    // The last report reads 2 of 3, since progress is expected twice although three folders were
    // found.
    QCOMPARE(progress.at(1).at(1).toInt(), 3);

    // The old database is set aside, unchanged.
    QVERIFY(!QFileInfo::exists(m_data.path() + "/db/main.db"));
    QVERIFY(QFileInfo::exists(m_data.path() + "/db/main.db.old"));

    const QString mm = m_data.path() + "/db/mm.db";
    const auto folders = rows(mm, "mountpoints");
    // The three old folders plus the new sync folder given to the constructor. Tests that pass an
    // empty sync path expect three rows instead.
    QCOMPARE(QSet<QString>(folders.keyBegin(), folders.keyEnd()),
        QSet<QString>({ "/home/old/Docs", "/home/old/Photos", "//nas/share/Music", "/home/new/Sync" }));
    QCOMPARE(folders["/home/old/Docs"].value("hcc_status").toString(), QStringLiteral("Ready"));
    QCOMPARE(folders["/home/old/Docs"].value("hcc_device").toString(), QStringLiteral("OLDPC"));
    QCOMPARE(folders["/home/old/Docs"].value("hcc_location").toString(), QStringLiteral("Local"));
    QCOMPARE(folders["//nas/share/Music"].value("hcc_location").toString(), QStringLiteral("Remote"));
    QCOMPARE(folders["//nas/share/Music"].value("hcc_ip").toString(), QStringLiteral("10.0.0.5"));
    // The name is the last part of the path "/home/new/Sync".
    QCOMPARE(folders["/home/new/Sync"].value("hcc_name").toString(), QStringLiteral("Sync"));
    QCOMPARE(folders["/home/new/Sync"].value("hcc_type").toInt(), 1);
    // Kept for the check in sm.db, where a folder's mountpoint column must hold this id.
    const int docs = folders["/home/old/Docs"].value("hcc_id").toInt();

    MountpointDatabase check(mm, "check");
    QCOMPARE(check.open().code(), Error::NoError);
    // Entries for no particular folder are filed under -1, the same value schedulePeriod() puts
    // into its periods.
    const QStringList excludes = check.excludes().values(-1);
    QVERIFY(excludes.contains("*.tmp"));
    QVERIFY(!excludes.contains("*.bak"));
    // The photo library patterns must be there in addition to the exclude taken over from the old
    // data.
    QVERIFY(excludes.contains("*.iphotolibrary/Preview*"));
    QVERIFY(excludes.contains("*.photolibrary/Thumbnails*"));
    const auto periods = check.schedules().values(-1);
    QCOMPARE(periods.size(), 2);
    QCOMPARE(check.close().code(), Error::NoError);

    // sm.db: every folder reachable from a top folder, once; the cycle row
    // leads back to a folder already taken; Music has no top folder row.
    const QString sm = m_data.path() + "/db/sm.db";
    const auto smFolders = rows(sm, "folders");
    QCOMPARE(QSet<QString>(smFolders.keyBegin(), smFolders.keyEnd()),
        QSet<QString>({ "/home/old/Docs", "/home/old/Docs/Work", "/home/old/Docs/Work/Deep",
            "/home/old/Docs/b", "/home/old/Photos", "/home/old/Photos/2019" }));
    for (const QVariantMap &row : smFolders)
        QCOMPARE(row.value("state").toInt(), 6);
    // A parent of -1 marks the top of a tree; the folders below it point to ids within sm.db
    // itself.
    QCOMPARE(smFolders["/home/old/Docs"].value("parent").toInt(), -1);
    QCOMPARE(smFolders["/home/old/Docs"].value("mountpoint").toInt(), docs);
    QCOMPARE(smFolders["/home/old/Docs/Work"].value("parent").toInt(),
        smFolders["/home/old/Docs"].value("id").toInt());
    QCOMPARE(smFolders["/home/old/Docs/Work/Deep"].value("parent").toInt(),
        smFolders["/home/old/Docs/Work"].value("id").toInt());

    // The entries need no particular order, as the helper sorts them. Two names differ in case
    // alone, so their distinct times and sizes would reveal a mix-up.
    const QByteArray docsChecksum = independentChecksum("Docs",
        { { "Work" }, { "b" }, { "A.txt", 1400000000u, 1500000000u, 11 },
            { "a.txt", 1400000001u, 1500000001u, 22 } });
    QCOMPARE(smFolders["/home/old/Docs"].value("checksum").toByteArray(), docsChecksum);
    // An empty folder still has a checksum, taken over its name alone: four length bytes and two
    // for the letter "b".
    QCOMPARE(smFolders["/home/old/Docs/b"].value("checksum").toByteArray(), independentChecksum("b", {}));
    QCOMPARE(smFolders["/home/old/Docs/Work"].value("checksum").toByteArray(),
        independentChecksum(
            "Work", { { "Deep" }, { "report.pdf", 2900000000u, 3000000000u, Q_INT64_C(8589934592) } }));

    const auto smFiles = rows(sm, "files");
    QCOMPARE(smFiles.size(), 6);
    QCOMPARE(smFiles["/home/old/Docs/A.txt"].value("state").toInt(), 6);
    // The two files that differ in case alone must keep separate states, so paths have to be
    // matched with case.
    QCOMPARE(smFiles["/home/old/Docs/a.txt"].value("state").toInt(), 1);
    QCOMPARE(smFiles["/home/old/Docs/A.txt"].value("checksum").toString(), QString(32, 'a'));
    QCOMPARE(smFiles["/home/old/Docs/A.txt"].value("parent").toInt(),
        smFolders["/home/old/Docs"].value("id").toInt());
    // Neither this size nor the time after it fits a signed 32-bit number, so a narrow column or
    // conversion anywhere on the way would show.
    QCOMPARE(smFiles["/home/old/Docs/Work/report.pdf"].value("size").toLongLong(), Q_INT64_C(8589934592));
    QCOMPARE(smFiles["/home/old/Docs/Work/report.pdf"].value("modified").toLongLong(), Q_INT64_C(3000000000));
    QCOMPARE(smFiles["/home/old/Photos/2019/q.jpg"].value("state").toInt(), 1);
    QCOMPARE(smFiles["/home/old/Photos/p.jpg"].value("mountpoint").toInt(),
        folders["/home/old/Photos"].value("hcc_id").toInt());

    // Nothing further to do: the re-patch finds every old folder present.
    QVERIFY(!patcher.needsRepatch());
}

void tst_Patcher::aFailingStepLeavesTheOldDataAndIsRetried()
{
    QVERIFY(oldclient::buildMainDatabase(m_data.path()));
    QVERIFY(QDir().mkpath(m_data.path() + "/schedule.xml")); // there, but not a readable file
    const QByteArray before = md5(m_data.path() + "/db/main.db");
    {
        Patcher patcher(m_data.path(), QString());
        QCOMPARE(run(patcher, &Patcher::start).code(), Error::NotOpen);
    }
    // Compares the content and not just the presence, so even a small write to the old database
    // would be noticed.
    QCOMPARE(md5(m_data.path() + "/db/main.db"), before);
    QVERIFY(!QFileInfo::exists(m_data.path() + "/db/main.db.old"));
    // rows() is empty both for an empty table and for a database that was not created, and either
    // outcome is fine here.
    QVERIFY(rows(m_data.path() + "/db/mm.db", "mountpoints").isEmpty());
    QVERIFY(rows(m_data.path() + "/db/sm.db", "folders").isEmpty());

    // The folder that stands in for the file must go first, or writeSchedule() could not open that
    // path for writing.
    QVERIFY(QDir(m_data.path() + "/schedule.xml").removeRecursively());
    QVERIFY(oldclient::writeSchedule(m_data.path(), oldclient::weekendSchedule()));
    Patcher again(m_data.path(), QString());
    QCOMPARE(run(again, &Patcher::start).code(), Error::NoError);
    // The same counts as after an undisturbed run show that the failed attempt left nothing in the
    // way of the second.
    QCOMPARE(rows(m_data.path() + "/db/mm.db", "mountpoints").size(), 3);
    QCOMPARE(rows(m_data.path() + "/db/sm.db", "files").size(), 6);
}

void tst_Patcher::aFailedCopyLeavesNoHalfFolder()
{
    QVERIFY(oldclient::buildMainDatabase(m_data.path()));
    QVERIFY(oldclient::writeSchedule(m_data.path(), oldclient::weekendSchedule()));
    {
        // sm.db refuses the file of Docs' deepest folder, after the folders above it went in.
        Scan::Database scan(m_data.path() + "/db/sm.db", [] { return false; });
        // The tables have to exist before the patcher runs, because a trigger can only be attached
        // to an existing table.
        QVERIFY(scan.initialize());
        // In SQLite, RAISE(ABORT) undoes just the failing statement and leaves earlier inserts of
        // the transaction standing. The empty tables checked below therefore need a rollback by
        // the copy itself.
        QVERIFY(QSqlQuery(scan.database())
                    .exec("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.path = "
                          "'/home/old/Docs/Work/Deep/x.bin' BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    }
    Patcher patcher(m_data.path(), QString());
    const Error err = run(patcher, &Patcher::start);
    QCOMPARE(err.code(), Error::DatabaseError);
    // Just the start is compared, as the driver's own error text follows it.
    QVERIFY2(err.message().startsWith("Unable to insert into file : "), qPrintable(err.message()));
    QVERIFY(QFileInfo::exists(m_data.path() + "/db/main.db"));
    // Docs (copied first) is neither in mm.db nor half in sm.db.
    QVERIFY(!rows(m_data.path() + "/db/mm.db", "mountpoints").contains("/home/old/Docs"));
    // Docs, Work and Deep come before the refused file in the tree, so any row left here would be
    // half a folder.
    QVERIFY(rows(m_data.path() + "/db/sm.db", "folders").isEmpty());
    QVERIFY(rows(m_data.path() + "/db/sm.db", "files").isEmpty());
}

void tst_Patcher::noScheduleFileIsNoBackupWindow()
{
    QVERIFY(oldclient::buildMainDatabase(m_data.path()));
    Patcher patcher(m_data.path(), QString());
    // A missing schedule.xml is accepted, unlike one that exists but cannot be opened, which ends
    // the migration with NotOpen.
    QCOMPARE(run(patcher, &Patcher::start).code(), Error::NoError);
    QCOMPARE(rows(m_data.path() + "/db/mm.db", "mountpoints").size(), 3);
    QVERIFY(rows(m_data.path() + "/db/mm.db", "backup_schedule").isEmpty());
}

void tst_Patcher::rePatchCopiesWhatAnEarlierRunLeftOut()
{
    QVERIFY(oldclient::buildMainDatabase(m_data.path()));
    QVERIFY(oldclient::writeSchedule(m_data.path(), oldclient::weekendSchedule()));
    {
        Patcher first(m_data.path(), QString());
        QCOMPARE(run(first, &Patcher::start).code(), Error::NoError);
    }
    {
        // An earlier version lost Photos: its mm.db row and its tree.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "lose");
        db.setDatabaseName(m_data.path() + "/db/mm.db");
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec("DELETE FROM mountpoints WHERE hcc_path = '/home/old/Photos'"));
        db.close();
        // The connection is closed before it is pointed at the second database, since a new name
        // takes effect at the next open.
        db.setDatabaseName(m_data.path() + "/db/sm.db");
        QVERIFY(db.open());
        // The trailing % takes in the folder and everything below it, here Photos and Photos/2019.
        QVERIFY(QSqlQuery(db).exec("DELETE FROM folders WHERE path LIKE '/home/old/Photos%'"));
        QVERIFY(QSqlQuery(db).exec("DELETE FROM files WHERE path LIKE '/home/old/Photos%'"));
        db.close();
    }
    QSqlDatabase::removeDatabase("lose");
    Patcher patcher(m_data.path(), QString());
    // The map is keyed by path, and finding exactly Photos shows that folders which were copied
    // are not reported again.
    const auto missing = patcher.findMissingMountpoints();
    QCOMPARE(missing.keys(), QStringList({ "/home/old/Photos" }));
    QVERIFY(patcher.needsRepatch());
    QCOMPARE(run(patcher, &Patcher::start_windows_patch_patch).code(), Error::NoError);
    QVERIFY(rows(m_data.path() + "/db/mm.db", "mountpoints").contains("/home/old/Photos"));
    const auto files = rows(m_data.path() + "/db/sm.db", "files");
    QVERIFY(files.contains("/home/old/Photos/p.jpg"));
    QVERIFY(files.contains("/home/old/Photos/2019/q.jpg"));
    // Four files of Docs were left after the deletion, and the two of Photos come back.
    QCOMPARE(files.size(), 6);
    // Asked of the same patcher object, so the answer has to come from the present state of the
    // databases and not from the earlier search.
    QVERIFY(!patcher.needsRepatch());
    QVERIFY(QFileInfo::exists(m_data.path() + "/db/main.db.old")); // the re-patch moves nothing
}

void tst_Patcher::schedulePeriods_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("duration");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // 22:00 plus 10:30 is 32:30; taking off 24 hours gives 08:30 on the next day.
    QTest::newRow("saturday night") << "Saturday" << QTime(22, 0) << QTime(10, 30) << "Saturday 22:00"
                                    << "Sunday 08:30";
    // Sunday is the last day of the week here, so the end must wrap round to Monday.
    QTest::newRow("into the next week") << "Sunday" << QTime(22, 0) << QTime(10, 30) << "Sunday 22:00"
                                        << "Monday 08:30";
    // A duration of 00:00 stands for 24 hours and not for an empty window.
    QTest::newRow("a whole day") << "Sunday" << QTime(23, 0) << QTime(0, 0) << "Sunday 23:00"
                                 << "Monday 23:00";
    // 23:45 plus 0:15 is exactly 24:00, which has to become 00:00 of the following day.
    QTest::newRow("to midnight") << "Monday" << QTime(23, 45) << QTime(0, 15) << "Monday 23:45"
                                 << "Tuesday 00:00";
}

void tst_Patcher::schedulePeriods()
{
    QFETCH(QString, day);
    QFETCH(QTime, start);
    QFETCH(QTime, duration);
    QFETCH(QString, from);
    QFETCH(QString, to);
    const HScheduler::HSchedulerPeriod period = Patcher::schedulePeriod(day, start, duration);
    // Comparing the text form tests schedulePointText() along with the period, including the
    // leading zeros in "08:30".
    QCOMPARE(Patcher::schedulePointText(period.start.day, period.start.hour, period.start.minute), from);
    QCOMPARE(Patcher::schedulePointText(period.end.day, period.end.hour, period.end.minute), to);
    QCOMPARE(period.mountpoint, -1);
}

QTEST_GUILESS_MAIN(tst_Patcher)
#include "tst_patcher.moc"
