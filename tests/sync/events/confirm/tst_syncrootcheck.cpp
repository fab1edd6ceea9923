// Whether the sync root may be compared with what was synced: a root whose
// file system was replaced, or whose state file is gone, and which does not
// hold most known entries as they were synced is not the synced folder; the
// same drive with every file deleted still is.
#include "confirm/syncrootcheck.h"
#include "db/hsyncfile.h"
#include "filetimes.h"
#include "mounts.h"
#include "temptree.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using HSync::SyncRootCheck;
using Known = SyncRootCheck::Known;

Q_DECLARE_METATYPE(SyncRootCheck::Known)

class TestSyncRootCheck : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void refusalLastsUntilTheFilesAreBack();
    void newDriveIsRecordedOnceItHoldsTheFiles();
    void doubtLastsUntilSettled();
    void tallyCountsEntriesAsSynced_data();
    void tallyCountsEntriesAsSynced();

private:
    struct Root
    {
        TempTree tree;
        QString root() const { return tree.path(QStringLiteral("Sync")); }
        QString record() const { return tree.path(QStringLiteral("dlsq.db.root")); }
        QString stateFile() const { return root() + QStringLiteral("/.harvoboxsyncstate"); }
        Error check(Known known, bool lost = false) const
        {
            return SyncRootCheck(
                root(), record(), [known] { return known; }, lost)
                .check();
        }
        QByteArray recordText() const
        {
            QFile file(record());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        // What a new file system mounted at the same place leaves: the
        // recorded device is not the folder's any more.
        void recordOtherDevice() const
        {
            QByteArray text = recordText();
            const QByteArray device = QByteArray::number(platform::deviceOf(root()));
            text.replace(
                "device=" + device + '\n', "device=" + QByteArray::number(device.toULongLong() + 1) + '\n');
            QFile file(record());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        }
    };
};

void TestSyncRootCheck::verdict_data()
{
    QTest::addColumn<bool>("stateFileBefore");
    QTest::addColumn<QString>("change");
    QTest::addColumn<Known>("known");
    QTest::addColumn<bool>("passes");

    // The user deleted everything on the same drive: the deletes must go up.
    QTest::newRow("same drive, every file deleted") << true << "" << Known::NonePresent << true;
    QTest::newRow("same drive, no state file ever") << false << "" << Known::NonePresent << true;
    QTest::newRow("new file system, empty") << true << "device" << Known::NonePresent << false;
    QTest::newRow("new file system, no state file ever") << false << "device" << Known::NonePresent << false;
    QTest::newRow("new file system, files there") << true << "device" << Known::MostPresent << true;
    // Another drive holding a known folder or a copy of a known file is still another drive.
    QTest::newRow("new file system, a few known names") << true << "device" << Known::SomePresent << false;
    QTest::newRow("new file system, nothing known") << true << "device" << Known::Nothing << true;
    QTest::newRow("state file gone, files gone") << true << "state" << Known::NonePresent << false;
    QTest::newRow("state file gone, files there") << true << "state" << Known::MostPresent << true;
    QTest::newRow("state file gone, a few known names") << true << "state" << Known::SomePresent << false;
    QTest::newRow("state file gone, nothing known") << true << "state" << Known::Nothing << true;
    // rm -rf and mkdir, or a new file system that got the old device number.
    QTest::newRow("folder made anew, empty") << false << "reborn" << Known::NonePresent << false;
    QTest::newRow("folder made anew, a few known names") << false << "reborn" << Known::SomePresent << false;
    QTest::newRow("folder made anew, files there") << false << "reborn" << Known::MostPresent << true;
    // The settings wrote the missing file anew before the check could see it gone.
    QTest::newRow("state file written anew, files gone")
        << true << "rewritten" << Known::NonePresent << false;
    QTest::newRow("state file written anew, files there")
        << true << "rewritten" << Known::MostPresent << true;
}

void TestSyncRootCheck::verdict()
{
    QFETCH(bool, stateFileBefore);
    QFETCH(QString, change);
    QFETCH(Known, known);
    QFETCH(bool, passes);
    Root r;
    r.tree.mkdir(QStringLiteral("Sync"));
    if (stateFileBefore)
        r.tree.write(QStringLiteral("Sync/.harvoboxsyncstate"), "{}");
    // The first check records the drive as it was synced.
    QCOMPARE(r.check(Known::MostPresent).code(), Error::NoError);
    QVERIFY(QFile::exists(r.record()));

    if (change == QLatin1String("device"))
        r.recordOtherDevice();
    else if (change == QLatin1String("state"))
        QVERIFY(QFile::remove(r.stateFile()));
    if (change == QLatin1String("reborn")) {
        if (platform::birthTimeNs(r.root()) == 0)
            QSKIP("this file system records no birth times");
        QVERIFY(QDir(r.root()).removeRecursively());
        r.tree.mkdir(QStringLiteral("Sync"));
    }
    const Error error = r.check(known, change == QLatin1String("rewritten"));
    QCOMPARE(error.code(), passes ? Error::NoError : Error::DoesNotExist);
    if (!passes)
        QVERIFY2(error.message().contains(r.root()), qPrintable(error.message()));
}

void TestSyncRootCheck::refusalLastsUntilTheFilesAreBack()
{
    Root r;
    r.tree.write(QStringLiteral("Sync/.harvoboxsyncstate"), "{}");
    QCOMPARE(r.check(Known::MostPresent).code(), Error::NoError);
    // Files and state file gone; the settings wrote the state file anew.
    QCOMPARE(r.check(Known::NonePresent, true).code(), Error::DoesNotExist);
    // The next session finds the file the last one saved on close: still not the synced folder.
    QCOMPARE(r.check(Known::NonePresent).code(), Error::DoesNotExist);
    QCOMPARE(r.check(Known::MostPresent).code(), Error::NoError);
    // Back to normal: deleting every file is a user's delete again.
    QCOMPARE(r.check(Known::NonePresent).code(), Error::NoError);
}

void TestSyncRootCheck::newDriveIsRecordedOnceItHoldsTheFiles()
{
    Root r;
    r.tree.write(QStringLiteral("Sync/.harvoboxsyncstate"), "{}");
    QCOMPARE(r.check(Known::MostPresent).code(), Error::NoError);
    r.recordOtherDevice();
    const QByteArray refused = r.recordText();
    QCOMPARE(r.check(Known::NonePresent).code(), Error::DoesNotExist);
    QCOMPARE(r.recordText(), refused);
    // The files copied onto the new drive: it is the folder from now on.
    QCOMPARE(r.check(Known::MostPresent).code(), Error::NoError);
    QVERIFY(r.recordText().contains("device=" + QByteArray::number(platform::deviceOf(r.root())) + '\n'));
    QCOMPARE(r.check(Known::NonePresent).code(), Error::NoError);
}

// A root that passed in doubt stays "changed" (its edits are conflicts) until
// a full confirmation has settled it, across checks of later sessions too.
void TestSyncRootCheck::doubtLastsUntilSettled()
{
    Root r;
    r.tree.write(QStringLiteral("Sync/.harvoboxsyncstate"), "{}");
    const auto check = [&r](bool *doubted) {
        return SyncRootCheck(
            r.root(), r.record(), [] { return Known::MostPresent; })
            .check(doubted);
    };
    bool doubted = true;
    QCOMPARE(check(&doubted).code(), Error::NoError);
    QVERIFY(!doubted);
    r.recordOtherDevice();
    QCOMPARE(check(&doubted).code(), Error::NoError);
    QVERIFY(doubted);
    QCOMPARE(check(&doubted).code(), Error::NoError);
    QVERIFY(doubted);
    SyncRootCheck(r.root(), r.record()).settled();
    QCOMPARE(check(&doubted).code(), Error::NoError);
    QVERIFY(!doubted);
}

void TestSyncRootCheck::tallyCountsEntriesAsSynced_data()
{
    // What the root holds: "D name" a folder, "F name [bytes] [time offset]" a file.
    QTest::addColumn<QStringList>("disk");
    QTest::addColumn<Known>("known");

    const QStringList synced { "D A", "D B", "F A/a1 a1", "F A/a2 a2", "F B/b1 b1" };
    QTest::newRow("as synced") << synced << Known::MostPresent;
    QTest::newRow("empty drive") << QStringList() << Known::NonePresent;
    // One known folder made again (by a download, by the user) on another drive.
    QTest::newRow("one known folder") << QStringList { "D A" } << Known::SomePresent;
    QTest::newRow("one known file, other bytes")
        << QStringList { "D A", "F A/a1 other" } << Known::SomePresent;
    QTest::newRow("one known file, same bytes, other time")
        << QStringList { "D A", "F A/a1 a1 100" } << Known::SomePresent;
    // Every name known, but every file copied without its times: not the synced tree.
    QTest::newRow("all names, other times")
        << QStringList { "D A", "D B", "F A/a1 a1 60", "F A/a2 a2 60", "F B/b1 b1 60" } << Known::SomePresent;
    QTest::newRow("a folder where a file was")
        << QStringList { "D A", "D B", "D A/a1", "D A/a2", "D B/b1" } << Known::SomePresent;
    // The same drive after the user deleted one file.
    QTest::newRow("most as synced") << QStringList { "D A", "D B", "F A/a1 a1", "F A/a2 a2" }
                                    << Known::MostPresent;
}

void TestSyncRootCheck::tallyCountsEntriesAsSynced()
{
    QFETCH(QStringList, disk);
    QFETCH(Known, known);
    TempTree tree;
    const qint64 synced = 1600000000;
    const auto place = [&tree](const QString &name, const QByteArray &bytes, qint64 seconds) {
        QFile file(tree.write(QStringLiteral("Sync/") + name, bytes));
        QVERIFY(file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime));
    };
    for (const QString &line : disk) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.at(0) == QLatin1String("D"))
            tree.mkdir(QStringLiteral("Sync/") + parts.at(1));
        else
            place(parts.at(1), parts.at(2).toUtf8(),
                synced + (parts.size() > 3 ? parts.at(3).toLongLong() : 0));
    }

    SyncRootCheck::Tally tally;
    for (const char *folder : { "A", "B" })
        tally.folder(tree.path(QStringLiteral("Sync/") + QLatin1String(folder)));
    for (const char *name : { "A/a1", "A/a2", "B/b1" }) {
        HSyncFile row;
        row.setLocalPath(tree.path(QStringLiteral("Sync/") + QLatin1String(name)));
        row.setLocalSize(QByteArray(name).mid(2).size());
        row.setModified(synced);
        tally.file(row);
    }
    QCOMPARE(tally.entries(), 5);
    QCOMPARE(tally.verdict(), known);
    QCOMPARE(SyncRootCheck::Tally().verdict(), Known::Nothing);
}

QTEST_GUILESS_MAIN(TestSyncRootCheck)
#include "tst_syncrootcheck.moc"
