/*
 * Checks that the folder cache, the folder rows in the database and the folders on disk stay in
 * step when folders are created, renamed, deleted, marked and loaded again. The tests act through
 * the cache and then read the cache, the database and, where it matters, the disk separately, so a
 * change that reaches only one of them shows up. Every test gets its own session from init().
 * Calls to the shell are counted through a recorder, and a second database connection plants a
 * trigger that forces a delete to fail.
 */
#include "sessionfixture.h"
#include "shellhelpers.h"

#include <QSignalSpy>
#include <QtTest>

#include <QSqlDatabase>
#include <QSqlQuery>

using HSync::HSyncFolderCache;

namespace {

// A folder id of 0 is also what parentFolderId() answers for a file directly in the root.
HSyncFile fileRow(const QString &local, const QString &remote, qint64 folderId = 0)
{
    HSyncFile row;
    row.setLocalPath(local);
    row.setRemotePath(remote);
    row.setFolderId(folderId);
    return row;
}

// A second connection of the test's own to the session's database file.
class SideConnection
{
public:
    // The connection name is fixed, and Qt replaces a connection that is added again under the
    // same name, so only one object of this class may live at a time.
    explicit SideConnection(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        db.setDatabaseName(path);
        db.open();
    }
    ~SideConnection()
    {
        // The handle here is a temporary that ends with the statement. Qt wants no handle left in
        // use when removeDatabase() runs on the next line.
        QSqlDatabase::database(kName).close();
        QSqlDatabase::removeDatabase(kName);
    }
    // The query is a temporary too, so no statement stays open on the file after the call.
    bool exec(const QString &sql) { return QSqlQuery(QSqlDatabase::database(kName)).exec(sql); }

private:
    static inline const QString kName = QStringLiteral("cache-test-side");
};

} // namespace

class TestHSyncFolderCache : public QObject
{
    Q_OBJECT

    std::unique_ptr<SessionFixture> s;
    // Both accessors reach through the session, so they work only between init() and cleanup().
    HSyncFolderCache &cache() { return *s->context->folder_cache; }
    HDao::HSyncDatabase &db() { return *s->context->database; }

private slots:
    void init()
    {
        s = std::make_unique<SessionFixture>();
        QVERIFY(s->loaded && s->rooted);
    }
    void cleanup() { s.reset(); }

    // One call creates the whole chain. The parent ids link c to b, b to a and a to the root's
    // row, and the returned id is that of the deepest folder.
    void createFolderMakesParentsOnDiskAndAsRows()
    {
        const qint64 id = cache().createFolder(s->local(QStringLiteral("a/b/c")));
        QVERIFY(id > 0);
        QVERIFY(QFileInfo(s->local(QStringLiteral("a/b/c"))).isDir());
        const SyncFolder root = cache().folder(s->root());
        const SyncFolder a = db().getFolderByLocalPath(s->local(QStringLiteral("a")));
        const SyncFolder b = db().getFolderByLocalPath(s->local(QStringLiteral("a/b")));
        const SyncFolder c = db().getFolderByLocalPath(s->local(QStringLiteral("a/b/c")));
        QCOMPARE(a.parent(), root.id());
        QCOMPARE(b.parent(), a.id());
        QCOMPARE(c.parent(), b.id());
        QCOMPARE(c.id(), id);
        QCOMPARE(c.remotePath(), s->remote(QStringLiteral("a/b/c")));
        // The root itself answers 0 and a path with a trailing slash is refused with -1, so a
        // result above 0 is what tells that a subfolder is there.
        QCOMPARE(cache().createFolder(s->root()), qint64(0));
        QCOMPARE(cache().createFolder(s->local(QStringLiteral("x/"))), qint64(-1));
        // A cached folder answers its id without touching the disk.
        QVERIFY(QDir(s->local(QStringLiteral("a/b/c"))).removeRecursively());
        QCOMPARE(cache().createFolder(s->local(QStringLiteral("a/b/c"))), id);
        QVERIFY(!QFileInfo::exists(s->local(QStringLiteral("a/b/c"))));
        QCOMPARE(cache().parentFolderId(s->local(QStringLiteral("top.txt"))), qint64(0));
        // The answer is the id of the folder that holds the file directly: a/b/f.txt gives the id
        // of b, not of a.
        QCOMPARE(cache().parentFolderId(s->local(QStringLiteral("a/b/f.txt"))), b.id());
    }

    // When a file sits where the folder should go, it is moved aside under a "(Conflicted)" name
    // with its content intact. Its row is gone from the old path, which now belongs to the folder.
    void createFolderOverAFileKeepsTheFile()
    {
        QVERIFY(s->write(QStringLiteral("clash"), "user data"));
        HSyncFile row = fileRow(s->local(QStringLiteral("clash")), s->remote(QStringLiteral("clash")));
        QVERIFY(db().insertFile(row));
        QVERIFY(cache().createFolder(s->local(QStringLiteral("clash"))) > 0);
        QVERIFY(QFileInfo(s->local(QStringLiteral("clash"))).isDir());
        QFile aside(s->local(QStringLiteral("clash(Conflicted)")));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), QByteArray("user data"));
        QVERIFY(!db().getFileByLocalPath(s->local(QStringLiteral("clash"))).isValid());
    }

    // A folder counts as not updated while at least one working file lies beneath it. The first
    // file turns the root, w and w/in, the second finds them turned already, and only clearing the
    // last one turns them back.
    void workingFilesMarkAncestorsOnce()
    {
        QVERIFY(cache().createFolder(s->local(QStringLiteral("w/in"))) > 0);
        // Settles the states of the new folders before the spy exists, so that the counts below
        // start from a known state.
        QVERIFY(cache().saveFolderStates());
        QSignalSpy shell(&platform::ShellRecorder::instance(), &platform::ShellRecorder::called);
        const QString one = s->local(QStringLiteral("w/in/1.txt"));
        const QString two = s->local(QStringLiteral("w/in/2.txt"));
        cache().addWorkingFile(one);
        cache().addWorkingFile(two);
        for (const QString &folder :
            { s->root(), s->local(QStringLiteral("w")), s->local(QStringLiteral("w/in")) }) {
            QCOMPARE(cache().folderState(folder), int(SyncFolder::NotUpdated));
            QCOMPARE(db().getFolderByLocalPath(folder).state(), int(SyncFolder::NotUpdated));
        }
        // Three folders with one shell call each; the second file added none.
        QCOMPARE(shell.count(), 3);
        cache().clearWorkingFile(one);
        QCOMPARE(cache().folderState(s->local(QStringLiteral("w/in"))), int(SyncFolder::NotUpdated));
        cache().clearWorkingFile(two);
        QCOMPARE(cache().folderState(s->local(QStringLiteral("w/in"))), int(SyncFolder::Updated));
        QCOMPARE(db().getFolderByLocalPath(s->root()).state(), int(SyncFolder::Updated));
        // Clearing the first file made no call and clearing the second made three, so 3 + 3 = 6.
        QCOMPARE(shell.count(), 6);
        // A file of an unknown folder changes nothing.
        cache().addWorkingFile(s->local(QStringLiteral("nowhere/x.txt")));
        QCOMPARE(cache().folderState(s->root()), int(SyncFolder::Updated));
    }

    void renameMovesTheSubtree()
    {
        QVERIFY(cache().createFolder(s->local(QStringLiteral("from/sub/deep"))) > 0);
        QVERIFY(cache().createFolder(s->local(QStringLiteral("to"))) > 0);
        const qint64 to = cache().folder(s->local(QStringLiteral("to"))).id();
        // The test moves the folder on disk itself; the call that follows has to bring the cache
        // and the rows into line with it.
        QVERIFY(QDir().rename(s->local(QStringLiteral("from")), s->local(QStringLiteral("to/moved"))));
        QVERIFY(cache().renameFolder(s->local(QStringLiteral("from")), s->local(QStringLiteral("to/moved")),
            s->remote(QStringLiteral("from")), s->remote(QStringLiteral("to/moved"))));
        QVERIFY(!cache().contains(s->local(QStringLiteral("from"))));
        QVERIFY(!cache().contains(s->local(QStringLiteral("from/sub"))));
        // Descendants keep their place relative to the renamed folder: from/sub/deep becomes
        // to/moved/sub/deep, in the local and in the remote path.
        const SyncFolder deep = cache().folder(s->local(QStringLiteral("to/moved/sub/deep")));
        QVERIFY(deep.isValid());
        QCOMPARE(deep.remotePath(), s->remote(QStringLiteral("to/moved/sub/deep")));
        // The moved folder itself changes its parent, from the root to the folder "to", and the
        // cache and the database must agree on that.
        QCOMPARE(cache().folder(s->local(QStringLiteral("to/moved"))).parent(), to);
        QCOMPARE(db().getFolderByLocalPath(s->local(QStringLiteral("to/moved"))).parent(), to);
        QVERIFY(db().getFolderByLocalPath(s->local(QStringLiteral("to/moved/sub/deep"))).isValid());
        // Renaming a folder the cache does not know reports failure.
        QVERIFY(!cache().renameFolder(s->local(QStringLiteral("none")), s->local(QStringLiteral("n2")),
            s->remote(QStringLiteral("none")), s->remote(QStringLiteral("n2"))));
    }

    // A plain lookup is exact, so A is not found while a is cached. renameFolder() must still find
    // a when told A, and must take the child along: a/inner ends as B/inner in both the cache and
    // the database.
    void renameThatDiffersInCaseOnly()
    {
        QVERIFY(cache().createFolder(s->local(QStringLiteral("a/inner"))) > 0);
        QVERIFY(!cache().contains(s->local(QStringLiteral("A"))));
        QVERIFY(QDir().rename(s->local(QStringLiteral("a")), s->local(QStringLiteral("B"))));
        // The event names the folder in another case than the cache holds it.
        QVERIFY(cache().renameFolder(s->local(QStringLiteral("A")), s->local(QStringLiteral("B")),
            s->remote(QStringLiteral("A")), s->remote(QStringLiteral("B"))));
        QVERIFY(!cache().contains(s->local(QStringLiteral("a"))));
        QCOMPARE(cache().folder(s->local(QStringLiteral("B/inner"))).remotePath(),
            s->remote(QStringLiteral("B/inner")));
        QVERIFY(db().getFolderByLocalPath(s->local(QStringLiteral("B/inner"))).isValid());
        QVERIFY(!db().getFolderByLocalPath(s->local(QStringLiteral("a/inner"))).isValid());
    }

    void deleteTakesTheSubtree()
    {
        QVERIFY(cache().createFolder(s->local(QStringLiteral("d/e/f"))) > 0);
        const SyncFolder f = cache().folder(s->local(QStringLiteral("d/e/f")));
        // The file row carries the id of the innermost folder, which ties it to the subtree about
        // to be deleted.
        HSyncFile row = fileRow(
            s->local(QStringLiteral("d/e/f/file.txt")), s->remote(QStringLiteral("d/e/f/file.txt")), f.id());
        QVERIFY(db().insertFile(row));
        const int before = cache().size();
        QVERIFY(cache().deleteFolder(s->local(QStringLiteral("d"))));
        // Exactly d, d/e and d/e/f leave the cache.
        QCOMPARE(cache().size(), before - 3);
        for (const char *path : { "d", "d/e", "d/e/f" }) {
            QVERIFY(!cache().contains(s->local(QLatin1String(path))));
            QVERIFY(!db().getFolderByLocalPath(s->local(QLatin1String(path))).isValid());
        }
        QVERIFY(!db().getFileByRemotePath(s->remote(QStringLiteral("d/e/f/file.txt"))).isValid());
        // The folder is already gone, so a second delete reports failure.
        QVERIFY(!cache().deleteFolder(s->local(QStringLiteral("d"))));
    }

    // The cache may drop its entries only if the database has really deleted the rows. Here the
    // delete of r/s fails, so r has to survive as well, in both places.
    void deleteThatRollsBackKeepsCacheAndDatabaseAlike()
    {
        QVERIFY(cache().createFolder(s->local(QStringLiteral("r/s"))) > 0);
        const int before = cache().size();
        // A trigger makes the child's delete fail inside the transaction.
        SideConnection side(s->config->databasepath);
        // The trigger is stored in the database file, so it also fires for deletes on the
        // session's connection. RAISE(ABORT) undoes the failing statement but leaves the
        // transaction open, so undoing the rest takes a rollback. The pattern matches paths ending
        // in /r/s and so spares r itself.
        QVERIFY(side.exec(
            QStringLiteral("CREATE TRIGGER nodel BEFORE DELETE ON hct_folders WHEN old.hcc_localpath "
                           "LIKE '%/r/s' BEGIN SELECT RAISE(ABORT, 'no'); END")));
        QVERIFY(!cache().deleteFolder(s->local(QStringLiteral("r"))));
        QCOMPARE(cache().size(), before);
        QVERIFY(cache().contains(s->local(QStringLiteral("r"))));
        QVERIFY(cache().contains(s->local(QStringLiteral("r/s"))));
        QVERIFY(db().getFolderByLocalPath(s->local(QStringLiteral("r"))).isValid());
        QVERIFY(db().getFolderByLocalPath(s->local(QStringLiteral("r/s"))).isValid());
    }

    void initializeLoadsAndRepairsFileFolderIds()
    {
        QVERIFY(cache().createFolder(s->local(QStringLiteral("k"))) > 0);
        const qint64 k = cache().folder(s->local(QStringLiteral("k"))).id();
        // The id 999 belongs to no folder made here; initialize() has to replace it with the id of
        // k, found from the file's path.
        HSyncFile row
            = fileRow(s->local(QStringLiteral("k/f.txt")), s->remote(QStringLiteral("k/f.txt")), 999);
        QVERIFY(db().insertFile(row));
        HSyncFile top = fileRow(s->local(QStringLiteral("t.txt")), s->remote(QStringLiteral("t.txt")), 0);
        QVERIFY(db().insertFile(top));

        // A second cache over the same session starts empty and can learn the folders only from
        // the database.
        auto fresh = std::make_shared<HSyncFolderCache>(s->context);
        QVERIFY(fresh->initialize());
        QCOMPARE(fresh->size(), cache().size());
        QVERIFY(fresh->contains(s->local(QStringLiteral("k"))));
        QCOMPARE(db().getFileByLocalPath(s->local(QStringLiteral("k/f.txt"))).folderId(), k);
        // Directly in the root: no folder is cached under id 0, so the root's id is written.
        QCOMPARE(db().getFileByLocalPath(s->local(QStringLiteral("t.txt"))).folderId(),
            cache().folder(s->root()).id());
        QVERIFY(fresh->initialize()); // logs and loads nothing more
        QCOMPARE(fresh->size(), cache().size());
    }

    void updateEmptyFolder()
    {
        // This first call may change the state, so it comes before the spy is made. The repeated
        // call below changes nothing: it still succeeds, but the shell is not told.
        QVERIFY(cache().updateEmptyFolder(s->root(), true));
        QSignalSpy shell(&platform::ShellRecorder::instance(), &platform::ShellRecorder::called);
        QVERIFY(cache().updateEmptyFolder(s->root(), true));
        QCOMPARE(shell.count(), 0);
        QVERIFY(!cache().updateEmptyFolder(s->local(QStringLiteral("unknown")), true));
    }
};

QTEST_GUILESS_MAIN(TestHSyncFolderCache)
#include "tst_hsyncfoldercache.moc"
