// The sync database against plain SQLite, on the same schema and pragmas:
// 1. settling a fresh sync root of 100,000 files in 10,000 folders as the
//    engine writes it (insertFolder and insertFile inside one transaction),
//    against a bare loop of the same prepared INSERT statements, best of three;
// 2. renaming the folder that holds all of them (startRename), against one
//    UPDATE ... substr() per table over the same rows, best of three each.
#include "benchusage.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "syncrootrows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVariant>

#include <memory>

namespace {

// Both sides build their rows from these two roots. The paths are only text in the database here.
// The roots differ in length, 15 characters against 16, so a rename has to cut local and remote
// paths at different places.
const QString kLocalRoot = QStringLiteral("/home/user/Sync");
const QString kRemoteRoot = QStringLiteral("/user/Harvo/Sync");

std::shared_ptr<HSync::syncdata> config(const QString &path)
{
    // The arguments run remote root, local root, user, the folder that holds the database, then
    // the database file itself.
    return std::make_shared<HSync::syncdata>(
        kRemoteRoot, kLocalRoot, QStringLiteral("user"), QFileInfo(path).absolutePath(), path);
}

// The engine's way: a row per folder, then its files, in one transaction.
double engineSettle(const QString &path)
{
    HDao::HSyncDatabase db(path, config(path));
    // Opening the file is done before the clock starts, so only the row writes and the commit are
    // timed.
    db.load();
    QElapsedTimer timer;
    timer.start();
    db.beginTransaction();
    writeSettledRoot(db, kLocalRoot, kRemoteRoot);
    // The commit falls inside the measured time, as db.commit() does in bareSettle, since both
    // figures must include it to be comparable.
    db.endTransaction(true);
    return double(timer.nsecsElapsed()) / 1e9;
}

// The same two INSERT texts, bound by hand, on a connection of its own.
double bareSettle(const QString &path)
{
    {
        // The INSERTs below need their tables, and the file is new, so load() has to prepare it
        // first. The inner scope ends this object before the bare connection opens the same file.
        HDao::HSyncDatabase schema(path);
        schema.load();
    }
    double elapsed = 0;
    {
        // The connection and its queries live in a scope of their own because removeDatabase below
        // must not run while a QSqlDatabase or QSqlQuery still uses the name. The elapsed time is
        // declared outside to outlive it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        db.setDatabaseName(path);
        db.open();
        // WAL mode is stored in the database file, while synchronous holds for one connection only
        // and has to be set on each new one.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        QSqlQuery folder(db);
        // Prepared once, before the clock starts, and then run again for each row with new values,
        // so SQL parsing is not part of the measured loop.
        folder.prepare(QStringLiteral(
            "INSERT INTO hct_folders (hcc_remotepath, hcc_localpath, hcc_basepath, hcc_relativepath, "
            "hcc_parent, "
            "hcc_state )values(:remotepath, :localpath, :basepath, :relativepath, :parent, :state )"));
        QSqlQuery file(db);
        file.prepare(QStringLiteral(
            "INSERT INTO hct_files (hcc_remotepath, hcc_remotesize, hcc_localpath, hcc_localsize, "
            "hcc_relativepath, hcc_created, hcc_modified, hcc_updated, hcc_status, hcc_checksum, hcc_state, "
            "hcc_uuid, hcc_revision, hcc_folderid )values(:hcc_remotepath, :hcc_remotesize, :hcc_localpath, "
            ":hcc_localsize, :hcc_relativepath, :hcc_created, :hcc_modified, :hcc_updated, :hcc_status, "
            ":hcc_checksum, :hcc_state, :hcc_uuid, :hcc_revision, :hcc_folderid )"));
        QElapsedTimer timer;
        timer.start();
        db.transaction();
        // Inserts one folder row and returns its row id, which the rows below it need as parent or
        // folder id; a folder therefore has to be written before its contents. An empty relative
        // path stands for the root and gets no trailing slash, while "Photos" gives
        // "/home/user/Sync/Photos".
        auto folderRow = [&folder](const QString &relative, qint64 parent) {
            folder.bindValue(QStringLiteral(":remotepath"),
                relative.isEmpty() ? kRemoteRoot : kRemoteRoot + QLatin1Char('/') + relative);
            folder.bindValue(QStringLiteral(":localpath"),
                relative.isEmpty() ? kLocalRoot : kLocalRoot + QLatin1Char('/') + relative);
            folder.bindValue(QStringLiteral(":basepath"), kLocalRoot);
            // A null variant of string type is bound as SQL NULL, not as empty text.
            folder.bindValue(QStringLiteral(":relativepath"), QVariant(QVariant::String));
            folder.bindValue(QStringLiteral(":parent"), parent);
            folder.bindValue(QStringLiteral(":state"), QStringLiteral("Updated"));
            folder.exec();
            return folder.lastInsertId().toLongLong();
        };
        // The root has no folder above it, so its parent is 0.
        const qint64 root = folderRow(QString(), 0);
        const qint64 photos = folderRow(QStringLiteral("Photos"), root);
        for (int top = 0; top < kTop; ++top) {
            // The number is padded to three digits: 7 becomes "Photos/007".
            const qint64 topId
                = folderRow(QStringLiteral("Photos/%1").arg(top, 3, 10, QLatin1Char('0')), photos);
            for (int sub = 0; sub < kSub; ++sub) {
                const QString relative = folderRelative(top, sub);
                const qint64 id = folderRow(relative, topId);
                for (int i = 0; i < kFilesPerFolder; ++i) {
                    file.bindValue(QStringLiteral(":hcc_remotepath"),
                        kRemoteRoot + QLatin1Char('/') + relative + '/' + fileName(i));
                    // Sizes follow the index, so file 0 is empty and file 3 has 12288 bytes, the
                    // same on both sides of the row.
                    file.bindValue(QStringLiteral(":hcc_remotesize"), qint64(i) * 4096);
                    file.bindValue(QStringLiteral(":hcc_localpath"),
                        kLocalRoot + QLatin1Char('/') + relative + '/' + fileName(i));
                    file.bindValue(QStringLiteral(":hcc_localsize"), qint64(i) * 4096);
                    file.bindValue(QStringLiteral(":hcc_relativepath"), QVariant(QVariant::String));
                    file.bindValue(QStringLiteral(":hcc_created"), qint64(1700000000));
                    file.bindValue(QStringLiteral(":hcc_modified"), qint64(1700000000 + i));
                    file.bindValue(QStringLiteral(":hcc_updated"), qint64(0));
                    file.bindValue(QStringLiteral(":hcc_status"), QStringLiteral("lololol"));
                    file.bindValue(
                        QStringLiteral(":hcc_checksum"), QStringLiteral("0123456789abcdef0123456789abcdef"));
                    file.bindValue(QStringLiteral(":hcc_state"), QStringLiteral("UpdatedFileState"));
                    file.bindValue(QStringLiteral(":hcc_uuid"), QUuid().toString());
                    file.bindValue(QStringLiteral(":hcc_revision"), 1);
                    file.bindValue(QStringLiteral(":hcc_folderid"), id);
                    file.exec();
                }
            }
        }
        db.commit();
        elapsed = double(timer.nsecsElapsed()) / 1e9;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return elapsed;
}

// Times startRename alone on a copy of the settled database. The moved count is the number of
// files found in one sample folder under its new path, or -1 if startRename reports failure, so it
// shows whether rows deep below the renamed folder followed.
double engineRename(const QString &path, int *moved, bool *atOnce)
{
    HDao::HSyncDatabase db(path, config(path));
    db.load();
    QElapsedTimer timer;
    timer.start();
    const bool ok
        = db.startRename(kLocalRoot + QStringLiteral("/Photos"), kLocalRoot + QStringLiteral("/Pictures"),
            kRemoteRoot + QStringLiteral("/Photos"), kRemoteRoot + QStringLiteral("/Pictures"));
    // Taken before the lookups below, which only check the result and must not count as rename
    // time.
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    *atOnce = db.lastRenameWasAtOnce();
    *moved = ok
        ? db.getFilesHash(db.getFolderByLocalPath(kLocalRoot + QStringLiteral("/Pictures/042/017")).id())
              .size()
        : -1;
    return elapsed;
}

double bareRename(const QString &path)
{
    double elapsed = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        const QString oldLocal = kLocalRoot + QStringLiteral("/Photos");
        const QString oldRemote = kRemoteRoot + QStringLiteral("/Photos");
        QElapsedTimer timer;
        timer.start();
        db.transaction();
        for (const char *table : { "hct_folders", "hct_files" }) {
            QSqlQuery update(db);
            // Only the table name is filled in with arg(), because SQL cannot bind one. The new
            // path is the new prefix joined to the old path from character n on. For
            // "/home/user/Sync/Photos/042" that tail is "/042"; for the folder itself it is empty,
            // leaving just the new prefix. SQLite reads the old values for both assignments, so
            // changing the local path does not disturb the WHERE test.
            update.prepare(
                QStringLiteral("UPDATE %1 SET hcc_localpath = :local || substr(hcc_localpath, :n), "
                               "hcc_remotepath = :remote || substr(hcc_remotepath, :m) WHERE "
                               "hcc_localpath = :old OR substr(hcc_localpath, 1, :n) = :prefix")
                    .arg(QLatin1String(table)));
            update.bindValue(QStringLiteral(":local"), kLocalRoot + QStringLiteral("/Pictures"));
            update.bindValue(QStringLiteral(":remote"), kRemoteRoot + QStringLiteral("/Pictures"));
            // substr() counts from 1, so length plus one is the first character after the old
            // prefix: 22 + 1 = 23 here, and 23 + 1 = 24 for the remote path.
            update.bindValue(QStringLiteral(":n"), oldLocal.size() + 1);
            update.bindValue(QStringLiteral(":m"), oldRemote.size() + 1);
            update.bindValue(QStringLiteral(":old"), oldLocal);
            // The closing slash makes the prefix 23 characters too, matching substr(…, 1, :n), and
            // keeps a sibling such as "/home/user/Sync/Photos2" out. The folder's own row has no
            // such slash and is matched by :old instead.
            update.bindValue(QStringLiteral(":prefix"), oldLocal + QLatin1Char('/'));
            if (!update.exec())
                qWarning() << update.lastError().text();
        }
        db.commit();
        elapsed = double(timer.nsecsElapsed()) / 1e9;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // An optional first argument picks the folder, and so the disk, to measure on; Qt replaces the
    // XXXXXX with a unique suffix. Without it the system's temporary folder is used. The folder
    // and all databases in it are removed when dir goes out of scope.
    QTemporaryDir dir(
        argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/syncdb-XXXXXX") : QString());
    if (!dir.isValid()) {
        out << "cannot create a temporary folder\n";
        return 1;
    }
    const int files = kTop * kSub * kFilesPerFolder;
    // The 2 are the root and "Photos". With 3 top folders of 4 subfolders each it would be 2 + 3 +
    // 12 = 17.
    const int folders = 2 + kTop + kTop * kSub;
    // Best of three, each into a new file; the last engine file is renamed below.
    double bare = 0;
    double ours = 0;
    for (int run = 0; run < 3; ++run) {
        const double bareTime = bareSettle(dir.filePath(QStringLiteral("bare%1.db").arg(run)));
        const double ourTime = engineSettle(
            dir.filePath(run == 2 ? QStringLiteral("dlsq.db") : QStringLiteral("settle%1.db").arg(run)));
        // The first run sets the best time outright, because the initial 0 would win every qMin.
        bare = run == 0 ? bareTime : qMin(bare, bareTime);
        ours = run == 0 ? ourTime : qMin(ours, ourTime);
    }
    out << QStringLiteral("settle %1 files in %2 folders\n").arg(files).arg(folders);
    out << QStringLiteral("  bare loop, one transaction:   %1 s\n").arg(bare, 0, 'f', 3);
    out << QStringLiteral("  sync database, one transaction: %1 s\n").arg(ours, 0, 'f', 3);
    out << QStringLiteral("  ratio: %1x (goal <= 1.5x)\n").arg(ours / bare, 0, 'f', 3);

    // Every rename starts from a copy of the same settled file; best of three.
    const QString settled = dir.filePath(QStringLiteral("dlsq.db"));
    double substr = 0;
    double rename = 0;
    int moved = 0;
    bool atOnce = false;
    for (int run = 0; run < 3; ++run) {
        const QString reference = dir.filePath(QStringLiteral("reference%1.db").arg(run));
        const QString ours = dir.filePath(QStringLiteral("rename%1.db").arg(run));
        // Only the main database file is copied, so rows still in a WAL file beside it would be
        // missing. By now the HSyncDatabase of engineSettle has been destroyed. Each side gets a
        // fresh copy because a rename can be done only once on the same rows.
        QFile::copy(settled, reference);
        QFile::copy(settled, ours);
        const double bareTime = bareRename(reference);
        // Both out parameters are overwritten on each run, so the report shows those of the last
        // run, while the time is the best of the three.
        const double ourTime = engineRename(ours, &moved, &atOnce);
        substr = run == 0 ? bareTime : qMin(substr, bareTime);
        rename = run == 0 ? ourTime : qMin(rename, ourTime);
    }
    // The root and "Photos" itself are left out of the folder count, as neither lies below the
    // renamed folder.
    out << QStringLiteral("rename the folder above %1 folders and %2 files\n").arg(folders - 2).arg(files);
    out << QStringLiteral("  UPDATE ... substr(), one per table: %1 s\n").arg(substr, 0, 'f', 3);
    out << QStringLiteral("  startRename:                        %1 s (%2 files in a sample folder)\n")
               .arg(rename, 0, 'f', 3)
               .arg(moved);
    out << QStringLiteral("  moved in one statement per table: %1\n")
               .arg(atOnce ? QStringLiteral("yes") : QStringLiteral("no, folder by folder"));
    out << QStringLiteral("  ratio: %1x (goal <= 2x)\n").arg(rename / substr, 0, 'f', 3);
    // One figure for the whole process, so the bare runs count in it as well as the engine's.
    out << QStringLiteral("peak RSS: %1 MiB\n").arg(peakRssKb() / 1024);
    return 0;
}
