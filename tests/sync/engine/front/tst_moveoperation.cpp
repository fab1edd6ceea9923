/*
 * Moves a populated sync root under a new parent and checks that the folder tree, the database
 * rows and the state file all name the new place, or that a refused move changes nothing. The
 * setup closes its own context first, so a move gets only a database path, a source and a parent,
 * and the tests reopen the database afterwards to look. The free-space function is shared state
 * that some tests replace and the teardown clears. The last test needs a second file system and
 * skips when it cannot mount one.
 */
#include "front/moveoperation.h"

#include "appdata.h"
#include "config/syncdata.h"
#include "db/block.h"
#include "db/hsyncdatabase.h"
#include "db/sharedfolder.h"
#include "diskspace.h"
#include "filesystem.h"
#include "ownmountnamespace.h"
#include "pathcase.h"
#include "sessionfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QtTest>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using HSync::moveoperation;

namespace {

// Refers to the text held by ownNamespace. Non-empty text means mounting is not possible here, and
// it becomes the skip message of the mount test.
const QString &g_mountRefusal = testmounts::ownNamespace.refusal;

// Owns one tmpfs mount for the length of a scope. The path is recorded only after the mount
// succeeded, so a refused mount is never unmounted.
struct TmpfsMount
{
    QString at;
    ~TmpfsMount()
    {
        // MNT_DETACH takes the mount out of the tree at once, even while something on it is still
        // in use, where a plain unmount would fail as busy.
        if (!at.isEmpty())
            ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
    }
    QString mount(const QString &path)
    {
        // Success is reported as an empty string and failure as a readable reason. The 8 MiB limit
        // is ample for the two files of 100 bytes that are moved here.
        if (::mount("harvo-test", QFile::encodeName(path).constData(), "tmpfs", 0, "size=8m") != 0)
            return QStringLiteral("mounting a tmpfs at %1 refused (errno %2)").arg(path).arg(errno);
        at = path;
        return QString();
    }
};

// Modification time in nanoseconds since the epoch, or -1 when the path cannot be examined.
// Nanoseconds expose a copy that keeps only whole seconds. A time of 1500000000 s becomes
// 1500000000000000000, which still fits a qint64. lstat reports on a symbolic link itself, not on
// its target.
qint64 mtimeNs(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

} // namespace

// A sync root with a database whose folder ids have gaps, a share and a
// block, and its state file; moved, everything must point into the new place.
class tst_MoveOperation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void moveKeepsIdsSharesAndBlocks();
    void refusals_data();
    void refusals();
    void missingStateFileFailsBeforeTheFolderMoves();
    void sameFileSystemSkipsTheSpaceCheck();
    void acrossFileSystemsCopiesKeepingTimes();

private:
    // A plain copy of one folder record, so the values can be compared after the connection they
    // were read from is closed.
    struct Row
    {
        qint64 id;
        QString path;
        qint64 parent;
    };
    QList<Row> folderRows(const QString &databasePath);
    moveoperation::Result move(const QString &parent);

    std::unique_ptr<SessionFixture> m_session;
    qint64 m_docsId = -1;
};

// Leaves Docs/a.txt and Docs/Deep/b.txt, 100 bytes each, both on disk and in the database, with a
// share on Docs and a block on a.txt. The context is closed last, before a move opens the same
// database by its path.
void tst_MoveOperation::init()
{
    m_session = std::make_unique<SessionFixture>();
    QVERIFY(m_session->loaded && m_session->rooted);
    HDao::HSyncDatabase &db = *m_session->context->database;
    const auto config = m_session->config;
    const qint64 root = db.getFolderByLocalPath(m_session->root()).id();
    QVERIFY(root > 0);
    // Three folders, the middle one deleted: the ids have a gap.
    QList<qint64> ids;
    // Parents must come before children: Docs/Deep takes ids.last() as its parent, which at that
    // moment is the id just given to Docs.
    for (const QString name : { "Gone", "Docs", "Docs/Deep" }) {
        QVERIFY(m_session->mkdir(name));
        SyncFolder folder(
            QFileInfo(m_session->local(name)), config, config->remotePathFor(m_session->local(name)));
        folder.setParent(name == QLatin1String("Docs/Deep") ? ids.last() : root);
        folder.setState(SyncFolder::Updated);
        QVERIFY(db.insertFolder(folder));
        ids << folder.id();
    }
    // Row and directory both go, so disk and database still agree. With ids such as 1, 3 and 4
    // left, a move that inserted the rows afresh would number them differently and fail the id
    // comparison.
    QVERIFY(db.deleteFolder(db.getFolderByLocalPath(m_session->local(QStringLiteral("Gone")))));
    QVERIFY(QDir(m_session->local(QStringLiteral("Gone"))).removeRecursively());
    m_docsId = ids.at(1);
    for (const QString name : { "Docs/a.txt", "Docs/Deep/b.txt" }) {
        QVERIFY(m_session->write(name, QByteArray(100, 'x')));
        HSyncFile file;
        file.setLocalPath(m_session->local(name));
        file.setRemotePath(m_session->remote(name));
        // ids holds Gone, Docs and Docs/Deep at 0, 1 and 2, so a.txt belongs to ids.at(1) and
        // b.txt to ids.at(2).
        file.setFolderId(name.startsWith(QLatin1String("Docs/Deep")) ? ids.at(2) : ids.at(1));
        file.setLocalSize(100);
        file.setState(UpdatedFileState);
        QVERIFY(db.insertFile(file));
    }
    QVERIFY(db.insertShare(
        HSync::SharedFolder(QStringLiteral("share-1"), m_session->local(QStringLiteral("Docs")),
            m_session->remote(QStringLiteral("Docs")), QStringLiteral("u"), { QStringLiteral("v") })));
    HSync::Block block(HSync::BlockedUploadFile, m_session->local(QStringLiteral("Docs/a.txt")));
    QVERIFY(db.insertBlock(block));
    // The state file has to be on disk before a move: without it the move ends in InvalidState.
    QVERIFY(config->save(config->statePath()));
    m_session->context->close();
}

// Clears the replaced free-space function even after a failed test, so that one test's invented
// figure does not decide the next test's space check.
void tst_MoveOperation::cleanup()
{
    platform::setFreeBytesFunction({});
    m_session.reset();
}

// Opens its own connection and unloads it again, so none is held while a move runs. A database
// that does not load gives an empty list. Callers compare by index and so rely on getAllFolders
// returning the same order before and after.
QList<tst_MoveOperation::Row> tst_MoveOperation::folderRows(const QString &databasePath)
{
    QList<Row> rows;
    HDao::HSyncDatabase db(databasePath);
    if (!db.load())
        return rows;
    for (const SyncFolder &folder : db.getAllFolders())
        rows << Row { folder.id(), folder.localPath(), folder.parent() };
    db.unload();
    return rows;
}

// Runs the whole move on the calling thread: the result is final when run() returns, so no waiting
// is needed.
moveoperation::Result tst_MoveOperation::move(const QString &parent)
{
    moveoperation operation(m_session->config->databasepath, m_session->root(), parent);
    return operation.run();
}

// The destination is the given parent plus the root's own last name, so moving to Elsewhere ends
// in Elsewhere/Sync.
void tst_MoveOperation::moveKeepsIdsSharesAndBlocks()
{
    const QString db = m_session->config->databasepath;
    const QList<Row> before = folderRows(db);
    const QString parent = m_session->base() + QStringLiteral("/Elsewhere");
    const moveoperation::Result result = move(parent);
    QCOMPARE(result.error.code(), Error::NoError);
    const QString moved = parent + QStringLiteral("/Sync");
    QCOMPARE(result.destination, moved);
    QVERIFY(!QFileInfo::exists(m_session->root()));
    QVERIFY(QFileInfo(moved + QStringLiteral("/Docs/Deep/b.txt")).isFile());

    // Same ids and parents; only the paths moved.
    const QList<Row> after = folderRows(db);
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        QCOMPARE(after.at(i).id, before.at(i).id);
        QCOMPARE(after.at(i).parent, before.at(i).parent);
        // mid() cuts off the old root and keeps the tail: a row for the old root plus /Docs must
        // now read moved plus /Docs. For the root's own row the tail is empty and the expected
        // path is moved itself.
        QCOMPARE(after.at(i).path, moved + before.at(i).path.mid(m_session->root().size()));
    }
    HDao::HSyncDatabase check(db);
    QVERIFY(check.load());
    const HSyncFile deep = check.getFileByLocalPath(moved + QStringLiteral("/Docs/Deep/b.txt"));
    QVERIFY(deep.isValid());
    // Ties the two tables together: the id stored with the file must still be the id of the folder
    // found at the new path.
    QCOMPARE(check.getFolderByLocalPath(moved + QStringLiteral("/Docs/Deep")).id(), deep.folderId());
    const SharedFolderSet shares = check.getShares();
    QCOMPARE(shares.size(), 1);
    QCOMPARE(shares.begin()->localPath(), moved + QStringLiteral("/Docs"));
    // The remote side of the share stays as it was, since a move changes only where the files lie
    // locally.
    QCOMPARE(shares.begin()->remotePath(), m_session->remote(QStringLiteral("Docs")));
    QList<HSync::Block> blocks;
    QVERIFY(check.getBlocks(blocks));
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blocks.first().path, moved + QStringLiteral("/Docs/a.txt"));
    check.unload();

    // The state file of the moved root names it, and nothing is left over.
    const auto state = HSync::syncdata::load(moved + QStringLiteral("/.harvoboxsyncstate"));
    QVERIFY(state);
    QCOMPARE((*state)->local, moved);
    QCOMPARE((*state)->databasepath, db);
    QVERIFY(result.stateSaved);
    // The pattern needs a dot after dlsq.db, so it finds extra files set beside the database but
    // neither the database itself nor SQLite's own dlsq.db-wal.
    const QStringList leftovers = QDir(QFileInfo(db).absolutePath())
                                      .entryList({ QStringLiteral("dlsq.db.*") }, QDir::Files | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(' ')));
}

// Source and parent are relative to the session's base folder, and code is the expected error. An
// empty parent means the base itself, where the root already lies, so its own name is in the way.
void tst_MoveOperation::refusals_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("code");
    QTest::newRow("into itself") << "Sync"
                                 << "Sync/Docs" << int(Error::InvalidRequest);
    QTest::newRow("onto itself") << "Sync"
                                 << "Sync" << int(Error::InvalidRequest);
    QTest::newRow("name already there") << "Sync"
                                        << "Taken" << int(Error::AlreadyExists);
    QTest::newRow("current parent") << "Sync"
                                    << "" << int(Error::AlreadyExists);
    QTest::newRow("source ends in a slash") << "Sync/"
                                            << "Elsewhere" << int(Error::InvalidRequest);
    // refusals() makes afile a regular file, so no folder can be created below it.
    QTest::newRow("parent cannot be made") << "Sync"
                                           << "afile/sub" << int(Error::CannotCreate);
    // "@data": below the program's data folder, which is never a sync root.
    QTest::newRow("into the data folder") << "Sync"
                                          << "@data/moved" << int(Error::InvalidRequest);
}

// Whatever the reason for the refusal, the source must be complete, the database unchanged byte
// for byte, and nothing created at the target.
void tst_MoveOperation::refusals()
{
    QFETCH(QString, source);
    QFETCH(QString, parent);
    QFETCH(int, code);
    const QString base = m_session->base();
    QVERIFY(QDir(base).mkpath(QStringLiteral("Taken/Sync")));
    // Names are resolved below the root, so the leading ../ puts afile beside Sync in the base
    // folder.
    QVERIFY(m_session->write(QStringLiteral("../afile")));
    const QByteArray before = [&] {
        QFile file(m_session->config->databasepath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QString data = platform::appDataFolder();
    // If the base lay inside the data folder, the data-folder rule could refuse the other rows too
    // and hide the reasons they are meant to show.
    QVERIFY(!data.isEmpty() && !platform::pathStartsWith(base, data));
    QString target = parent.isEmpty() ? base : base + QLatin1Char('/') + parent;
    // mid(5) drops the five characters of @data, so @data/moved becomes the data folder plus
    // /moved.
    if (parent.startsWith(QLatin1String("@data")))
        target = data + parent.mid(5);
    moveoperation operation(m_session->config->databasepath, base + QLatin1Char('/') + source, target);
    const moveoperation::Result result = operation.run();
    QCOMPARE(int(result.error.code()), code);
    QVERIFY(result.destination.isEmpty());
    QVERIFY(QFileInfo(m_session->local(QStringLiteral("Docs/a.txt"))).isFile());
    QVERIFY(QDir(base + QStringLiteral("/Taken/Sync")).isEmpty());
    QFile file(m_session->config->databasepath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QVERIFY(!QFileInfo::exists(data + QStringLiteral("/moved")));
}

// The state must be read before anything is renamed. Otherwise the failure would leave the folder
// in its new place while the database still names the old one.
void tst_MoveOperation::missingStateFileFailsBeforeTheFolderMoves()
{
    QVERIFY(QFile::remove(m_session->config->statePath()));
    const moveoperation::Result result = move(m_session->base() + QStringLiteral("/Elsewhere"));
    QCOMPARE(result.error.code(), Error::InvalidState);
    QCOMPARE(result.error.message(),
        QStringLiteral("Could not load sync state from file : %1").arg(m_session->config->statePath()));
    QVERIFY(QFileInfo(m_session->local(QStringLiteral("Docs/a.txt"))).isFile());
    QVERIFY(!QFileInfo::exists(m_session->base() + QStringLiteral("/Elsewhere/Sync")));
}

// With zero bytes free a space check could not pass, so success shows that a move within one file
// system does not depend on free space.
void tst_MoveOperation::sameFileSystemSkipsTheSpaceCheck()
{
    platform::setFreeBytesFunction([](const QString &) { return qint64(0); });
    const moveoperation::Result result = move(m_session->base() + QStringLiteral("/Elsewhere"));
    QCOMPARE(result.error.code(), Error::NoError);
}

void tst_MoveOperation::acrossFileSystemsCopiesKeepingTimes()
{
    if (!g_mountRefusal.isEmpty())
        QSKIP(qPrintable(g_mountRefusal));
    const QString other = m_session->base() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    // Unmounts when the test function returns, which is before cleanup() drops the session whose
    // base folder contains the mount point.
    TmpfsMount mount;
    const QString refusal = mount.mount(other);
    if (!refusal.isEmpty())
        QSKIP(qPrintable(refusal));

    const QString file = m_session->local(QStringLiteral("Docs/a.txt"));
    // A time far in the past, because a copy that did not carry times over would show the present.
    QVERIFY(setPathModifiedTime(file, 1500000000));
    const qint64 fileTime = mtimeNs(file);
    const qint64 folderTime = mtimeNs(m_session->local(QStringLiteral("Docs/Deep")));
    // The link goes into Docs and not into Docs/Deep, so the folder time just read for Docs/Deep
    // stays valid.
    QVERIFY(QFile::link(QStringLiteral("a.txt"), m_session->local(QStringLiteral("Docs/link"))));

    // The free space needed is the recorded sizes plus the buffer: one byte
    // less is refused with everything left in place.
    const qint64 needed = 200 + moveoperation::SpaceBuffer;
    // The 200 in needed is the two recorded files of 100 bytes. The link was never entered in the
    // database and adds nothing.
    platform::setFreeBytesFunction([needed](const QString &) { return needed - 1; });
    moveoperation::Result result = move(other);
    QCOMPARE(result.error.code(), Error::InvalidRequest);
    QVERIFY(result.error.message().startsWith(QStringLiteral("There is not enough disk space to move.")));
    QVERIFY(QFileInfo(file).isFile());

    // Exactly the needed amount is enough. Repeating the move to the same parent also shows that
    // the refusal left nothing there that would block it.
    platform::setFreeBytesFunction([needed](const QString &) { return needed; });
    result = move(other);
    QCOMPARE(result.error.code(), Error::NoError);
    const QString moved = other + QStringLiteral("/Sync");
    QVERIFY(!QFileInfo::exists(m_session->root()));
    QCOMPARE(mtimeNs(moved + QStringLiteral("/Docs/a.txt")), fileTime);
    // Creating files in a folder changes the folder's own time, so this holds only if folder times
    // are set after their contents are copied.
    QCOMPARE(mtimeNs(moved + QStringLiteral("/Docs/Deep")), folderTime);
    // symLinkTarget() gives an absolute path, so the relative a.txt must resolve inside the new
    // Docs. A link tied to the old root would fail here.
    QCOMPARE(QFileInfo(moved + QStringLiteral("/Docs/link")).symLinkTarget(),
        moved + QStringLiteral("/Docs/a.txt"));
    QFile copied(moved + QStringLiteral("/Docs/Deep/b.txt"));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray(100, 'x'));
    QVERIFY(HSync::syncdata::load(moved + QStringLiteral("/.harvoboxsyncstate")));
}

QTEST_GUILESS_MAIN(tst_MoveOperation)
#include "tst_moveoperation.moc"
