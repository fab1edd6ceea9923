/*
 * Runs SyncSetup::start() on temporary trees and checks the returned error together with what is
 * left on disk: the sync folder, the saved state file and the database. configIn() places all of
 * these below one TempTree, and rootRow() opens the database afterwards to look up the row of the
 * sync root. Refused or failed set-ups must leave existing data as it was and no database
 * connection open.
 */
#include "appdata.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "session/hsynccontext.h"
#include "setup/syncsetup.h"
#include "temptree.h"

#include <QSqlDatabase>
#include <QtTest>

class TestSyncSetup : public QObject
{
    Q_OBJECT

    static std::shared_ptr<HSync::syncdata> configIn(const TempTree &tree)
    {
        return std::make_shared<HSync::syncdata>(QStringLiteral("/u/Harvo/Sync"),
            tree.path(QStringLiteral("Sync")), QStringLiteral("u"), tree.path(QStringLiteral("data")),
            tree.path(QStringLiteral("data/db/dlsq.db")));
    }
    // Opens the database separately, reads the row for the local root and unloads again, so that a
    // later look at the connection names is not disturbed. When the database does not load, the
    // caller gets a default SyncFolder and finds out through isValid().
    static SyncFolder rootRow(const std::shared_ptr<HSync::syncdata> &config)
    {
        HDao::HSyncDatabase db(config->databasepath, config);
        if (!db.load())
            return SyncFolder();
        const SyncFolder row = db.getFolderByLocalPath(config->local);
        db.unload();
        return row;
    }

private slots:
    void freshFolder()
    {
        TempTree tree;
        // Only the folder for the database is made beforehand; creating Sync is left to start().
        tree.mkdir(QStringLiteral("data/db"));
        const auto config = configIn(tree);
        HSync::SyncSetup setup;
        const Error error = setup.start(config);
        QCOMPARE(error.code(), Error::NoError);
        QVERIFY(QFileInfo(config->local).isDir());
        const auto saved = HSync::syncdata::load(config->statePath());
        QVERIFY(saved.has_value());
        // Comparing the JSON covers each field that toJson() writes, without naming them here.
        QCOMPARE((*saved)->toJson(), config->toJson());
        const SyncFolder root = rootRow(config);
        QVERIFY(root.isValid());
        QCOMPARE(root.remotePath(), QStringLiteral("/u/Harvo/Sync"));
        // setup is still alive at this point, so the connection must have been closed by start()
        // and not by a destructor.
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
    }

    void existingFolderIsReusedAndOldDatabaseReplaced()
    {
        TempTree tree;
        const auto config = configIn(tree);
        tree.write(QStringLiteral("Sync/mine.txt"), "keep");
        tree.write(QStringLiteral("Sync/.harvoboxsyncstate"), "{\"old\":1}");
        tree.write(QStringLiteral("data/db/dlsq.db"), "not a database");
        // SQLite looks for -wal and -shm files beside a database, so leftovers of the old one must
        // not meet the new file.
        tree.write(QStringLiteral("data/db/dlsq.db-wal"), "stale");
        tree.write(QStringLiteral("data/db/dlsq.db-shm"), "stale");
        tree.write(QStringLiteral("data/db/other.db"), "someone else's");
        QCOMPARE(HSync::SyncSetup().start(config).code(), Error::NoError);
        QCOMPARE(tree.read(QStringLiteral("Sync/mine.txt")), QByteArray("keep"));
        // Just the configured database is replaced; a neighbour in the same folder stays.
        QCOMPARE(tree.read(QStringLiteral("data/db/other.db")), QByteArray("someone else's"));
        QVERIFY(rootRow(config).isValid());
        // The state file held {"old":1} before, so reading the new local root back shows that it
        // was rewritten.
        QCOMPARE((*HSync::syncdata::load(config->statePath()))->local, config->local);
    }

    void folderAtTheDatabasePathIsRefused()
    {
        TempTree tree;
        const auto config = configIn(tree);
        // Writing below dlsq.db makes that path a folder with content. Removing it recursively
        // would destroy precious.txt, so set-up has to refuse.
        tree.write(QStringLiteral("data/db/dlsq.db/precious.txt"), "data");
        tree.write(QStringLiteral("Sync/.harvoboxsyncstate"), "{}");
        const Error error = HSync::SyncSetup().start(config);
        QCOMPARE(error.code(), Error::AlreadyExists);
        QCOMPARE(error.message(), QStringLiteral("Unable to clear old db file"));
        QCOMPARE(tree.read(QStringLiteral("data/db/dlsq.db/precious.txt")), QByteArray("data"));
        // The old state file must survive the refusal as well.
        QCOMPARE(tree.read(QStringLiteral("Sync/.harvoboxsyncstate")), QByteArray("{}"));
    }

    void refusedFolderLeavesTheOldSetUp()
    {
        // A folder inside the program's data folder may never be a sync root.
        TempTree tree;
        auto config = configIn(tree);
        config->local = platform::appDataFolder() + QStringLiteral("/Sync");
        // Checked beforehand, or the same check at the end could not show that the refused set-up
        // created nothing.
        QVERIFY(!QFileInfo::exists(config->local));
        tree.write(QStringLiteral("data/db/dlsq.db"), "the old database");
        const Error error = HSync::SyncSetup().start(config);
        QCOMPARE(error.code(), Error::InvalidRequest);
        QVERIFY2(
            error.message().startsWith(QStringLiteral("Refused sync folder ")), qPrintable(error.message()));
        // The old database is still complete, so a refused root may not cost the user the previous
        // set-up.
        QCOMPARE(tree.read(QStringLiteral("data/db/dlsq.db")), QByteArray("the old database"));
        QVERIFY(!QFileInfo::exists(config->local));
    }

    void failedStartLeavesNothingOpen()
    {
        TempTree tree;
        tree.mkdir(QStringLiteral("data/db"));
        auto config = configIn(tree);
        tree.write(QStringLiteral("Sync"), "a file where the folder should be");
        const Error error = HSync::SyncSetup().start(config);
        QCOMPARE(error.code(), Error::DoesNotExist);
        QCOMPARE(error.message(), QStringLiteral("Unable to create folder"));
        // The same database is set up again below, so the failed attempt may not keep a connection
        // to it.
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
        QCOMPARE(tree.read(QStringLiteral("Sync")), QByteArray("a file where the folder should be"));
        // The next set-up in the same process works.
        QVERIFY(QFile::remove(tree.path(QStringLiteral("Sync"))));
        QCOMPARE(HSync::SyncSetup().start(config).code(), Error::NoError);
        QVERIFY(rootRow(config).isValid());
    }

    void unusableDatabase()
    {
        TempTree tree;
        auto config = configIn(tree);
        // With a plain file at data, the path data/db/dlsq.db cannot exist, while the sync folder
        // itself could still be created.
        tree.write(QStringLiteral("data"), "a file, so no folder for the database");
        const Error error = HSync::SyncSetup().start(config);
        QCOMPARE(error.code(), Error::DatabaseError);
        QCOMPARE(error.message(), QStringLiteral("Invalid database"));
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSyncSetup)
#include "tst_syncsetup.moc"
