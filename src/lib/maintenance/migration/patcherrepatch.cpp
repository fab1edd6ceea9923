// The re-patch: backup folders an earlier full migration left out of mm.db.
#include "patcher.h"

#include "folders/mountpoint.h"
#include "folders/mountpointdatabase.h"
#include "logger.h"
#include "mountpointcopy.h"
#include "olddatabase.h"
#include "scan/scandatabase.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <memory>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("Patcher"));
    return logger;
}

// The order matters: the re-patch takes the first of these that opens, and in
// findMissingMountpoints() the first row seen for a path stands.
const QStringList &oldFileNames()
{
    static const QStringList names { QStringLiteral("main.db"), QStringLiteral("main.db.old") };
    return names;
}

} // namespace

// Compares the folder rows of each old database that is present with the list in mm.db and returns
// what is not there, keyed by path. Failures are only logged and make the result smaller, so an
// empty map means either that nothing is missing or that nothing could be compared.
QMap<QString, Old::Mountpoint> Patcher::findMissingMountpoints()
{
    QMap<QString, Old::Mountpoint> missing;
    QStringList present;
    for (const QString &name : oldFileNames()) {
        const QString path = m_databaseFolder + QLatin1Char('/') + name;
        if (QFileInfo(path).isFile())
            present.append(name);
        else
            log().trace(QStringLiteral("No file @ %1").arg(path));
    }
    // With no old file there is nothing to compare, so mm.db is not even opened.
    if (present.isEmpty())
        return missing;
    // start_windows_patch_patch() calls this method while its own database objects are open, so
    // the names given here and below differ from the ones used there.
    MountpointDatabase folders(
        m_databaseFolder + QStringLiteral("/mm.db"), QStringLiteral("mpdb_patch_query"));
    const Error opened = folders.open();
    if (opened.code() != Error::NoError) {
        log().trace(QStringLiteral("Could not open db for query %1").arg(opened.message()));
        return missing;
    }
    const QList<::Mountpoint> listed = folders.list();
    for (const QString &name : qAsConst(present)) {
        const QString path = m_databaseFolder + QLatin1Char('/') + name;
        Old::OldDatabase oldFile(
            path, QStringLiteral("client_patch_patcher_") + name + QStringLiteral("_check"));
        // A file that does not open, or has no readable folder table, is passed over, and the
        // other one can still contribute.
        if (!oldFile.open()) {
            log().trace(QStringLiteral("No valid db @ %1").arg(path));
            continue;
        }
        QSqlQuery query(oldFile.database());
        if (!query.exec(QStringLiteral("SELECT hcc_id, hcc_name, hcc_path FROM hct_mpl"))) {
            log().trace(
                QStringLiteral("Could not select list of mountpoints : %1").arg(query.lastError().text()));
            continue;
        }
        while (query.next()) {
            // Only id, name and path are filled in; the other members keep their defaults.
            Old::Mountpoint mp;
            mp.id = query.value(0).toInt();
            mp.name = query.value(1).toString();
            mp.path = query.value(2).toString();
            // Both strings must match exactly. A folder listed in mm.db with the same path but
            // another name therefore counts as missing.
            const bool known = std::any_of(listed.cbegin(), listed.cend(), [&mp](const ::Mountpoint &folder) {
                return folder.name == mp.name && folder.path == mp.path;
            });
            if (known || missing.contains(mp.path))
                continue;
            missing.insert(mp.path, mp);
            log().trace(QStringLiteral("Found missing mp %1 ").arg(mp.path));
        }
    }
    return missing;
}

bool Patcher::needsRepatch()
{
    // Without mm.db no earlier migration has left anything to complete, so the old files are not
    // looked at.
    if (!QFileInfo(m_databaseFolder + QStringLiteral("/mm.db")).isFile()) {
        log().trace(QStringLiteral("No previous patch"));
        return false;
    }
    return !findMissingMountpoints().isEmpty();
}

// Opens mm.db and one old database, then copies the missing folders one by one. The old files keep
// their names whatever the outcome, and no progress() is emitted.
void Patcher::start_windows_patch_patch()
{
    m_timer.start();
    Error result;
    {
        std::unique_ptr<Old::OldDatabase> oldFile;
        std::unique_ptr<MountpointDatabase> folders;
        for (const QString &name : oldFileNames()) {
            const QString path = m_databaseFolder + QLatin1Char('/') + name;
            if (!QFileInfo(path).isFile()) {
                log().trace(QStringLiteral("No file @ %1").arg(path));
                continue;
            }
            // mm.db is opened once, when the first old file is found, and kept if the loop goes on
            // to the second name.
            if (!folders) {
                folders = std::make_unique<MountpointDatabase>(
                    m_databaseFolder + QStringLiteral("/mm.db"), QStringLiteral("mpdb_patch_do"));
                const Error opened = folders->open();
                if (opened.code() != Error::NoError) {
                    log().trace(QStringLiteral("Could not open db for do %1").arg(opened.message()));
                    // The object is destroyed before finish(), so the database is let go before
                    // the signal goes out; the later error exits do the same.
                    folders.reset();
                    finish(opened);
                    return;
                }
            }
            oldFile = std::make_unique<Old::OldDatabase>(
                path, QStringLiteral("client_patch_patcher_") + name + QStringLiteral("_do"));
            if (oldFile->open())
                break;
            log().trace(QStringLiteral("No valid db @ %1").arg(path));
            // Cleared after a failed open, so that a null pointer below means that neither file
            // could be used.
            oldFile.reset();
        }
        if (!oldFile) {
            folders.reset();
            finish(Error(Error::NotOpen, QStringLiteral("Could not open the main database")));
            return;
        }
        Scan::Database scan(m_databaseFolder + QStringLiteral("/sm.db"), [] { return false; });
        if (!scan.initialize()) {
            folders.reset();
            finish(Error(Error::DatabaseError, QStringLiteral("Unable to initialize scan db")));
            return;
        }
        // The list is made anew, as needsRepatch() keeps only a yes or no from its own call.
        const QMap<QString, Old::Mountpoint> missing = findMissingMountpoints();
        // Folders are taken in path order and the first failure ends the loop. Those copied before
        // it stay, so a later run finds only the rest missing.
        for (auto it = missing.cbegin(); it != missing.cend() && result.code() == Error::NoError; ++it) {
            log().trace(QStringLiteral("Patching %1").arg(it.key()));
            QHash<int, int> idMap;
            Old::MountpointCopy copier(Old::MountpointCopy::Repatch, oldFile->database(), *folders, scan,
                idMap, [this](const QString &name, int amount) { stat(name, amount); });
            Error err;
            // A skipped folder is not an error: the loop goes on and the run can still end without
            // one.
            if (copier.copy(it.value(), &err) == Old::MountpointCopy::Failed)
                result = err;
        }
        scan.invalidate();
        (void)folders->close(); // always no error
    }
    finish(result);
}
