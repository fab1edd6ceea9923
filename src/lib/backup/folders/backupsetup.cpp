/*
 * Runs one set-up as a chain from start to end. The first steps are synchronous: check the
 * request, clear the old databases, open a new one and store the excludes. Then createFolders
 * stores each folder and starts a network request for it, and control comes back through
 * create_finished, which finds the folder in m_pending by the request's id and may put a restore
 * request in its place. A failing folder does not hold up the others: the first failure is kept in
 * m_failure and reported once m_pending is empty.
 */
#include "backupsetup.h"

#include "backupwrapper.h"
#include "createmountpointtask.h"
#include "filesystem.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "mountpointdatabase.h"
#include "restoremountpointtask.h"
#include "serverpath.h"
#include "taskfactory.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("BSETUP"));
    return logger;
}

// The set-up's own connection: a stopped engine may still hold the manager's.
const QString kConnection = QStringLiteral("MPDB-setup");

} // namespace

BackupSetup::BackupSetup(const QString &deviceName, const QString &databaseFolder, QObject *parent)
    : QObject(parent)
    , m_mmPath(databaseFolder + QStringLiteral("/mm.db"))
    , m_deviceName(deviceName)
    , m_access(std::make_shared<HNetworkAccessManager>())
    , m_engineActive(&backupwrapper::engineActive)
{
    // The list includes mm.db, the file m_mmPath names, so start opens a database with nothing
    // left in it.
    for (const char *name : { "/mm.db", "/sm.db", "/um.db", "/dlc.db", "/dlq.db", "/dl.db", "/jobs.db" })
        m_clearList.append(databaseFolder + QLatin1String(name));
}

BackupSetup::~BackupSetup()
{
    // Tasks still in the map have not reached create_finished, which otherwise schedules their
    // deletion.
    for (const auto &pending : qAsConst(m_pending))
        delete pending->task;
}

// An empty function switches the engine check off, because check() tests it before the call.
void BackupSetup::setEngineActiveCheck(std::function<bool()> check)
{
    m_engineActive = std::move(check);
}

void BackupSetup::start(QList<DefaultFolder> folders)
{
    start(std::move(folders), {});
}

void BackupSetup::start(QList<DefaultFolder> folders, QMultiHash<int, DefaultExclude> defaulexcludes)
{
    // The refused call emits no completed, so a receiver hears only the result of the first run.
    if (m_started) {
        log().warn(QStringLiteral("A second run of one set-up is refused"));
        return;
    }
    m_started = true;

    Error err = check(folders);
    if (err.code() == Error::NoError)
        err = clearDatabases();
    if (err.code() != Error::NoError) {
        end(err);
        return;
    }

    m_db = std::make_unique<MountpointDatabase>(m_mmPath, kConnection);
    err = m_db->open();
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Unable to open database %1").arg(err.message()));
        end(err);
        return;
    }

    QMultiMap<int, QString> excludes;
    // The keys of the incoming hash are not used: each pattern is stored under -1 and empty ones
    // are dropped. For example, 3 with "*.tmp" and 5 with "" become the single entry -1 with
    // "*.tmp".
    for (const DefaultExclude &exclude : qAsConst(defaulexcludes)) {
        if (!exclude.pattern.isEmpty())
            excludes.insert(-1, exclude.pattern);
    }
    err = m_db->saveExcludes(excludes);
    if (err.code() != Error::NoError) {
        end(err);
        return;
    }
    log().trace(QStringLiteral("added %1 excludes").arg(excludes.size()));
    createFolders(std::move(folders));
}

Error BackupSetup::check(const QList<DefaultFolder> &folders) const
{
    if (m_engineActive && m_engineActive())
        return Error(Error::InvalidState, QStringLiteral("The backup engine is running"));
    if (m_deviceName.trimmed().isEmpty())
        return Error(Error::InvalidRequest, QStringLiteral("No device name"));
    // The service compares backup-folder names without regard to case.
    QSet<QString> names;
    // Compared as they are created: by the path a folder leads to, so that a
    // folder and a link to it, or to a folder inside it, are not two backups.
    QHash<QString, QString> roots;
    for (const DefaultFolder &folder : folders) {
        const QString name = folder.name.trimmed();
        if (name.isEmpty())
            return Error(Error::InvalidRequest, QStringLiteral("Folder %1 has no name").arg(folder.path));
        // A missing folder takes up neither a name nor a root, so it cannot clash with one that
        // exists; createFolders skips it as well. It still needs a name, since that was checked
        // first.
        if (!pathExists(folder.path))
            continue;
        // Names are compared trimmed and in lower case, so "Photos " and "photos" clash.
        if (names.contains(name.toLower()))
            return Error(Error::InvalidRequest, QStringLiteral("Two backup folders are named %1").arg(name));
        names.insert(name.toLower());
        const QString root = QFileInfo(folder.path).canonicalFilePath();
        if (root.isEmpty())
            continue; // skipped when the folders are created
        for (auto it = roots.cbegin(); it != roots.cend(); ++it) {
            if (root == it.key())
                return Error(Error::InvalidRequest,
                    QStringLiteral("%1 and %2 are the same folder").arg(folder.path, it.value()));
            // Tested both ways because the outer folder may come first or second in the list:
            // /data then /data/docs is refused just like /data/docs then /data.
            if (pathIsInside(root, it.key()) || pathIsInside(it.key(), root))
                return Error(Error::InvalidRequest,
                    QStringLiteral("%1 and %2 lie one inside the other").arg(folder.path, it.value()));
        }
        roots.insert(root, folder.path);
    }
    return Error();
}

Error BackupSetup::clearDatabases()
{
    for (const QString &path : qAsConst(m_clearList)) {
        // A database left in WAL mode keeps its recent writes beside it.
        for (const QString &file : { path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm") }) {
            // exists() follows links and reports a dangling one as missing; the second test finds
            // it, so that the link is removed too.
            if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink())
                continue;
            // The first failed removal ends the run; files removed before it stay removed.
            if (!QFile::remove(file))
                return Error(
                    Error::AlreadyExists, QStringLiteral("Unable to remove existing database %1").arg(file));
            log().debug(QStringLiteral("cleared existing database %1").arg(file));
        }
    }
    return Error();
}

void BackupSetup::createFolders(QList<DefaultFolder> folders)
{
    while (!folders.isEmpty()) {
        DefaultFolder folder = folders.takeFirst();
        const QString given = folder.path;
        // The folder is stored under its real path, with links resolved. The result is empty for a
        // folder that has gone since the check, which is why the warning uses the path as given.
        folder.path = QFileInfo(folder.path).canonicalFilePath();
        if (folder.path.isEmpty() || !pathExists(folder.path)) {
            log().warn(QStringLiteral("Default folder does not exist [%1]").arg(given));
            continue;
        }
        auto pending = std::make_shared<PendingBackupFolder>();
        pending->mountpoint = Mountpoint(folder.name.trimmed(), folder.path, Mountpoint::BackupFolder);
        pending->mountpoint.device = m_deviceName;
        // The row is written before the service is asked. A folder that cannot be stored gets no
        // request, and the loop goes on with the next one.
        const Error err = m_db->add(pending->mountpoint);
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("Unable to insert mountpoint into database : %1").arg(err.message()));
            fail(err);
            continue;
        }
        pending->folder = folder;
        const ServerPath target(m_deviceName, pending->mountpoint.name, QString());
        watch(Hftp::start_task<Hftp::CreateMountpointTask>(target, m_access.get()), pending);
    }
    // Needed for a run that started no request, such as an empty list or one with only missing
    // folders: no create_finished would come to end it.
    finishIfIdle();
}

// Serves both create and restore requests. Each is registered under its own id, while the shared
// pending object carries the mountpoint and the restore count from one request to the next.
void BackupSetup::watch(Hftp::MountpointRequest *task, std::shared_ptr<PendingBackupFolder> pending)
{
    pending->task = task;
    m_pending.insert(task->id(), pending);
    connect(task, &Hftp::NetworkRequest::finished, this, &BackupSetup::create_finished);
}

void BackupSetup::create_finished(int id)
{
    // Taken out at once, so that finishIfIdle sees only the other folders; a restore puts the
    // entry back through watch.
    const std::shared_ptr<PendingBackupFolder> pending = m_pending.take(id);
    if (!pending) {
        log().error(QStringLiteral("Create_finished for unknown request %1").arg(id));
        return;
    }
    Hftp::MountpointRequest *task = pending->task;
    pending->task = nullptr;
    // The task is still emitting its signal, so it must not be deleted directly. It lives until
    // control returns to the event loop, which keeps the lastError call below valid.
    task->deleteLater();
    const Error err = task->lastError();
    Mountpoint &mp = pending->mountpoint;

    // Incomplete is taken to mean that the service holds the folder as deleted. With MaxRestores
    // at 3, the create and the first two restores may each lead to another restore, and so may a
    // third Incomplete; the fourth finds restores at 3 and is handled as a failure.
    if (err.code() == Error::Incomplete && pending->restores < MaxRestores) {
        log().warn(QStringLiteral("backup folder is deleted on remote. starting restore"));
        ++pending->restores;
        const ServerPath target(m_deviceName, QString(), QString(), QString(), mp.name, mp.path);
        watch(Hftp::start_task<Hftp::RestoreMountpointTask>(target, m_access.get()), pending);
        return;
    }
    if (err.code() != Error::NoError) {
        // The row stays Added, so the engine tries again when it runs.
        log().trace(QStringLiteral("%1 : %2").arg(mp.path, err.message()));
        fail(Error(err.code(),
            QStringLiteral("Unable to create backup folder %1 : %2").arg(mp.name, err.message())));
    } else {
        mp.setStatus(Mountpoint::Ready);
        // The folder exists on the service by now, but a row that cannot be updated still makes
        // the run report a failure.
        const Error updated = m_db->update(mp);
        if (updated.code() != Error::NoError) {
            log().warn(QStringLiteral("Error updating mp after remote add : %1").arg(updated.message()));
            fail(updated);
        }
    }
    finishIfIdle();
}

// Later failures are dropped here, though the callers have logged them.
void BackupSetup::fail(const Error &err)
{
    if (m_failure.code() == Error::NoError)
        m_failure = err;
}

void BackupSetup::finishIfIdle()
{
    if (m_pending.isEmpty())
        end(m_failure);
}

// The database is closed and released before the signal, so a receiver can open mm.db itself. m_db
// is null when the check or the clearing failed.
void BackupSetup::end(const Error &err)
{
    if (m_db) {
        if (m_db->isOpen())
            (void)m_db->close(); // always no error
        m_db.reset();
    }
    emit completed(err);
}
