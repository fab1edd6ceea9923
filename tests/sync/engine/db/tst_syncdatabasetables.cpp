/*
 * Exercises the tables for blocked events and shares, and the removal of file rows left in the
 * uploading state. Rows are written through HSyncDatabase and then read back through it, or
 * through the fixture's side connection where the stored text matters. The return values count as
 * much as the rows: for these two tables, an update or delete that meets no row reports false.
 * Each test has a database of its own.
 */
#include "syncdbfixture.h"

#include <QtTest>

class tst_SyncDatabaseTables : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void blocks();
    void blockOfUnknownType();
    void shareRoundTrip();
    void shareIdClash_data();
    void shareIdClash();
    void deleteShareFallsBack();
    void clearUploadingEntries();

private:
    std::unique_ptr<SyncDbFixture> m_fixture;
    std::unique_ptr<HDao::HSyncDatabase> m_db;
};

void tst_SyncDatabaseTables::init()
{
    m_fixture = std::make_unique<SyncDbFixture>();
    bool ok = false;
    m_db = m_fixture->open(&ok);
    QVERIFY(ok);
}

void tst_SyncDatabaseTables::cleanup()
{
    // The database closes before the fixture that opened it goes away.
    m_db.reset();
    m_fixture.reset();
}

// Follows one block through insert, read, update and delete. A type and a path together make a
// block unique.
void tst_SyncDatabaseTables::blocks()
{
    HSync::Block block(HSync::BlockedDeleteFile, m_fixture->local(QStringLiteral("a.txt")));
    block.attempts = 2;
    block.lastattempt = 1700000000;
    QVERIFY(m_db->insertBlock(block));
    // The insert writes the new row's id into the object, and the later update and delete of this
    // block are made with that object.
    QVERIFY(block.id > 0);
    HSync::Block same(HSync::BlockedDeleteFile, block.path);
    // Same type and same path: refused, and the object is left with the id -1.
    QVERIFY(!m_db->insertBlock(same));
    QCOMPARE(same.id, -1);
    // Another type on the same path is a block of its own.
    HSync::Block upload(HSync::BlockedUploadFile, block.path);
    QVERIFY(m_db->insertBlock(upload));

    // The list starts with one element because getBlocks() appends and does not clear. One old
    // entry and two rows make three, and the first row read stands at index 1.
    QList<HSync::Block> read { HSync::Block() };
    QVERIFY(m_db->getBlocks(read));
    QCOMPARE(read.size(), 3);
    QCOMPARE(read.at(1).id, block.id);
    QCOMPARE(read.at(1).type, int(HSync::BlockedDeleteFile));
    QCOMPARE(read.at(1).attempts, 2);
    QCOMPARE(read.at(1).lastattempt, 1700000000);
    QVERIFY(read.at(1).isValid());
    // Types are stored by name and not by number, so renaming one would strand the rows already
    // written.
    QCOMPARE(
        m_fixture
            ->value(
                QStringLiteral("SELECT hcc_type FROM hct_blockingevents WHERE hcc_id = %1").arg(upload.id))
            .toString(),
        QStringLiteral("BlockedUploadFile"));

    block.attempts = 3;
    QVERIFY(m_db->updateBlock(block));
    QVERIFY(m_db->deleteBlock(block));
    // The row is already gone, so the second delete reports false.
    QVERIFY(!m_db->deleteBlock(block));
    // Never inserted, so there is no row that an update or delete could meet.
    HSync::Block never(HSync::BlockedDownload, QStringLiteral("/x"));
    QVERIFY(!m_db->updateBlock(never));
    QVERIFY(!m_db->deleteBlock(never));
}

// The type differs from a known name only in case. The row must still be delivered, marked
// invalid, so one unreadable row neither fails the whole read nor passes for a known type. It is
// written from the side connection, since a Block would carry a proper type.
void tst_SyncDatabaseTables::blockOfUnknownType()
{
    QVERIFY(
        m_fixture->exec({ QStringLiteral("INSERT INTO hct_blockingevents (hcc_type, hcc_path, hcc_attempts, "
                                         "hcc_lastattempt) VALUES ('blockeddeletefile', '/x', 1, 2)") }));
    QList<HSync::Block> read;
    QVERIFY(m_db->getBlocks(read));
    QCOMPARE(read.size(), 1);
    QVERIFY(!read.first().isValid());
}

void tst_SyncDatabaseTables::shareRoundTrip()
{
    const HSync::SharedFolder team(QStringLiteral("S1"), m_fixture->local(QStringLiteral("Team")),
        m_fixture->remote(QStringLiteral("Team")), QStringLiteral("anna"),
        { QStringLiteral("bo"), QStringLiteral("cy") });
    const HSync::SharedFolder alone(QStringLiteral("S2"), m_fixture->local(QStringLiteral("Alone")),
        m_fixture->remote(QStringLiteral("Alone")), QStringLiteral("anna"), {});
    QVERIFY(m_db->insertShare(team));
    QVERIFY(m_db->insertShare(alone));
    // The members share one text column, in the form membersText() gives.
    QCOMPARE(m_fixture->value(QStringLiteral("SELECT hcc_members FROM hct_shares WHERE hcc_shareid = 'S1'"))
                 .toString(),
        QStringLiteral(";bo;cy"));
    // A share without members is stored as NULL and not as an empty text.
    QVERIFY(m_fixture->value(QStringLiteral("SELECT hcc_members FROM hct_shares WHERE hcc_shareid = 'S2'"))
                .isNull());
    // The same folder under a second id comes back once.
    QVERIFY(m_fixture->exec(
        { QStringLiteral("INSERT INTO hct_shares (hcc_shareid, hcc_localpath, hcc_remotepath) "
                         "VALUES ('S3', '%1', '%2')")
                .arg(team.localPath(), team.remotePath()) }));

    const SharedFolderSet shares = m_db->getShares();
    // Three rows but two shares: S3 has the paths of S1, and a set of shares goes by paths.
    QCOMPARE(shares.size(), 2);
    for (const HSync::SharedFolder &share : shares) {
        if (share == team) {
            // Of two rows with equal paths it is S1, stored first, that must survive. The order
            // within the set is open, so the loop tells the shares apart by comparing them.
            QCOMPARE(share.shareId(), QStringLiteral("S1"));
            QCOMPARE(share.members(), team.members());
            QCOMPARE(share.owner(), QStringLiteral("anna"));
        } else {
            QVERIFY(share.members().isEmpty());
        }
    }
    HSync::SharedFolder changed = team;
    changed.addMember(QStringLiteral("dee"));
    QVERIFY(m_db->updateShare(changed));
    HSync::SharedFolder unknown(
        QStringLiteral("S9"), QStringLiteral("/l"), QStringLiteral("/r"), QString(), {});
    // No row has this id, and the update must not turn into an insert.
    QVERIFY(!m_db->updateShare(unknown));
}

void tst_SyncDatabaseTables::shareIdClash_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("inserted");
    // A remote path that differs only in case is taken as the same folder renamed, so the new
    // share replaces the stored row. An identical or a really different path is refused.
    QTest::newRow("case only") << "/u/Harvo/Sync/TEAM" << true;
    QTest::newRow("identical") << "/u/Harvo/Sync/Team" << false;
    QTest::newRow("different") << "/u/Harvo/Sync/Other" << false;
}

void tst_SyncDatabaseTables::shareIdClash()
{
    QFETCH(QString, remote);
    QFETCH(bool, inserted);
    const HSync::SharedFolder stored(QStringLiteral("S1"), m_fixture->local(QStringLiteral("Team")),
        m_fixture->remote(QStringLiteral("Team")), QStringLiteral("anna"), {});
    QVERIFY(m_db->insertShare(stored));
    // The local path always differs from the stored one, so only the id clashes and the remote
    // path decides.
    const HSync::SharedFolder again(QStringLiteral("S1"), m_fixture->local(QStringLiteral("Team2")), remote,
        QStringLiteral("anna"), { QStringLiteral("bo") });
    QCOMPARE(m_db->insertShare(again), inserted);
    // One row in every case: either the new share took the place of the old one or it was turned
    // away. The next check tells which.
    QCOMPARE(m_fixture->value(QStringLiteral("SELECT count(*) FROM hct_shares")).toInt(), 1);
    QCOMPARE(m_fixture->value(QStringLiteral("SELECT hcc_remotepath FROM hct_shares")).toString(),
        inserted ? remote : stored.remotePath());
}

// The id S7 and the remote path match nothing, so the delete has to find the row by its local
// path. With the table empty, even the right id reports false.
void tst_SyncDatabaseTables::deleteShareFallsBack()
{
    const HSync::SharedFolder stored(QStringLiteral("S1"), m_fixture->local(QStringLiteral("Team")),
        m_fixture->remote(QStringLiteral("Team")), QStringLiteral("anna"), {});
    QVERIFY(m_db->insertShare(stored));
    const HSync::SharedFolder byPath(
        QStringLiteral("S7"), stored.localPath(), QStringLiteral("/elsewhere"), QString(), {});
    QVERIFY(m_db->deleteShare(byPath));
    QVERIFY(m_db->getShares().isEmpty());
    QVERIFY(!m_db->deleteShare(stored));
}

void tst_SyncDatabaseTables::clearUploadingEntries()
{
    for (FileState state : { UploadingFileState, UploadingFileState, UpdatedFileState }) {
        HSyncFile file;
        // The current row count serves as the name, giving 0, 1 and 2, so the paths do not clash.
        file.setLocalPath(m_fixture->local(QString::number(m_db->getAllFiles().size())));
        file.setRemotePath(m_fixture->remote(QString::number(m_db->getAllFiles().size())));
        file.setState(state);
        QVERIFY(m_db->insertFile(file));
    }
    // Starts at a value no count can have, which shows that the call really sets it.
    int removed = -1;
    QVERIFY(m_db->clearUploadingEntries(&removed));
    QCOMPARE(removed, 2);
    // The count may be left out, and having nothing to remove is still a success.
    QVERIFY(m_db->clearUploadingEntries(nullptr));
    QCOMPARE(m_db->getAllFiles().size(), 1);
}

QTEST_GUILESS_MAIN(tst_SyncDatabaseTables)
#include "tst_syncdatabasetables.moc"
