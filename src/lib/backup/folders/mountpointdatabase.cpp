/*
 * Keeps the backup folders, their exclude patterns and their schedules in the SQLite file mm.db.
 * Folder rows are changed one at a time, while excludes and schedules are replaced as whole tables
 * by rewrite(), inside a transaction. Reads that fail pass through readFailed(), which sets
 * m_damaged when the file itself is broken; from then on writable() refuses changes until the
 * database is closed and opened again. Loading the folder list also resets statuses of interrupted
 * work and repairs Windows-style rows, reading again after each round of repairs.
 */
#include "mountpointdatabase.h"

#include "filesystem.h"
#include "logger.h"
#include "mounts.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <unistd.h>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPBB"));
    return logger;
}

// The column names are the ones Mountpoint's row constructor looks up. AUTOINCREMENT keeps SQLite
// from giving a deleted folder's id to a new one, which matters because excludes and schedules
// refer to folders by that id alone.
const QString kCreateMountpoints = QStringLiteral(
    "CREATE TABLE mountpoints(hcc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,hcc_name,hcc_path,hcc_device,"
    "hcc_description,hcc_status,hcc_location,hcc_type,hcc_ip,hcc_suspended )");

// The prefix test gives "excludes_copy" the layout of "excludes"; any other name, such as
// "backup_schedule_copy", gets the schedule layout. The name is pasted into the SQL, as SQLite
// cannot bind a table name, so pass only fixed names.
QString createStatement(const QString &table)
{
    if (table.startsWith(QLatin1String("excludes")))
        return QStringLiteral(
            "CREATE TABLE %1(id INTEGER PRIMARY KEY, mountpoint INTEGER, pattern VARCHAR(1024))")
            .arg(table);
    return QStringLiteral("CREATE TABLE %1(id INTEGER PRIMARY KEY, mountpoint INTEGER, start_day TEXT, "
                          "start_hour INTEGER, start_minute INTEGER, end_day TEXT, end_hour INTEGER, "
                          "end_minute INTEGER)")
        .arg(table);
}

// The id column is left out of both lists, so rows copied by rewrite() are numbered afresh.
const QString kExcludeColumns = QStringLiteral("mountpoint, pattern");
// schedules() reads its values by position in this list: 0 is the folder, 1 to 3 the start, 4 to 6
// the end. Changing the order here means changing the indexes there.
const QString kScheduleColumns
    = QStringLiteral("mountpoint, start_day, start_hour, start_minute, end_day, end_hour, end_minute");

Error failed(const QSqlQuery &query)
{
    return Error(query.lastError().text());
}

// The text must hold a "%1" for the driver's message.
Error failedWith(const QString &text, const QSqlQuery &query)
{
    return Error(text.arg(query.lastError().text()));
}

// Exactly one row must change.
Error execOnOneRow(QSqlQuery &query)
{
    if (!query.exec())
        return failed(query);
    // An UPDATE or DELETE that matches nothing still succeeds in SQLite, so only the row count
    // shows that the id is unknown.
    if (query.numRowsAffected() != 1)
        return Error(Error::DoesNotExist, QStringLiteral("No such mountpoint existed"));
    return Error();
}

// The columns that add and update both write.
void bindRecord(QSqlQuery &query, const Mountpoint &mountpoint)
{
    // The placeholder names must appear in both statements. Type, suspended flag and id are bound
    // by the callers, because add() and update() treat them differently.
    query.bindValue(QStringLiteral(":name"), mountpoint.name);
    query.bindValue(QStringLiteral(":path"), mountpoint.path);
    query.bindValue(QStringLiteral(":device"), mountpoint.device);
    query.bindValue(QStringLiteral(":desc"), mountpoint.description);
    // Status is stored by name, which mountpointStatusFromName() turns back into its number on
    // loading.
    query.bindValue(QStringLiteral(":status"), mountpointStatusName(mountpoint.status));
    query.bindValue(QStringLiteral(":location"), mountpointTypeName(mountpoint.location));
    query.bindValue(QStringLiteral(":ip"), mountpoint.ip.toString());
}

// Day 1 is Monday and day 7 is Sunday, the numbering QDate uses, so a day's name sits at index day
// - 1. These names are stored in the schedule rows and must not be translated.
const char *const kDayNames[]
    = { "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday" };

// Rows written by the Windows build carry drive letters and backslashes; on
// this system a backslash or a trailing colon is a legal part of a name.
bool isWindowsPath(const QString &path)
{
    // Matches "C:" or two backslashes at the very start: "C:\Docs" fits, "/mnt/C:" does not.
    static const QRegularExpression form(QStringLiteral(R"(^(?:[A-Za-z]:|\\\\))"));
    return form.match(path).hasMatch();
}

// Mount points the hard excludes are made for: every real file system of the
// mount table (pseudo file systems under the system folders are excluded whole).
QStringList volumeRoots()
{
    static const QStringList systemFolders
        = { QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev"), QStringLiteral("/run") };
    QStringList roots = { QStringLiteral("/") };
    for (const platform::MountEntry &entry : platform::mountEntries()) {
        bool system = false;
        // pathIsInside() compares whole path components, so "/dev/shm" is dropped while a mount at
        // "/devel" stays.
        for (const QString &folder : systemFolders)
            system = system || pathIsInside(entry.mountPoint, folder);
        // The mount table may name a place more than once, and "/" is already in the list.
        if (!system && !roots.contains(entry.mountPoint))
            roots.append(entry.mountPoint);
    }
    return roots;
}

// Built at every call from the mount table of the moment, so that a drive
// mounted after the first call gets its own (the scan worker also leaves
// these folders out at the root of any file system it lists).
QStringList volumeExcludes()
{
    const QStringList names = platform::volumeSystemFolderNames();
    QStringList result;
    for (const QString &root : volumeRoots()) {
        for (const QString &name : names)
            result.append(
                QString(root + QLatin1Char('/') + name).replace(QStringLiteral("//"), QStringLiteral("/")));
    }
    return result;
}

// SQLite's primary result codes of a damaged file, as the Qt driver reports them.
bool isDamage(const QSqlError &error)
{
    bool ok = false;
    // The driver may report an extended code, whose low byte is the primary one: 267 & 0xff gives
    // 11. Text that is not a number leaves ok false and never counts as damage.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 11 || code == 26);
}

} // namespace

// The match is exact, case included. An unknown or empty name gives -1, which dayOfWeekName()
// turns into a null string.
int dayOfWeekFromName(const QString &name)
{
    for (int day = 1; day <= 7; ++day) {
        if (name == QLatin1String(kDayNames[day - 1]))
            return day;
    }
    return -1;
}

// Outside 1 to 7 the result is a null string, and saveSchedules() relies on isNull() to store such
// a day as NULL.
QString dayOfWeekName(int day)
{
    if (day < 1 || day > 7)
        return QString();
    return QLatin1String(kDayNames[day - 1]);
}

MountpointDatabase::MountpointDatabase(const QString &path, const QString &connectionName)
    : HDao::DatabaseTemplate(connectionName, path)
{
}

MountpointDatabase::~MountpointDatabase() = default;

// Calling this on an open database changes nothing, so a damage mark survives it. Only a real
// opening clears the mark.
Error MountpointDatabase::open()
{
    if (is_open())
        return Error();
    m_damaged = false;
    return open_database();
}

// Each method that changes folder rows or rewrites a table asks this first. The open test comes
// first, so a closed database reports NotOpen even if damage was seen before.
Error MountpointDatabase::writable() const
{
    if (!is_open())
        return Error(Error::NotOpen, QStringLiteral("mm.db is not open"));
    if (m_damaged)
        return Error(
            Error::DatabaseError, QStringLiteral("mm.db is damaged: nothing more is written into it"));
    return Error();
}

// Pass the query while it still holds its error. Damage is logged once per opening; other errors
// are handed back without blocking later writes.
Error MountpointDatabase::readFailed(const QSqlQuery &query)
{
    if (isDamage(query.lastError())) {
        if (!m_damaged)
            log().error(
                QStringLiteral("%1 is damaged, refusing writes : %2").arg(path(), query.lastError().text()));
        m_damaged = true;
    }
    return failed(query);
}

Error MountpointDatabase::close()
{
    DatabaseTemplate::close(false);
    return Error();
}

// A journal mode that cannot be set is only logged, but a failure of the synchronous setting is
// returned as an error.
Error MountpointDatabase::configure_connection()
{
    // Refused before the journal mode, which rewrites the file's header.
    const Error version = check_user_version(database(), SchemaVersion);
    if (version.code() != Error::NoError)
        return version;
    // WAL keeps readers on other connections out of the writer's way, and with
    // it NORMAL survives a power loss without a damaged file.
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        log().warn(QStringLiteral("Unable to set journal mode WAL : %1").arg(query.lastError().text()));
    if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return Error(QStringLiteral("Unable to set sqlite synchronous to NORMAL"));
    return Error();
}

// The steps can be repeated on an existing file without harm. The schema version is written last,
// so a failed step leaves it unchanged. The excludes and schedule tables are not made here:
// rewrite() creates them on the first save, and readers treat a missing one as empty.
Error MountpointDatabase::create_tables()
{
    QSqlDatabase db = database();
    bool failedCheck = false;
    if (!table_exists(QStringLiteral("mountpoints"), db, &failedCheck)) {
        // Tells a table that is absent from a schema that could not be read; creating a table in
        // the second case would be a guess.
        if (failedCheck)
            return Error(Error::DatabaseError, QStringLiteral("Unable to read the schema"));
        QSqlQuery create(db);
        if (!create.exec(kCreateMountpoints))
            return failedWith(QStringLiteral("Unable to create table : %1"), create);
    }
    // add() and update() both name hcc_suspended and would fail on a table without it.
    const QSqlError column
        = ensure_column(QStringLiteral("mountpoints"), QStringLiteral("hcc_suspended"), db);
    if (column.isValid())
        return Error(
            Error::DatabaseError, QStringLiteral("Unable to add suspended table to : %1").arg(column.text()));

    // saveSchedules() writes NULL for an end day outside 1 to 7, and schedules() would read that
    // back as -1; here it becomes Sunday. A failure is logged and does not stop the opening steps.
    if (table_exists(QStringLiteral("backup_schedule"), db)) {
        QSqlQuery patch(db);
        if (patch.exec(QStringLiteral("UPDATE backup_schedule SET end_day='Sunday' WHERE end_day is null")))
            log().trace(QStringLiteral("Patched borked schedules : %1").arg(patch.numRowsAffected()));
        else
            log().warn(
                QStringLiteral("Unable to patch borked backup schedules : %1").arg(patch.lastError().text()));
    }
    return set_user_version(db, SchemaVersion);
}

// On success the record receives its new id. On failure it is left as it was.
Error MountpointDatabase::add(Mountpoint &mountpoint)
{
    const Error refused = writable();
    if (refused.code() != Error::NoError)
        return refused;
    QSqlQuery query(database());
    query.prepare(QStringLiteral(
        "INSERT INTO mountpoints(hcc_name,hcc_path,hcc_device,hcc_description, hcc_status, hcc_location, "
        "hcc_type, hcc_ip, hcc_suspended ) values (:name,:path,:device,:desc,:status, :location, :type, :ip, "
        ":suspended )"));
    bindRecord(query, mountpoint);
    query.bindValue(QStringLiteral(":type"), mountpoint.type);
    query.bindValue(QStringLiteral(":suspended"), QStringLiteral(""));
    if (!query.exec())
        return failed(query);
    // The counters' owner has to follow the id, as it does when a row is loaded.
    mountpoint.id = query.lastInsertId().toInt();
    mountpoint.setCountersOwner(mountpoint.id);
    return Error();
}

// The type is not written, so a folder keeps the kind it was added with. A record never stored has
// id -1, matches no row and gives DoesNotExist.
Error MountpointDatabase::update(const Mountpoint &mountpoint)
{
    const Error refused = writable();
    if (refused.code() != Error::NoError)
        return refused;
    QSqlQuery query(database());
    query.prepare(QStringLiteral(
        "UPDATE mountpoints set hcc_name = :name, hcc_path = :path, hcc_device = :device, hcc_description = "
        ":desc, hcc_status = :status, hcc_location = :location, hcc_ip = :ip, hcc_suspended = :suspended "
        "WHERE hcc_id = :id"));
    bindRecord(query, mountpoint);
    query.bindValue(QStringLiteral(":suspended"),
        mountpoint.suspended ? QStringLiteral("suspended") : QStringLiteral(""));
    query.bindValue(QStringLiteral(":id"), mountpoint.id);
    return execOnOneRow(query);
}

// Deletes the folder row alone. Exclude and schedule rows with this id stay until the next save
// replaces their tables.
Error MountpointDatabase::remove(const Mountpoint &mountpoint)
{
    const Error refused = writable();
    if (refused.code() != Error::NoError)
        return refused;
    QSqlQuery query(database());
    query.prepare(QStringLiteral("DELETE FROM mountpoints WHERE hcc_id = :id"));
    query.bindValue(QStringLiteral(":id"), mountpoint.id);
    return execOnOneRow(query);
}

// False also comes back when the lookup fails, since findByPath() then returns the empty record
// with id -1.
bool MountpointDatabase::contains(const QString &path)
{
    return findByPath(path).id != -1;
}

// The path is compared as exact text: case and a trailing slash count. The status comes back as
// stored, without the resets that list() makes.
Mountpoint MountpointDatabase::findByPath(const QString &path)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT * FROM mountpoints WHERE hcc_path = :path"));
    query.bindValue(QStringLiteral(":path"), path);
    if (!query.exec()) {
        // Marks a damaged file; the failure itself is logged here.
        (void)readFailed(query);
        log().warn(QStringLiteral("error : contains() %1").arg(query.lastError().text()));
        return Mountpoint();
    }
    if (!query.next())
        return Mountpoint();
    return Mountpoint(query.record());
}

// Returns either the complete list or, on a read error, an empty one with err set. Callers that
// must tell "no folders" from "unreadable" need to pass err.
QList<Mountpoint> MountpointDatabase::list(Error *err)
{
    // Each repair removes what triggered it, so this ends after a few passes.
    for (;;) {
        QSqlQuery query(database());
        if (!query.exec(QStringLiteral("SELECT * FROM mountpoints"))) {
            const Error read = readFailed(query);
            if (err)
                *err = read;
            return {};
        }
        if (err)
            err->clear();
        QList<Mountpoint> rows;
        while (query.next()) {
            Mountpoint mp(query.record());
            // Work under way when the program ended goes back to a state it can start from:
            // "Scanning" becomes Ready, "Deleting" becomes DeleteQueue. This changes the returned
            // record only; the row keeps its old text until update() writes it.
            switch (mp.status) {
            case Mountpoint::AddingRemotely:
            case Mountpoint::AddError:
                mp.status = Mountpoint::Added;
                break;
            case Mountpoint::QueuedForScan:
            case Mountpoint::Scanning:
            case Mountpoint::Uploading:
            case Mountpoint::Stopping:
                mp.status = Mountpoint::Ready;
                break;
            case Mountpoint::Deleting:
            case Mountpoint::DeletingRemotely:
                mp.status = Mountpoint::DeleteQueue;
                break;
            default:
                break;
            }
            rows.append(mp);
        }
        // A damaged page ends the walk: a part of the list is no list.
        if (query.lastError().isValid()) {
            const Error read = readFailed(query);
            if (err)
                *err = read;
            return {};
        }
        // Ends the read before the repairs update the same table.
        query.finish();
        if (m_damaged)
            return rows; // no repairs written into a damaged file
        // Paths are repaired only in a pass where no name was. With one bad name and one bad path,
        // the first pass fixes the name, the second the path, and the third finds nothing and
        // returns. Each new pass reads the rows again, so the caller gets the repaired values.
        int repaired = repairNames(rows);
        if (repaired == 0)
            repaired = repairPaths(rows);
        if (repaired == 0)
            return rows;
    }
}

// Drops the colon from the name of a bare drive: name "C:" with path "C:" becomes "C", and the
// path stays. Returns the number of rows changed.
int MountpointDatabase::repairNames(const QList<Mountpoint> &rows)
{
    int repaired = 0;
    for (const Mountpoint &mp : rows) {
        if (!isWindowsPath(mp.path) || !mp.path.endsWith(QLatin1Char(':'))
            || !mp.name.endsWith(QLatin1Char(':')))
            continue;
        QSqlQuery query(database());
        query.prepare(
            QStringLiteral("UPDATE mountpoints set hcc_name = :name, hcc_path = :path WHERE hcc_id = :id"));
        query.bindValue(QStringLiteral(":name"), mp.name.chopped(1));
        query.bindValue(QStringLiteral(":path"), mp.path);
        query.bindValue(QStringLiteral(":id"), mp.id);
        // Only a row that really changed is counted. A failed update counted as a repair would
        // make list() loop forever.
        if (query.exec() && query.numRowsAffected() == 1) {
            log().trace(QStringLiteral("Patched : %1").arg(mp.path));
            ++repaired;
        } else {
            log().warn(QStringLiteral("Unable to patch mountpoint for invalid name : %1")
                           .arg(query.lastError().text()));
        }
    }
    return repaired;
}

// Turns "C:\Docs" into "C:/Docs" and "\\host\share" into "//host/share". Neither result holds a
// backslash, so the next pass leaves it alone.
int MountpointDatabase::repairPaths(const QList<Mountpoint> &rows)
{
    int repaired = 0;
    for (const Mountpoint &mp : rows) {
        if (!isWindowsPath(mp.path) || !mp.path.contains(QLatin1Char('\\')))
            continue;
        const QString fixed = QString(mp.path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        QSqlQuery query(database());
        query.prepare(QStringLiteral("UPDATE mountpoints set hcc_path = :path WHERE hcc_id = :id"));
        query.bindValue(QStringLiteral(":path"), fixed);
        query.bindValue(QStringLiteral(":id"), mp.id);
        if (query.exec() && query.numRowsAffected() == 1) {
            log().trace(QStringLiteral("Patched %1").arg(fixed));
            ++repaired;
        } else {
            log().warn(QStringLiteral("Unable to patch mountpoint for invalid path : %1")
                           .arg(query.lastError().text()));
        }
    }
    return repaired;
}

QStringList MountpointDatabase::hardExcludes() const
{
    QStringList result;
    // Cuts the last three parts off the database's path: "/a/b/c/d/mm.db" gives "/a/b". A path
    // with too few parts gives an empty text, which is not added.
    const QString above = path().section(QLatin1Char('/'), 0, -4);
    if (!above.isEmpty())
        result.append(above);
    result << QStringLiteral("/proc") << QStringLiteral("/sys") << QStringLiteral("/dev")
           << QStringLiteral("/run");
    const QStringList volumes = volumeExcludes();
    result.append(volumes);
    log().trace(QStringLiteral("Added %1 recycle bins to hard-exclude list").arg(volumes.size()));
    return result;
}

// Returns the stored patterns by folder id, with the hard excludes under -1. A missing table is no
// error, but a failed read returns nothing at all, hard excludes included. Unlike list(), this
// never clears err, so pass a fresh one.
QMultiMap<int, QString> MountpointDatabase::excludes(Error *err)
{
    QMultiMap<int, QString> result;
    QSqlDatabase db = database();
    if (table_exists(QStringLiteral("excludes"), db)) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT id, mountpoint, pattern FROM excludes"))) {
            const Error read = readFailed(query);
            if (err)
                *err = read;
            return {};
        }
        // The same pattern may belong to several folders: only a repeat for
        // one folder is a duplicate.
        QSet<QPair<int, QString>> seen;
        // Row ids are gathered now and deleted once the read is over. If rows 1 and 2 both hold
        // "*.tmp" for folder 3 and row 3 holds it for folder 4, only row 2 is deleted.
        QList<qint64> duplicates;
        while (query.next()) {
            const QPair<int, QString> entry(query.value(1).toInt(), query.value(2).toString());
            if (seen.contains(entry)) {
                duplicates.append(query.value(0).toLongLong());
                continue;
            }
            seen.insert(entry);
            result.insert(entry.first, entry.second);
        }
        // next() returns false at the end and on an error alike; the query's last error tells them
        // apart.
        if (query.lastError().isValid()) {
            const Error read = readFailed(query);
            if (err)
                *err = read;
            return {};
        }
        query.finish();
        // Damage may have been found by an earlier read, and then the file must not be written,
        // even to tidy it.
        if (m_damaged)
            duplicates.clear();
        for (qint64 id : duplicates) {
            QSqlQuery remove(db);
            remove.prepare(QStringLiteral("DELETE FROM excludes WHERE id = :id"));
            remove.bindValue(QStringLiteral(":id"), id);
            // The result already lacks the repeat, so a failed delete costs nothing but another
            // try at the next load.
            if (!remove.exec())
                log().warn(
                    QStringLiteral("Unable to delete duplicate exclude : %1").arg(remove.lastError().text()));
        }
    }
    for (const QString &hard : hardExcludes())
        result.insert(-1, hard);
    return result;
}

// Replaces a whole table: the current rows go to "<table>_copy", the table is dropped and created
// anew, and writeRows fills it. The copy is kept after the commit and holds the rows from before
// this save until the next one. writeRows must use this same connection, start no transaction of
// its own and return an error to have everything undone. The logged flag affects only the
// warnings, not the returned errors.
Error MountpointDatabase::rewrite(
    const QString &table, const QString &columns, const std::function<Error()> &writeRows, bool logged)
{
    const Error refused = writable();
    if (refused.code() != Error::NoError)
        return refused;
    const auto warn = [logged](const QString &text) {
        if (logged)
            log().warn(text);
    };
    QSqlDatabase db = database();
    // SQLite's transactions cover CREATE and DROP too, so a rollback brings back the dropped table
    // as well as the previous copy.
    if (!db.transaction())
        return Error(QStringLiteral("Unable to begin a transaction : %1").arg(db.lastError().text()));
    const QString copy = table + QStringLiteral("_copy");
    // Running the steps in a lambda gives them a single exit for the rollback and destroys the
    // query before the transaction ends.
    const Error result = [&]() -> Error {
        QSqlQuery query(db);
        // The copy left by the previous save has to go first, or creating it again would fail.
        if (table_exists(copy, db) && !query.exec(QStringLiteral("DROP TABLE %1").arg(copy))) {
            warn(QStringLiteral("Problem creating copy : %1").arg(query.lastError().text()));
            return failed(query);
        }
        // On the first save there is no table yet, so there is nothing to keep.
        if (table_exists(table, db)) {
            if (!query.exec(createStatement(copy))) {
                warn(QStringLiteral("Problem creating copy : %1").arg(query.lastError().text()));
                return failedWith(QStringLiteral("Unable to create a backup of table : %1"), query);
            }
            // For excludes this becomes "INSERT INTO excludes_copy(mountpoint, pattern) SELECT
            // mountpoint, pattern FROM excludes".
            if (!query.exec(
                    QStringLiteral("INSERT INTO %1(%3) SELECT %3 FROM %2").arg(copy, table, columns))) {
                warn(QStringLiteral("Problem copying data : %1").arg(query.lastError().text()));
                return failed(query);
            }
            if (!query.exec(QStringLiteral("DROP TABLE %1").arg(table))) {
                warn(QStringLiteral("Problem dropping copy table : %1").arg(query.lastError().text()));
                return failed(query);
            }
        }
        if (!query.exec(createStatement(table))) {
            warn(QStringLiteral("Could not create new table : %1").arg(query.lastError().text()));
            return failedWith(QStringLiteral("Unable to create table : %1"), query);
        }
        return writeRows();
    }();
    if (result.code() != Error::NoError) {
        db.rollback();
        return result;
    }
    if (!db.commit()) {
        // The error is taken before the rollback, which may replace the connection's last error.
        const Error err(db.lastError().text());
        db.rollback();
        return err;
    }
    return Error();
}

// The given map becomes the whole content of the table: a folder missing from it loses its
// patterns, and an empty map empties the table.
Error MountpointDatabase::saveExcludes(const QMultiMap<int, QString> &excludes)
{
    return rewrite(
        QStringLiteral("excludes"), kExcludeColumns,
        [this, &excludes]() -> Error {
            // Sets drop repeats within one folder but keep a pattern shared by several: "*.tmp"
            // twice for folder 3 and once for folder 4 gives two rows.
            QMap<int, QSet<QString>> byFolder;
            for (auto it = excludes.cbegin(); it != excludes.cend(); ++it)
                byFolder[it.key()].insert(it.value());
            int count = 0;
            QSqlQuery query(database());
            query.prepare(
                QStringLiteral("INSERT INTO excludes(mountpoint, pattern) VALUES (:mountpoint, :pattern)"));
            for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
                for (const QString &pattern : it.value()) {
                    query.bindValue(QStringLiteral(":mountpoint"), it.key());
                    query.bindValue(QStringLiteral(":pattern"), pattern);
                    if (!query.exec()) {
                        log().warn(QStringLiteral("Could not write : %1").arg(query.lastError().text()));
                        // One failed row makes rewrite() roll back, so the old excludes stay
                        // complete.
                        return failed(query);
                    }
                    ++count;
                }
            }
            log().trace(QStringLiteral("Saved %1 excludes").arg(count));
            return Error();
        },
        true);
}

// A folder may have several periods, hence the multimap. A missing table gives an empty result
// without an error, and err is never cleared here.
QMultiMap<int, HScheduler::HSchedulerPeriod> MountpointDatabase::schedules(Error *err)
{
    QMultiMap<int, HScheduler::HSchedulerPeriod> result;
    QSqlDatabase db = database();
    if (!table_exists(QStringLiteral("backup_schedule"), db))
        return result;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT %1 FROM backup_schedule").arg(kScheduleColumns))) {
        const Error read = readFailed(query);
        if (err)
            *err = read;
        return result;
    }
    while (query.next()) {
        HScheduler::HSchedulerPeriod period;
        period.mountpoint = query.value(0).toInt();
        // A NULL or unknown day name becomes -1 and the period is still returned, so callers must
        // expect that value.
        period.start.day = dayOfWeekFromName(query.value(1).toString());
        period.start.hour = query.value(2).toInt();
        period.start.minute = query.value(3).toInt();
        period.end.day = dayOfWeekFromName(query.value(4).toString());
        period.end.hour = query.value(5).toInt();
        period.end.minute = query.value(6).toInt();
        result.insert(period.mountpoint, period);
    }
    // A walk cut short returns nothing instead of part of the schedule.
    if (query.lastError().isValid()) {
        const Error read = readFailed(query);
        if (err)
            *err = read;
        return {};
    }
    return result;
}

// Replaces all stored periods with the given ones. The folder id written is the one inside each
// period; the map's key is not looked at.
Error MountpointDatabase::saveSchedules(const QMultiMap<int, HScheduler::HSchedulerPeriod> &schedules)
{
    return rewrite(
        QStringLiteral("backup_schedule"), kScheduleColumns,
        [this, &schedules]() -> Error {
            QSqlQuery query(database());
            // Prepared inside the callback because the table has only just been created again, and
            // SQLite checks the table when preparing.
            query.prepare(QStringLiteral("INSERT INTO backup_schedule(mountpoint, start_day, start_hour, "
                                         "start_minute, end_day, end_hour, "
                                         "end_minute) VALUES (:mountpoint, :start_day, :start_hour, "
                                         ":start_minute, :end_day, :end_hour, "
                                         ":end_minute)"));
            for (const HScheduler::HSchedulerPeriod &period : schedules) {
                const QString startDay = dayOfWeekName(period.start.day);
                const QString endDay = dayOfWeekName(period.end.day);
                query.bindValue(QStringLiteral(":mountpoint"), period.mountpoint);
                // The typed null QVariant stores SQL NULL: day 7 is written as "Sunday", day -1 as
                // NULL.
                query.bindValue(
                    QStringLiteral(":start_day"), startDay.isNull() ? QVariant(QVariant::String) : startDay);
                query.bindValue(QStringLiteral(":start_hour"), period.start.hour);
                query.bindValue(QStringLiteral(":start_minute"), period.start.minute);
                // A NULL written here is changed to "Sunday" when create_tables() next runs; a
                // NULL start day stays.
                query.bindValue(
                    QStringLiteral(":end_day"), endDay.isNull() ? QVariant(QVariant::String) : endDay);
                query.bindValue(QStringLiteral(":end_hour"), period.end.hour);
                query.bindValue(QStringLiteral(":end_minute"), period.end.minute);
                if (!query.exec())
                    return failed(query);
            }
            return Error();
        },
        false);
}
