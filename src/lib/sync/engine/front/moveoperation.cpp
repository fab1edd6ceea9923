/*
 * Moves the sync folder under a new parent and carries its database and state file along. run
 * checks the paths, takes a snapshot of the database, weighs the free space and rewrites the local
 * paths inside the snapshot, all before the folder itself is touched. Only then does moveFolder
 * rename or copy the folder, and swapDatabases puts the rewritten snapshot in place of the old
 * database. Up to the folder move a problem ends the run with an error; after it, problems are
 * logged and the result still names the new place.
 */
#include "front/moveoperation.h"

#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "diskspace.h"
#include "filerename.h"
#include "filesystem.h"
#include "front/foldertreecopy.h"
#include "logger.h"
#include "pathcase.h"
#include "sizeutils.h"
#include "syncrootrule.h"
#include "textutils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("syncmover"));
    return logger;
}

// Begins with "/" because it is appended to a root without a trailing one; run turns away a source
// that ends in "/".
const QString kStateFile = QStringLiteral("/.harvoboxsyncstate");

// The volume a folder lies on: its device and the bytes the user may
// still write there.
struct VolumeInfo
{
    QString path;
    dev_t device = 0;
    bool valid = false;
};

VolumeInfo volumeOf(const QString &path)
{
    VolumeInfo info;
    info.path = path;
    // stat follows links, so a linked folder reports the device of the place it leads to. On
    // failure valid stays false and device must not be compared.
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        qDebug().noquote() << "Error reading the file system of " + path;
        return info;
    }
    info.device = st.st_dev;
    info.valid = true;
    return info;
}

moveoperation::Result failed(const Error &error)
{
    moveoperation::Result result;
    result.error = error;
    return result;
}

// Both databases are closed on every way out of the checks.
struct Unloader
{
    // A reference to the caller's pointer, so that the reset empties the caller's variable and the
    // next block can reuse it. Declare the Unloader after the pointer is filled, in a scope that
    // ends before the database file is renamed.
    std::unique_ptr<HDao::HSyncDatabase> &database;
    ~Unloader()
    {
        if (database)
            database->unload();
        database.reset();
    }
};

} // namespace

// The folder keeps its last name: "/home/u/Box" gives "Box". A source ending in "/" gives an empty
// name, which run refuses.
moveoperation::moveoperation(
    const QString &databasePath, const QString &sourceRoot, const QString &destinationParent)
    : m_database(databasePath)
    , m_source(sourceRoot)
    , m_parent(destinationParent)
    , m_name(sourceRoot.split(QLatin1Char('/')).last())
{
}

QString moveoperation::destinationPath() const
{
    // With the name "Box", the parents "/mnt/x" and "/mnt/x/" both give "/mnt/x/Box".
    return m_parent + (m_parent.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + m_name;
}

// Needs the parent to exist already, because canonicalFilePath is empty for a path that does not;
// run creates it just before the call.
Error moveoperation::checkPaths() const
{
    // "." or ".." as a name would make the destination resolve to the parent itself or to the
    // folder above it.
    if (m_source.isEmpty() || m_name.isEmpty() || m_name == QLatin1String(".")
        || m_name == QLatin1String(".."))
        return Error(
            Error::InvalidRequest, QStringLiteral("The sync folder %1 has no name to move").arg(m_source));
    if (!isDirectory(m_source))
        return Error(Error::DoesNotExist, QStringLiteral("The sync folder %1 does not exist").arg(m_source));
    // Compared as the file system resolves them, so that links and "..", or
    // a second spelling of one folder, cannot hide a move into itself.
    const QString source = QFileInfo(m_source).canonicalFilePath();
    const QString parent = QFileInfo(m_parent).canonicalFilePath();
    if (source.isEmpty() || parent.isEmpty())
        return Error(Error::DoesNotExist, QStringLiteral("Could not resolve the paths of the move"));
    // Moving "/a/Box" into "/a/Box/sub" has to stop here: a copy would keep meeting its own output
    // while it walks the source.
    if (platform::samePath(source, parent) || isSubPath(source, parent, platform::pathCaseSensitivity()))
        return Error(Error::InvalidRequest,
            QStringLiteral("Cannot move the sync folder into itself: %1").arg(m_parent));
    // lstat, so that a dangling link at the destination is found as well.
    struct stat st = {};
    if (::lstat(QFile::encodeName(destinationPath()).constData(), &st) == 0)
        return Error(
            Error::AlreadyExists, QStringLiteral("The destination already holds %1").arg(destinationPath()));
    return Error();
}

// The order of the steps is what protects the user's data. Paths are rewritten in a copy of the
// database, so a failure before the folder has moved leaves the old database still describing the
// old place. Everything that can refuse the move, such as an unreadable state file or too little
// space, therefore belongs above the call of moveFolder.
moveoperation::Result moveoperation::run()
{
    qDebug().noquote() << "\n\n\n\n------------ Moving --------------- \n\n\n";
    log().debug(QStringLiteral("Moving started with appdata @ %1").arg(m_database));
    log().debug(QStringLiteral("Source: %1").arg(m_source));
    log().debug(QStringLiteral("Dest  : %1").arg(m_parent));

    if (m_source.endsWith(QLatin1Char('/')) || m_name.isEmpty())
        return failed(Error(
            Error::InvalidRequest, QStringLiteral("The sync folder %1 has no name to move").arg(m_source)));
    // Before the parent is made: a refused place gets no folders either.
    const QString refusal = platform::syncRootRefusal(destinationPath());
    if (!refusal.isEmpty()) {
        log().warn(QStringLiteral("Refusing move to %1: %2").arg(destinationPath(), refusal));
        return failed(Error(Error::InvalidRequest,
            QStringLiteral("Cannot move the sync folder to %1: %2").arg(destinationPath(), refusal)));
    }
    if (!makePath(m_parent))
        return failed(Error(Error::CannotCreate, QStringLiteral("Could not create destination folder")));
    const Error checked = checkPaths();
    if (checked.code() != Error::NoError) {
        log().warn(QStringLiteral("Refusing move: %1").arg(checked.message()));
        return failed(checked);
    }

    // Lies beside the old database, so the rename in swapDatabases stays within one folder and
    // never has to cross file systems.
    const QString temporary = m_database + QLatin1Char('.') + randomString(12) + QStringLiteral(".db");
    std::unique_ptr<HDao::HSyncDatabase> database;
    qint64 required = 0;
    {
        // This block ends with the old database closed, before its file is renamed much later on.
        database = std::make_unique<HDao::HSyncDatabase>(m_database);
        Unloader unload { database };
        if (!database->load())
            return failed(Error(Error::DatabaseError, QStringLiteral("Unable to open old database")));
        if (pathExists(temporary) && !deleteFileOrFolder(temporary))
            return failed(Error(Error::UnkownError, QStringLiteral("Could not setup tmp folder for move")));
        // Tells a real total from a failed one: without it a failed sum could pass for a small
        // folder, and the space check below would rest on it.
        bool summed = false;
        required = database->totalLocalSize(&summed);
        // A consistent snapshot of every table, ids included.
        if (!summed || !database->copyTo(temporary))
            return failed(Error(Error::DatabaseError, QStringLiteral("Unable to open new database")));
    }

    // The parent stands in for the destination, which does not exist yet.
    const VolumeInfo source = volumeOf(m_source);
    const VolumeInfo destination = volumeOf(m_parent);
    if (!source.valid)
        return failed(
            Error(Error::UnkownError, QStringLiteral("Could not parse filesysteminfo of original path")));
    if (!destination.valid) {
        log().warn(QStringLiteral("Invalid filesystem info for: %1").arg(m_parent));
        return failed(
            Error(Error::UnkownError, QStringLiteral("Could not parse filesysteminfo of destination path")));
    }
    const qint64 free = platform::freeBytes(m_parent);
    if (free == -1)
        return failed(Error(Error::InvalidRequest,
            QStringLiteral("Unable to determine if destination has enough free space")));
    // Loaded while the folder is still in its old place, because its remote, username and appdata
    // go into the new state. Finding it unreadable after the move would be too late to refuse.
    const QString statePath = m_source + kStateFile;
    const auto state = syncdata::load(statePath);
    if (!state)
        return failed(Error(
            Error::InvalidState, QStringLiteral("Could not load sync state from file : %1").arg(statePath)));

    log().trace(QStringLiteral("------------------------------------------"));
    log().trace(QStringLiteral("required space: %1").arg(formatBytes(required)));
    log().trace(QStringLiteral("free space    : %1").arg(formatBytes(free)));
    log().trace(QStringLiteral("source id     : %1").arg(qulonglong(source.device)));
    log().trace(QStringLiteral("destination id: %1").arg(qulonglong(destination.device)));
    // Equal device numbers let moveFolder try a rename first. Otherwise the files have to be
    // copied and the source removed.
    const bool sameFileSystem = source.device == destination.device;
    // A rename needs no room for a second copy, so free space matters only between devices. With
    // 400 required and a buffer of 100, 500 free is enough and 499 is refused.
    if (sameFileSystem) {
        log().debug(QStringLiteral("Source and destionation are on the same filesystem. Using shell mv"));
    } else if (free < required + SpaceBuffer) {
        return failed(Error(Error::InvalidRequest,
            QStringLiteral(
                "There is not enough disk space to move. %1 required( + %2 buffer ). %3 is availiable")
                .arg(formatBytes(required), formatBytes(SpaceBuffer), formatBytes(free))));
    } else {
        log().debug(QStringLiteral("Using copy/delete"));
    }

    {
        // Opens the snapshot, not the original: only its rows are moved to the new root.
        database = std::make_unique<HDao::HSyncDatabase>(temporary);
        Unloader unload { database };
        if (!database->load())
            return failed(Error(Error::DatabaseError, QStringLiteral("Unable to open new database")));
        if (!database->rebaseLocalRoot(m_source, destinationPath()))
            return failed(Error(Error::DatabaseError, QStringLiteral("Unable to move the database rows")));
    }
    log().debug(QStringLiteral("database moved. starting files and folders"));

    // Past this call the folder is at its new place, so nothing below may return an error that
    // would suggest it is still at the old one.
    const Error moved = moveFolder(sameFileSystem);
    if (moved.code() != Error::NoError)
        return failed(moved);

    log().debug(QStringLiteral("files and folders moved. saving new state"));
    Result result;
    result.destination = destinationPath();
    // May be the temporary path when the swap does not succeed, so use this value from here on
    // instead of m_database.
    const QString finalDatabase = swapDatabases(temporary);
    // The record of the drive the root was synced on describes the old
    // place; kept, the first check at the new one would refuse the root as
    // a drive swapped under it. The next check records the new place.
    for (const QString &database : { m_database, finalDatabase }) {
        // After a complete swap both paths are the same; otherwise the record beside either file
        // has to go.
        if (pathExists(database + QStringLiteral(".root")))
            deleteFileOrFolder(database + QStringLiteral(".root"));
    }
    // The old state file came along with the folder and still names the old root, so it is removed
    // before the new one is written.
    const QString movedState = result.destination + kStateFile;
    if (pathExists(movedState))
        deleteFileOrFolder(movedState);
    const syncdata &old = **state;
    result.config = std::make_shared<syncdata>(
        old.remote, result.destination, old.username, old.appdata, finalDatabase);
    // A failed save does not undo the move: the caller gets the new config in memory and learns
    // from stateSaved that it is not on disk.
    result.stateSaved = result.config->save(movedState);
    if (!result.stateSaved)
        log().warn(QStringLiteral("Unable to persist new syncstate."));
    return result;
}

Error moveoperation::moveFolder(bool sameFileSystem)
{
    log().trace(QStringLiteral("Starting move: [%1] => [%2]").arg(m_source, m_parent));
    const QString target = destinationPath();
    // Starting with EXDEV sends a move between devices straight to the copy. A rename can also
    // report EXDEV despite equal device numbers, for instance across two mounts of one file
    // system, and then takes the same way.
    int error = sameFileSystem ? platform::renameNoReplace(m_source, target) : EXDEV;
    if (error == EXDEV) {
        QString failure;
        // The source is removed only after the whole tree has been copied. Leftovers there are
        // merely logged, since the destination is already complete.
        if (copyTreeKeepingTimes(m_source, target, &failure)) {
            error = 0;
            if (!removeTree(m_source))
                log().warn(QStringLiteral("Moved, but could not remove everything of %1").arg(m_source));
        } else {
            log().warn(QStringLiteral("Copy failed: %1").arg(failure));
            // Stands for whichever step failed; the step and its own errno are in the text logged
            // above.
            error = EIO;
        }
    }
    if (error != 0) {
        log().warn(
            QStringLiteral("Unable to move folder: %1 => %2 (errno %3)").arg(m_parent, m_source).arg(error));
        return Error(Error::UnkownError, QStringLiteral("Could not move folder"));
    }
    log().warn(QStringLiteral("Moved ok: %1 => %2").arg(m_source, m_parent));
    return Error();
}

// The database path keeps its name: the old file is set aside, the new one
// takes its place, and the old one goes. Where that fails the new file is
// used from where it is.
QString moveoperation::swapDatabases(const QString &temporary)
{
    // The name has to be free, because the rename that follows does not replace an existing file.
    const QString saved = m_database + QStringLiteral(".save");
    // A leftover of an earlier move that failed half way.
    if (pathExists(saved))
        deleteFileOrFolder(saved);
    // The old database must leave its name first, for the same reason. If it cannot, both files
    // stay where they are and the temporary one is used.
    if (platform::renameNoReplace(m_database, saved) != 0) {
        log().warn(QStringLiteral("Unable to archive old database: %1").arg(m_database));
        log().warn(QStringLiteral("Temporarily using new database instread: %1").arg(temporary));
        return temporary;
    }
    // On this way out the old database remains under its ".save" name, and the caller goes on with
    // the temporary file.
    if (platform::renameNoReplace(temporary, m_database) != 0) {
        log().warn(QStringLiteral("Unable to move new database back"));
        log().warn(QStringLiteral("Temporarily using new database instread: %1").arg(temporary));
        return temporary;
    }
    // Deleted last, once the new database holds the proper name, so that until then the old rows
    // still exist on disk.
    deleteFileOrFolder(saved);
    log().trace(QStringLiteral("Database successfully moved back"));
    return m_database;
}

} // namespace HSync
