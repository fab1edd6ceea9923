// Recording a first scan in sm.db against a bare SQLite loop: 100,000 file
// rows in 1,000 folders, written by the scan database in one transaction per
// folder and as a tree scan now writes them (below), against the same rows
// inserted by a plain prepared statement loop in one transaction, on the same
// schema and pragmas.
#include "benchusage.h"
#include "scan/scandatabase.h"
#include "scan/scanmanagermessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVariant>

#include <optional>
#include <vector>

namespace {

// Shared by both writers, so they insert the same 1000 x 100 = 100,000 file rows.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

QString folderPath(int folder)
{
    return QStringLiteral("/home/user/Pictures/%1").arg(folder);
}

// File names repeat from folder to folder, and the folder number keeps the paths distinct, as the
// UNIQUE path column requires. Folder 7, file 3 is /home/user/Pictures/7/IMG_00003.jpg.
QString filePath(int folder, int file)
{
    return QStringLiteral("/home/user/Pictures/%1/IMG_%2.jpg").arg(folder).arg(file, 5, 10, QLatin1Char('0'));
}

// Returns the seconds spent on the inserts and their commit. Opening the database and creating the
// tables and indexes happen before the clock starts.
double bareLoop(const QString &path)
{
    double elapsed = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        q.exec(QStringLiteral(
            "CREATE TABLE folders (id integer primary key autoincrement, path text UNIQUE, state "
            "integer, parent integer, mountpoint integer, checksum varchar(20))"));
        q.exec(QStringLiteral(
            "CREATE TABLE files (id integer primary key autoincrement, path text UNIQUE, parent "
            "integer, size integer, modified integer, created integer, checksum varchar(16), state "
            "integer, mountpoint integer)"));
        q.exec(QStringLiteral("CREATE INDEX folder_parent_index on folders (parent)"));
        q.exec(QStringLiteral("CREATE INDEX files_parent_index on files (parent)"));
        // SQLite already keeps an index for the UNIQUE path, so this is a second one that every
        // folder insert has to maintain. Leaving it out would give the reference less work than
        // the schema it stands for.
        q.exec(QStringLiteral("CREATE INDEX folder_path_index on folders (path)"));
        QElapsedTimer timer;
        timer.start();
        // Without an explicit transaction SQLite would commit after every insert, and the loop
        // would mostly measure commits.
        db.transaction();
        QSqlQuery folder(db);
        // Both statements are prepared once and only bound again for each row, so parsing the SQL
        // is not paid 100,000 times.
        folder.prepare(
            QStringLiteral("INSERT INTO folders (path, state, parent, mountpoint, checksum) VALUES "
                           "(:path, :state, :parent, :mountpoint, :checksum)"));
        QSqlQuery file(db);
        file.prepare(QStringLiteral(
            "INSERT INTO files(path, parent, size, modified, created, state, "
            "mountpoint)VALUES(:path, :parent, :size, :modified, :created, :state, :mountpoint)"));
        for (int f = 0; f < kFolders; ++f) {
            folder.bindValue(QStringLiteral(":path"), folderPath(f));
            folder.bindValue(QStringLiteral(":state"), 1);
            folder.bindValue(QStringLiteral(":parent"), 1);
            folder.bindValue(QStringLiteral(":mountpoint"), 1);
            folder.bindValue(QStringLiteral(":checksum"), QByteArray(""));
            folder.exec();
            // The new folder's row id becomes the parent of its files, so it is read right after
            // the insert and before the next folder replaces it.
            const int parent = folder.lastInsertId().toInt();
            for (int i = 0; i < kFilesPerFolder; ++i) {
                file.bindValue(QStringLiteral(":path"), filePath(f, i));
                file.bindValue(QStringLiteral(":parent"), parent);
                file.bindValue(QStringLiteral(":size"), qint64(i) * 4096);
                file.bindValue(QStringLiteral(":modified"), 1700000000u + uint(i));
                file.bindValue(QStringLiteral(":created"), 1700000000u);
                file.bindValue(QStringLiteral(":state"), 1);
                file.bindValue(QStringLiteral(":mountpoint"), 1);
                file.exec();
            }
        }
        db.commit();
        // Read after the commit, which is part of the work being measured.
        elapsed = double(timer.nsecsElapsed()) / 1e9;
        db.close();
    }
    // Qt requires every QSqlDatabase and QSqlQuery on a connection to be gone before it is
    // removed; the block above ends their lives first, which is why elapsed is declared outside
    // it.
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return elapsed;
}

// One insertFile per row and a commit per folder, or, as a tree scan writes
// them now, each folder's files through insertFiles in a savepoint of its
// own and a commit per 100 folders (10,000 rows).
double scanDatabase(const QString &path, bool batched, int *rows)
{
    Scan::Database db(path, [] { return false; });
    // Called before the clock starts, as the set-up of the bare loop is.
    db.initialize();
    QElapsedTimer timer;
    timer.start();
    // Stays empty when not batched, so each folder's own transaction is then the outermost one.
    std::optional<Scan::Database::Transaction> outer;
    for (int f = 0; f < kFolders; ++f) {
        // The transaction opened at folder 0 is committed at folder 100, where the next begins.
        // The tenth, opened at folder 900, is committed after the loop.
        if (batched && f % 100 == 0) {
            if (outer)
                outer->commit();
            // emplace() destroys the previous transaction before it builds the new one, so the
            // previous one has to be committed by then.
            outer.emplace(db);
        }
        Scan::Database::Transaction batch(db);
        Scan::Database::FoldersTableRecord folder;
        folder.path = folderPath(f);
        folder.parent = 1;
        folder.mountpoint = 1;
        // The folder goes in before its files because they need its id as their parent.
        const int parent = db.insertFolder(folder);
        std::vector<Scan::Database::FilesTableRecord> files;
        for (int i = 0; i < kFilesPerFolder; ++i) {
            Scan::Database::FilesTableRecord file;
            file.path = filePath(f, i);
            file.parent = parent;
            file.size = qint64(i) * 4096;
            file.modified = 1700000000u + uint(i);
            file.created = 1700000000u;
            file.mountpoint = 1;
            // Collecting the records is inside the measured time, so the batched figure pays for
            // the vector as well as for the inserts.
            if (batched)
                files.push_back(file);
            else
                db.insertFile(file);
        }
        if (batched)
            db.insertFiles(files);
        // Has to come before the commit of the outer transaction, which happens at the earliest in
        // the next pass of the loop.
        batch.commit();
    }
    if (outer)
        outer->commit();
    // The clock is read before the rows are fetched back, so the count used as a check costs the
    // result nothing.
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    *rows = db.files(-1, true).size();
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // An argument chooses the folder, and with it the file system, on which the databases are
    // written. XXXXXX is replaced by a unique suffix, and the folder is deleted when dir goes out
    // of scope.
    QTemporaryDir dir(
        argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/scandb-XXXXXX") : QString());
    if (!dir.isValid()) {
        out << "cannot create a temporary folder\n";
        return 1;
    }
    const double bare = bareLoop(dir.filePath(QStringLiteral("bare.db")));
    // Peak memory never falls, so this has to be read before the scan database runs for the first
    // time; the bare loop therefore comes first.
    const long bareRss = peakRssKb();
    int rows = 0;
    const double ours = scanDatabase(dir.filePath(QStringLiteral("sm.db")), false, &rows);
    int batchedRows = 0;
    const double batched = scanDatabase(dir.filePath(QStringLiteral("batched.db")), true, &batchedRows);
    out << QStringLiteral("%1 files in %2 folders\n").arg(kFolders * kFilesPerFolder).arg(kFolders);
    out << QStringLiteral("bare loop, one transaction:    %1 s\n").arg(bare, 0, 'f', 3);
    // The factor is time over the bare loop's time: 0.75 s against 0.5 s prints as 1.500x. The row
    // count should read 100000; a lower one means that inserts were lost and the time is not
    // comparable.
    out << QStringLiteral("scan database, batch a folder: %1 s (%2 rows), %3x\n")
               .arg(ours, 0, 'f', 3)
               .arg(rows)
               .arg(ours / bare, 0, 'f', 3);
    out << QStringLiteral("as a tree scan writes now:     %1 s (%2 rows), %3x (goal <= 1.5x)\n")
               .arg(batched, 0, 'f', 3)
               .arg(batchedRows)
               .arg(batched / bare, 0, 'f', 3);
    // The second figure covers all three runs, including the rows read back for counting.
    out << QStringLiteral("peak RSS: %1 MiB after the bare loop, %2 MiB at the end\n")
               .arg(bareRss / 1024)
               .arg(peakRssKb() / 1024);
    return 0;
}
