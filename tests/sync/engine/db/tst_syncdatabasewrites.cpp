/*
 * Works HSyncDatabase's file and folder rows on a real SQLite file: storing them, looking them up,
 * repairing clashes on a path, nesting transactions and renaming a folder with all that lies in
 * it. The tests build a small tree with addFolder() and addFile(), parents first, because children
 * need the ids that the inserts return. Calls are then made on m_db, while the fixture's side
 * connection shows what was committed. After the renames that succeed, verifyConsistent() checks
 * in SQL that files and folders still fit together.
 */
#include "syncdbfixture.h"

#include <QSignalSpy>
#include <QtTest>

// Rows, queries, clash repairs and subtree renames on a real file.
class tst_SyncDatabaseWrites : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fileRoundTrip();
    void insertReplacesStaleLocalRow();
    void insertKeepsRowOnOtherFailures_data();
    void insertKeepsRowOnOtherFailures();
    void updateAndMark();
    void queries();
    void filePathsAgreeWithLookups_data();
    void filePathsAgreeWithLookups();
    void transactionsNest();
    void folderInsertTakesOverExistingRow();
    void folderParentRepair();
    void renameMovesWholeSubtree();
    void renameRepairsStaleRowsWithoutOrphans();
    void renameFixesStrayFileRows();
    void renameIsAllOrNothing();
    void renameRefusesPathsOutsideTheRoot();

private:
    SyncFolder addFolder(const QString &relative, qint64 parent);
    HSyncFile addFile(const QString &relative, qint64 folder, const QString &checksum = QStringLiteral("c0"));
    // Every file lies in an existing folder, every folder under its parent.
    void verifyConsistent();

    // The database is declared after the fixture and so is destroyed before it.
    std::unique_ptr<SyncDbFixture> m_fixture;
    std::unique_ptr<HDao::HSyncDatabase> m_db;
};

void tst_SyncDatabaseWrites::init()
{
    m_fixture = std::make_unique<SyncDbFixture>();
    bool ok = false;
    m_db = m_fixture->open(&ok);
    QVERIFY(ok);
}

void tst_SyncDatabaseWrites::cleanup()
{
    m_db.reset();
    m_fixture.reset();
}

// An empty relative path stands for the root itself. The returned folder carries the id, and where
// it was repaired the parent, that insertFolder() wrote into it. A failed insert is only logged,
// and the test that needed the row then fails at its own check.
SyncFolder tst_SyncDatabaseWrites::addFolder(const QString &relative, qint64 parent)
{
    const QString local = relative.isEmpty() ? QStringLiteral("/home/u/Sync") : m_fixture->local(relative);
    SyncFolder folder(QFileInfo(local), m_fixture->config(), m_fixture->config()->remotePathFor(local));
    folder.setParent(parent);
    folder.setState(SyncFolder::Updated);
    if (!m_db->insertFolder(folder))
        qWarning() << "insertFolder failed" << relative;
    return folder;
}

// Revision and uuid are the same fixed values for every file, so a test can tell a kept row from
// one made without them. The checksum is what tells the rows of a test apart.
HSyncFile tst_SyncDatabaseWrites::addFile(const QString &relative, qint64 folder, const QString &checksum)
{
    HSyncFile file;
    file.setLocalPath(m_fixture->local(relative));
    file.setRemotePath(m_fixture->remote(relative));
    file.setFolderId(folder);
    file.setChecksum(checksum);
    file.setState(UpdatedFileState);
    file.setRevision(3);
    file.setUuid(QUuid(QStringLiteral("{6f1c1e5a-0f0e-11ee-8000-000000000002}")));
    if (!m_db->insertFile(file))
        qWarning() << "insertFile failed" << relative;
    return file;
}

// Each of the three queries counts rows that break a rule, and each must give 0. They run on the
// side connection, so they see committed rows only. A failure here ends this helper but not the
// calling test.
void tst_SyncDatabaseWrites::verifyConsistent()
{
    // Files whose folder id names no folder, as would remain if a stale folder were removed
    // without its files.
    QCOMPARE(m_fixture
                 ->value(QStringLiteral("SELECT count(*) FROM hct_files WHERE hcc_folderid NOT IN (SELECT "
                                        "hcc_id FROM hct_folders)"))
                 .toInt(),
        0);
    // Takes the parent's path and a slash out of the child's path and puts them in front again.
    // For /home/u/Sync/Z/B under /home/u/Sync/Z this gives the same path back. A child left at
    // /home/u/Sync/A/B has nothing to take out, so the result is longer and the row is counted.
    // The root has parent 0 and is passed over.
    QCOMPARE(
        m_fixture
            ->value(QStringLiteral("SELECT count(*) FROM hct_folders c WHERE c.hcc_parent > 0 AND NOT "
                                   "EXISTS (SELECT 1 FROM hct_folders p WHERE p.hcc_id = c.hcc_parent AND "
                                   "c.hcc_localpath = p.hcc_localpath || '/' || replace(c.hcc_localpath, "
                                   "p.hcc_localpath || '/', ''))"))
            .toInt(),
        0);
    // A file must begin with its folder's path and a slash, on the local and on the remote side.
    // The prefix is cut with substr() because LIKE would ignore the case of ASCII letters and
    // treat "_" and "%" in names as wildcards.
    QCOMPARE(
        m_fixture
            ->value(QStringLiteral("SELECT count(*) FROM hct_files f JOIN hct_folders d ON d.hcc_id = "
                                   "f.hcc_folderid WHERE substr(f.hcc_localpath, 1, length(d.hcc_localpath) "
                                   "+ 1) != d.hcc_localpath || '/' OR substr(f.hcc_remotepath, 1, "
                                   "length(d.hcc_remotepath) + 1) != d.hcc_remotepath || '/'"))
            .toInt(),
        0);
}

void tst_SyncDatabaseWrites::fileRoundTrip()
{
    const SyncFolder root = addFolder(QString(), 0);
    HSyncFile file;
    file.setLocalPath(m_fixture->local(QStringLiteral("a.txt")));
    file.setRemotePath(m_fixture->remote(QStringLiteral("a.txt")));
    // The numbers differ from field to field, here 11 and 12 for the sizes, so two swapped columns
    // cannot pass unnoticed.
    file.setRemoteSize(11);
    file.setLocalSize(12);
    file.setChecksum(QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    file.setCreated(1600000000);
    file.setModified(1700000000);
    file.setFolderId(root.id());
    file.setUpdated(99);
    file.setUuid(QUuid(QStringLiteral("{6f1c1e5a-0f0e-11ee-8000-000000000003}")));
    file.setRevision(42);
    file.setState(CopyingFileState);
    QVERIFY(m_db->insertFile(file));
    QVERIFY(file.id() > 0);

    const HSyncFile read = m_db->getFileById(file.id());
    QVERIFY(read.isValid());
    // Comparing the JSON forms checks many fields at once. The expected object is a copy, made in
    // place, with the one field changed that does not survive the trip.
    QCOMPARE(read.toJson(), [&] {
        HSyncFile expected = file;
        expected.setUpdated(0); // written, never read back
        return expected.toJson();
    }());
    // The insert writes this fixed text into the status column and the update below leaves it
    // blank. Both are pinned as they are.
    QCOMPARE(m_fixture->value(QStringLiteral("SELECT hcc_status FROM hct_files")).toString(),
        QStringLiteral("lololol"));
    // The column exists in the table, but the insert leaves it NULL.
    QVERIFY(m_fixture->value(QStringLiteral("SELECT hcc_relativepath FROM hct_files")).isNull());
    QVERIFY(m_db->updateFile(read));
    QCOMPARE(m_fixture->value(QStringLiteral("SELECT hcc_status FROM hct_files")).toString(), QString());
    QCOMPARE(m_db->getFileByLocalPath(file.localPath()).id(), file.id());
    QCOMPARE(m_db->getFileByRemotePath(file.remotePath()).id(), file.id());

    // A local path with a trailing slash and a base path that is no prefix of it. The row read
    // back must still equal the folder as it stands after the insert.
    SyncFolder folder(QFileInfo(m_fixture->local(QStringLiteral("Docs/"))), QStringLiteral("/old/base"),
        m_fixture->remote(QStringLiteral("Docs")));
    folder.setParent(root.id());
    folder.setState(SyncFolder::Updated);
    QVERIFY(m_db->insertFolder(folder));
    QCOMPARE(m_db->getFolderByRemotePath(folder.remotePath()).toJson(), folder.toJson());
}

// A local path can belong to one row only. When the new row's local path is taken, the old row is
// deleted and the insert made again, so the file gets a new id and the count stays at one.
void tst_SyncDatabaseWrites::insertReplacesStaleLocalRow()
{
    const SyncFolder root = addFolder(QString(), 0);
    const HSyncFile stale = addFile(QStringLiteral("a.txt"), root.id());
    HSyncFile fresh;
    fresh.setLocalPath(stale.localPath());
    fresh.setRemotePath(m_fixture->remote(QStringLiteral("renamed-on-server.txt")));
    fresh.setFolderId(root.id());
    QVERIFY(m_db->insertFile(fresh));
    QVERIFY(fresh.id() != stale.id());
    QCOMPARE(m_db->getAllFiles().size(), 1);
    QCOMPARE(m_db->getFileByLocalPath(stale.localPath()).remotePath(), fresh.remotePath());

    // A clash on the remote path alone is not repaired.
    HSyncFile other;
    other.setLocalPath(m_fixture->local(QStringLiteral("b.txt")));
    other.setRemotePath(fresh.remotePath());
    // Here the remote path belongs to a row with another local path. Deleting that row would lose
    // a different local file, so the insert fails and the row stays.
    QVERIFY(!m_db->insertFile(other));
    QCOMPARE(m_db->getAllFiles().size(), 1);
}

void tst_SyncDatabaseWrites::insertKeepsRowOnOtherFailures_data()
{
    QTest::addColumn<QString>("fault");
    // The repair's second insert fails too: the deleted row comes back.
    QTest::newRow("insert refused")
        << "CREATE TRIGGER refuse BEFORE INSERT ON hct_files BEGIN SELECT RAISE(ABORT, "
           "'refused'); END";
    // Not a clash at all: nothing may be deleted.
    QTest::newRow("read only") << "PRAGMA query_only = 1";
}

// Both faults make the insert fail while the new row does clash on the local path. The repair must
// not cost the stored row, whatever the reason for the failure.
void tst_SyncDatabaseWrites::insertKeepsRowOnOtherFailures()
{
    QFETCH(QString, fault);
    const SyncFolder root = addFolder(QString(), 0);
    const HSyncFile stored = addFile(QStringLiteral("a.txt"), root.id());
    // query_only holds for one connection, so it has to be set on the database's own. The trigger
    // is part of the file and works from the side connection.
    if (fault.startsWith(QLatin1String("PRAGMA")))
        QVERIFY(QSqlQuery(QSqlDatabase::database(m_db->connectionName())).exec(fault));
    else
        QVERIFY(m_fixture->exec({ fault }));

    HSyncFile fresh;
    fresh.setLocalPath(stored.localPath());
    fresh.setRemotePath(m_fixture->remote(QStringLiteral("other.txt")));
    QVERIFY(!m_db->insertFile(fresh));
    const HSyncFile kept = m_db->getFileByLocalPath(stored.localPath());
    // The same id shows that the row was kept or rolled back, and not written anew from what the
    // object knew.
    QCOMPARE(kept.id(), stored.id());
    QCOMPARE(kept.uuid(), stored.uuid());
    QCOMPARE(kept.revision(), stored.revision());
}

// updateFile() finds its row by id and markFileUpdated() by local path. Both report false when
// there is no such row.
void tst_SyncDatabaseWrites::updateAndMark()
{
    const SyncFolder root = addFolder(QString(), 0);
    HSyncFile file = addFile(QStringLiteral("a.txt"), root.id());
    HSyncFile missing = file;
    missing.setId(file.id() + 100);
    QVERIFY(!m_db->updateFile(missing));

    SyncManagerMessage::SyncFile done;
    done.localPath = file.localPath();
    done.checksum = QStringLiteral("feed");
    done.size = 77;
    // Above 2147483647, the largest signed 32-bit number, so a conversion through int would come
    // back negative.
    done.modified = 4000000000u;
    done.created = 5;
    done.uuid = QStringLiteral("{6f1c1e5a-0f0e-11ee-8000-000000000009}");
    // Puts the row into the downloading state with a remote size of its own. This way the test can
    // see that marking changes the state and leaves the remote size of 70 alone.
    file.setState(DownloadingFileState);
    file.setRemoteSize(70);
    QVERIFY(m_db->updateFile(file));
    QVERIFY(m_db->markFileUpdated(done));
    const HSyncFile marked = m_db->getFileById(file.id());
    QCOMPARE(marked.state(), UpdatedFileState);
    QCOMPARE(marked.checksum(), done.checksum);
    QCOMPARE(marked.localSize(), 77);
    QCOMPARE(marked.remoteSize(), 70);
    QCOMPARE(marked.modified(), qint64(4000000000u));
    QCOMPARE(marked.uuid(), QUuid(done.uuid));
    done.localPath = m_fixture->local(QStringLiteral("none.txt"));
    QVERIFY(!m_db->markFileUpdated(done));

    QVERIFY(m_db->deleteFile(marked));
    // Deleting a file row that is already gone counts as success, unlike deleteFolder(), which
    // reports false for a missing row.
    QVERIFY(m_db->deleteFile(marked));
    QVERIFY(m_db->getAllFiles().isEmpty());
}

// Builds one row for each situation the queries must tell apart: a.txt updated, b.txt downloading,
// m.txt moving with a target and n.txt moving without one. The root holds the first, Docs the
// other three.
void tst_SyncDatabaseWrites::queries()
{
    const SyncFolder root = addFolder(QString(), 0);
    const SyncFolder docs = addFolder(QStringLiteral("Docs"), root.id());
    HSyncFile a = addFile(QStringLiteral("a.txt"), root.id(), QStringLiteral("same"));
    a.setLocalSize(7);
    a.setModified(1700000000);
    QVERIFY(m_db->updateFile(a));
    HSyncFile b = addFile(QStringLiteral("Docs/b.txt"), docs.id(), QStringLiteral("same"));
    b.setState(DownloadingFileState);
    QVERIFY(m_db->updateFile(b));
    HSyncFile moving = addFile(QStringLiteral("Docs/m.txt"), docs.id());
    // Sets the moving state and the target path together, as getMovingFiles() shows below.
    moving.setMoving(QFileInfo(m_fixture->local(QStringLiteral("Docs/m2.txt"))));
    QVERIFY(m_db->updateFile(moving));
    HSyncFile movingNull = addFile(QStringLiteral("Docs/n.txt"), docs.id());
    movingNull.setState(MovingFileState);
    QVERIFY(m_db->updateFile(movingNull));
    // Written directly to the file, to be sure that the column holds NULL and not an empty text.
    QVERIFY(m_fixture->exec({ QStringLiteral("UPDATE hct_files SET hcc_newpath = NULL WHERE hcc_id = %1")
                                  .arg(movingNull.id()) }));

    // Without an argument only rows in the updated state are returned, which leaves a.txt out of
    // four.
    QCOMPARE(m_db->getFilesByState().size(), 1);
    QCOMPARE(m_db->getFilesByState().first().id(), a.id());
    // The read a comparison makes: the same rows, with what it compares.
    QList<HSyncFile> compared;
    QVERIFY(m_db->forEachFileToCompare([&compared](const HSyncFile &row) { compared.append(row); }));
    QCOMPARE(compared.size(), 1);
    const HSyncFile &row = compared.first();
    QCOMPARE(row.localPath(), a.localPath());
    QCOMPARE(row.remotePath(), a.remotePath());
    QCOMPARE(row.localSize(), qint64(7));
    QCOMPARE(row.modified(), qint64(1700000000));
    QCOMPARE(row.checksum(), QStringLiteral("same"));
    QCOMPARE(row.state(), UpdatedFileState);
    // n.txt is in the moving state too, but with a NULL target there is nowhere to move it, so it
    // is left out.
    QCOMPARE(m_db->getMovingFiles().size(), 1);
    QCOMPARE(m_db->getMovingFiles().first().newPath(), m_fixture->local(QStringLiteral("Docs/m2.txt")));
    // Not itself, and not a row still downloading.
    QVERIFY(!m_db->hasChecksum(QStringLiteral("same"), a.localPath()).isValid());
    // a.txt and b.txt have the same checksum. Asked on behalf of b.txt, the search gives a.txt,
    // because it is another file and fully updated.
    QCOMPARE(m_db->hasChecksum(QStringLiteral("same"), b.localPath()).id(), a.id());
    // All files of the folder whatever their state: b.txt, m.txt and n.txt, keyed by local path.
    QCOMPARE(m_db->getFilesHash(docs.id()).keys().size(), 3);
    QVERIFY(m_db->getFilesHash(docs.id()).contains(b.localPath()));
    QCOMPARE(m_db->getChildFolders(root).keys(), QList<QString> { docs.localPath() });
    QCOMPARE(m_db->getParentID(docs.localPath()), docs.id());
    // Exact, case-sensitive lookups.
    QCOMPARE(m_db->getParentID(docs.localPath().toLower()), 0);
    QVERIFY(!m_db->getFileByLocalPath(a.localPath().toUpper()).isValid());
    QVERIFY(!m_db->getFolderByLocalPath(docs.localPath().toLower()).isValid());
    QCOMPARE(m_db->getFolderByRemotePath(docs.remotePath()).id(), docs.id());
    QCOMPARE(m_db->getAllFolders().size(), 2);

    SyncFolder ghost = docs;
    // An id that no row has, with paths that do exist. Deleting the folder must fail, whereas
    // clearing its files succeeds even with nothing to clear.
    ghost.setId(docs.id() + 100);
    QVERIFY(!m_db->deleteFolder(ghost));
    QVERIFY(m_db->deleteFolderFiles(ghost));
    // The files go before their folder, since rows left behind would point to a folder id that no
    // longer exists.
    QVERIFY(m_db->deleteFolderFiles(docs));
    QCOMPARE(m_db->getAllFiles().size(), 1);
    QVERIFY(m_db->deleteFolder(docs));
    QVERIFY(!m_db->getFolderByLocalPath(docs.localPath()).isValid());
}

// An inner transaction can be dropped without ending the outer one, and nothing reaches other
// connections until the outermost is committed.
void tst_SyncDatabaseWrites::transactionsNest()
{
    // There is no open transaction yet, so ending one must report false and not commit something
    // else.
    QVERIFY(!m_db->endTransaction(true));
    const SyncFolder root = addFolder(QString(), 0);
    QVERIFY(m_db->beginTransaction());
    addFile(QStringLiteral("kept.txt"), root.id());
    QVERIFY(m_db->beginTransaction());
    addFile(QStringLiteral("dropped.txt"), root.id());
    // Takes back dropped.txt alone. kept.txt belongs to the outer level and stays, still
    // uncommitted.
    QVERIFY(m_db->endTransaction(false));
    // Uncommitted writes are visible on the same connection, not on another.
    QCOMPARE(m_db->getAllFiles().size(), 1);
    // The side connection finds no rows here and finds kept.txt right after the outer commit.
    QCOMPARE(m_fixture->value(QStringLiteral("SELECT count(*) FROM hct_files")).toInt(), 0);
    QVERIFY(m_db->endTransaction(true));
    QCOMPARE(m_fixture->value(QStringLiteral("SELECT hcc_localpath FROM hct_files")).toString(),
        m_fixture->local(QStringLiteral("kept.txt")));

    QVERIFY(m_db->beginTransaction());
    addFile(QStringLiteral("gone.txt"), root.id());
    // Rolled back at the outermost level, after a nested round has finished. A depth counted
    // wrongly before would show here.
    QVERIFY(m_db->endTransaction(false));
    QCOMPARE(m_db->getAllFiles().size(), 1);
}

// Unlike insertFile(), which makes a new row, a folder insert on a taken path updates the row that
// is there. The id has to stay, because files and subfolders refer to it.
void tst_SyncDatabaseWrites::folderInsertTakesOverExistingRow()
{
    const SyncFolder root = addFolder(QString(), 0);
    const SyncFolder docs = addFolder(QStringLiteral("Docs"), root.id());
    SyncFolder again(QFileInfo(docs.localPath()), m_fixture->config(), docs.remotePath());
    again.setParent(root.id());
    again.setState(SyncFolder::NotUpdated);
    QVERIFY(m_db->insertFolder(again));
    // The object takes on the existing row's id, so the caller can use it as a parent at once.
    QCOMPARE(again.id(), docs.id());
    QCOMPARE(m_db->getAllFolders().size(), 2);
    QCOMPARE(m_db->getFolderByLocalPath(docs.localPath()).state(), int(SyncFolder::NotUpdated));
    // Folder states are stored by name as well, so a renamed state would no longer match older
    // rows.
    QCOMPARE(
        m_fixture->value(QStringLiteral("SELECT hcc_state FROM hct_folders WHERE hcc_id = %1").arg(docs.id()))
            .toString(),
        QStringLiteral("NotUpdated"));

    // An unknown id must not create a row or fall back to the path, which does exist here.
    SyncFolder ghost = docs;
    ghost.setId(docs.id() + 100);
    QVERIFY(!m_db->updateFolder(ghost));
}

void tst_SyncDatabaseWrites::folderParentRepair()
{
    const SyncFolder root = addFolder(QString(), 0);
    // Not under the root row: its parent is looked up by path.
    const SyncFolder docs = addFolder(QStringLiteral("Docs"), 0);
    // The insert was given 0 as the parent. It finds the root by path and puts that id into the
    // caller's object as well as into the row.
    QCOMPARE(docs.parent(), root.id());
    QCOMPARE(m_db->getFolderByLocalPath(docs.localPath()).parent(), root.id());
    // The root keeps 0.
    QCOMPARE(m_db->getFolderByLocalPath(root.localPath()).parent(), 0);
}

// Renames A to Z with folders and files three levels deep. Paths change throughout the subtree,
// while ids, parents and checksums stay, and Keep.txt beside it is not touched.
void tst_SyncDatabaseWrites::renameMovesWholeSubtree()
{
    const SyncFolder root = addFolder(QString(), 0);
    const SyncFolder a = addFolder(QStringLiteral("A"), root.id());
    const SyncFolder ab = addFolder(QStringLiteral("A/B"), a.id());
    const SyncFolder abc = addFolder(QStringLiteral("A/B/C"), ab.id());
    addFile(QStringLiteral("A/1.txt"), a.id(), QStringLiteral("1"));
    addFile(QStringLiteral("A/B/2.txt"), ab.id(), QStringLiteral("2"));
    addFile(QString::fromUtf8("A/B/C/файл.txt"), abc.id(), QStringLiteral("3"));
    addFile(QStringLiteral("Keep.txt"), root.id(), QStringLiteral("4"));

    // The arguments are old local, new local, old remote and new remote path.
    QVERIFY(m_db->startRename(a.localPath(), m_fixture->local(QStringLiteral("Z")), a.remotePath(),
        m_fixture->remote(QStringLiteral("Z"))));
    QCOMPARE(m_db->getFolderByLocalPath(m_fixture->local(QStringLiteral("Z"))).id(), a.id());
    const SyncFolder c = m_db->getFolderByLocalPath(m_fixture->local(QStringLiteral("Z/B/C")));
    QCOMPARE(c.id(), abc.id());
    QCOMPARE(c.remotePath(), m_fixture->remote(QStringLiteral("Z/B/C")));
    // The parent is stored as an id, so A/B/C remains under the same row after both have moved.
    QCOMPARE(c.parent(), ab.id());
    const HSyncFile moved = m_db->getFileByLocalPath(m_fixture->local(QString::fromUtf8("Z/B/C/файл.txt")));
    QCOMPARE(moved.remotePath(), m_fixture->remote(QString::fromUtf8("Z/B/C/файл.txt")));
    QCOMPARE(moved.checksum(), QStringLiteral("3"));
    QVERIFY(m_db->getFileByLocalPath(m_fixture->local(QStringLiteral("Keep.txt"))).isValid());
    // Counts folders still under the old path. The other folder rows are the root and those now
    // below Z, so the prefix catches nothing else.
    QCOMPARE(m_fixture
                 ->value(QStringLiteral("SELECT count(*) FROM hct_folders WHERE hcc_localpath LIKE "
                                        "'/home/u/Sync/A%'"))
                 .toInt(),
        0);
    verifyConsistent();
    // No row has the old path any more, so renaming from it again must fail instead of reporting
    // an empty success.
    QVERIFY(!m_db->startRename(a.localPath(), m_fixture->local(QStringLiteral("Y")), a.remotePath(),
        m_fixture->remote(QStringLiteral("Y"))));
}

// The target path is still held by rows of a vanished folder, which would clash with the unique
// paths. They have to give way, together with the subfolder and files below them, or those would
// be left without a parent.
void tst_SyncDatabaseWrites::renameRepairsStaleRowsWithoutOrphans()
{
    const SyncFolder root = addFolder(QString(), 0);
    const SyncFolder a = addFolder(QStringLiteral("A"), root.id());
    addFile(QStringLiteral("A/x.txt"), a.id(), QStringLiteral("x"));
    // Rows left of a folder B that is gone from disk: B, B/Old and a file in each.
    const SyncFolder b = addFolder(QStringLiteral("B"), root.id());
    const SyncFolder bOld = addFolder(QStringLiteral("B/Old"), b.id());
    addFile(QStringLiteral("B/x.txt"), b.id(), QStringLiteral("stale"));
    addFile(QStringLiteral("B/Old/y.txt"), bOld.id(), QStringLiteral("stale"));

    // Created after the tree is built, so it records the signals of the rename only.
    QSignalSpy invalidated(m_db.get(), &HDao::HSyncDatabase::invalidatedCache);
    QVERIFY(m_db->startRename(a.localPath(), b.localPath(), a.remotePath(), b.remotePath()));
    QCOMPARE(m_db->getFolderByLocalPath(b.localPath()).id(), a.id());
    // Both folders had an x.txt. The checksum tells that the moved file survived and not the stale
    // one.
    QCOMPARE(m_db->getFileByLocalPath(m_fixture->local(QStringLiteral("B/x.txt"))).checksum(),
        QStringLiteral("x"));
    QVERIFY(!m_db->getFolderByLocalPath(bOld.localPath()).isValid());
    QVERIFY(!m_db->getFileByLocalPath(m_fixture->local(QStringLiteral("B/Old/y.txt"))).isValid());
    // Gathered in a set because neither the order of the signals nor a repeated id matters.
    QSet<qlonglong> ids;
    for (const QList<QVariant> &args : qAsConst(invalidated))
        ids.insert(args.at(0).toLongLong());
    // One signal for each folder row removed, the stale B and B/Old. The moved folder keeps its id
    // and is not among them.
    QCOMPARE(ids, QSet<qlonglong>({ b.id(), bOld.id() }));
    // The root and the moved folder remain, with one file: four stale rows are gone.
    QCOMPARE(m_db->getAllFolders().size(), 2);
    QCOMPARE(m_db->getAllFiles().size(), 1);
    verifyConsistent();
}

void tst_SyncDatabaseWrites::renameFixesStrayFileRows()
{
    const SyncFolder root = addFolder(QString(), 0);
    // A name beyond the BMP: SQLite counts it as one character.
    const QString from = QString::fromUtf8("Ä😀");
    // QString counts three units in this name and SQLite two characters. A prefix length taken
    // from one and used by the other would cut the child paths in the wrong place.
    const SyncFolder a = addFolder(from, root.id());
    addFile(from + QStringLiteral("/in.txt"), a.id(), QStringLiteral("in"));
    // A row of the folder whose path lies elsewhere, and a stale row where
    // one of the folder's files is going.
    HSyncFile stray = addFile(QStringLiteral("Elsewhere/stray.txt"), a.id(), QStringLiteral("stray"));
    // This row belongs to the root and lies exactly where Ä😀/in.txt is about to go.
    addFile(QStringLiteral("Z/in.txt"), root.id(), QStringLiteral("stale"));

    QVERIFY(m_db->startRename(a.localPath(), m_fixture->local(QStringLiteral("Z")), a.remotePath(),
        m_fixture->remote(QStringLiteral("Z"))));
    const HSyncFile in = m_db->getFileByLocalPath(m_fixture->local(QStringLiteral("Z/in.txt")));
    QCOMPARE(in.checksum(), QStringLiteral("in"));
    QCOMPARE(in.remotePath(), m_fixture->remote(QStringLiteral("Z/in.txt")));
    // The stray row belongs to the folder by id, so it is brought in under the new path. Its file
    // name is kept: Elsewhere/stray.txt becomes Z/stray.txt.
    QCOMPARE(m_db->getFileById(stray.id()).localPath(), m_fixture->local(QStringLiteral("Z/stray.txt")));
    // Three rows before and two after, since the stale Z/in.txt made room for the moved file.
    QCOMPARE(m_db->getAllFiles().size(), 2);
    verifyConsistent();
}

// The rename fails at A/B/2.txt, after the stale Z has been removed and other rows rewritten. All
// of it has to be undone together.
void tst_SyncDatabaseWrites::renameIsAllOrNothing()
{
    const SyncFolder root = addFolder(QString(), 0);
    const SyncFolder a = addFolder(QStringLiteral("A"), root.id());
    const SyncFolder ab = addFolder(QStringLiteral("A/B"), a.id());
    addFile(QStringLiteral("A/1.txt"), a.id(), QStringLiteral("1"));
    const HSyncFile deep = addFile(QStringLiteral("A/B/2.txt"), ab.id(), QStringLiteral("2"));
    // A stale target, so that the failing rename also has a removal to take back.
    const SyncFolder b = addFolder(QStringLiteral("Z"), root.id());
    // The last row of the walk cannot be written.
    QVERIFY(m_fixture->exec(
        { QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON hct_files WHEN old.hcc_id = %1 "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(deep.id()) }));
    // One text of the ids and paths of all folders and files, for comparison afterwards. UNION ALL
    // needs equal column counts, so the file rows are padded with zeros to the nine columns of
    // hct_folders. A column added to that table has to be added here too.
    const QVariant before = m_fixture->value(
        QStringLiteral("SELECT group_concat(hcc_id || hcc_localpath || hcc_remotepath, ';') FROM (SELECT * "
                       "FROM hct_folders UNION "
                       "ALL SELECT hcc_id, 0, hcc_remotepath, hcc_localpath, 0, 0, 0, 0, 0 FROM hct_files)"));

    QSignalSpy invalidated(m_db.get(), &HDao::HSyncDatabase::invalidatedCache);
    // The signals are expected only for removals that last, so the spy must stay empty although Z
    // was deleted for a moment.
    QVERIFY(!m_db->startRename(a.localPath(), b.localPath(), a.remotePath(), b.remotePath()));
    QCOMPARE(m_fixture->value(QStringLiteral(
                 "SELECT group_concat(hcc_id || hcc_localpath || hcc_remotepath, ';') FROM (SELECT * FROM "
                 "hct_folders UNION ALL SELECT hcc_id, 0, hcc_remotepath, hcc_localpath, 0, 0, 0, 0, 0 FROM "
                 "hct_files)")),
        before);
    // The stale Z row came back with the rollback, so the cache keeps it.
    QCOMPARE(invalidated.count(), 0);
    QVERIFY(m_db->getFolderByLocalPath(b.localPath()).isValid());
}

// The folder's own new paths are given, but those of A/B have to be worked out, and that is
// possible only inside the configured root. The rename is refused as a whole, so A does not move
// away from its child.
void tst_SyncDatabaseWrites::renameRefusesPathsOutsideTheRoot()
{
    const SyncFolder root = addFolder(QString(), 0);
    const SyncFolder a = addFolder(QStringLiteral("A"), root.id());
    addFolder(QStringLiteral("A/B"), a.id());
    // Children map through the configuration: outside the root nothing moves.
    QVERIFY(!m_db->startRename(a.localPath(), QStringLiteral("/home/u/Elsewhere"), a.remotePath(),
        QStringLiteral("/u/Harvo/Elsewhere")));
    QCOMPARE(m_db->getFolderByLocalPath(a.localPath()).id(), a.id());
    QVERIFY(m_db->getFolderByLocalPath(m_fixture->local(QStringLiteral("A/B"))).isValid());
}

// The answer of readFilePaths() depends on how many look-ups it is to replace. One look-up against
// 40 rows is not worth reading the table, so it returns false. With 40 look-ups, or with nothing
// to read, it returns true and fills the set.
void tst_SyncDatabaseWrites::filePathsAgreeWithLookups_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("lookups");
    QTest::addColumn<bool>("read");
    QTest::newRow("empty table") << 0 << 0 << true;
    QTest::newRow("one look-up against many rows") << 40 << 1 << false;
    QTest::newRow("a look-up per row") << 40 << 40 << true;
}

// The path sets stand for look-ups by path: the same rows, of every state,
// matched by case.
void tst_SyncDatabaseWrites::filePathsAgreeWithLookups()
{
    QFETCH(int, rows);
    QFETCH(int, lookups);
    QFETCH(bool, read);
    const SyncFolder root = addFolder(QString(), 0);
    QList<HSyncFile> files;
    for (int i = 0; i < rows; ++i)
        files.append(addFile(QStringLiteral("f%1.txt").arg(i), root.id()));
    // With 40 rows, one becomes a downloading row, which must still be listed, and the last is
    // deleted from the table and from the expected list at once. That leaves 39.
    if (rows > 1) {
        files[0].setState(DownloadingFileState);
        QVERIFY(m_db->updateFile(files[0]));
        QVERIFY(m_db->deleteFile(files.takeLast()));
    }

    using Column = HDao::HSyncDatabase::FilePathColumn;
    // Starts with an entry that no row has. The size check below passes only if the call replaces
    // the contents and does not add to them.
    QSet<QString> local { QStringLiteral("stale") };
    QSet<QString> remote;
    QCOMPARE(m_db->readFilePaths(Column::Local, lookups, &local), read);
    QCOMPARE(m_db->readFilePaths(Column::Remote, lookups, &remote), read);
    // After a false answer the sets stand for nothing, and a caller has to look the paths up one
    // by one.
    if (!read)
        return;
    QCOMPARE(local.size(), files.size());
    QCOMPARE(remote.size(), files.size());
    for (const HSyncFile &file : qAsConst(files)) {
        QVERIFY(local.contains(file.localPath()));
        QVERIFY(remote.contains(file.remotePath()));
        // The upper-case form must be absent, because a look-up in the database is matched by case
        // as well.
        QVERIFY(!local.contains(file.localPath().toUpper()));
        QVERIFY(m_db->getFileByLocalPath(file.localPath()).isValid());
    }
}

QTEST_GUILESS_MAIN(tst_SyncDatabaseWrites)
#include "tst_syncdatabasewrites.moc"
