// Adding, deleting, suspending and resuming backup folders.
#include "mountpointmanager.h"

#include "filesystem.h"
#include "foldernamerules.h"
#include "logger.h"
#include "mountpointdatabase.h"
#include "mountpointmessage.h"
#include "stub.h"

#include <QPointer>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPM"));
    return logger;
}

} // namespace

// First step of an add that spans several asynchronous answers: the worker's probe returns to
// pathProbed and continueAdd, the server's folder list to checkRemoteNames, which creates the
// folder. Refusals are reported through added() with an error, so the caller gets nothing back
// directly.
void MountpointManager::add(QString path, QString name)
{
    if (m_stopped || !m_db) {
        log().warn(QStringLiteral("Cannot add folders to backup when stopped"));
        emit added(Mountpoint(name, path, Mountpoint::BackupFolder),
            Error(Error::NotAvailiable, tr("Cannot add folders to backup when stopped")));
        return;
    }
    // Done before any check, because the index lookups and the key in m_addsWaiting must use the
    // same cleaned path that the probe reports back.
    const QPair<QString, QString> cleaned = FolderNameRules::normalised(path, name);
    path = cleaned.first;
    name = cleaned.second;

    // Carries the name and path in refusals; it is not put in the index or the database.
    const Mountpoint candidate(name, path, Mountpoint::BackupFolder);
    const auto refuse = [this, &candidate](const Error &err) { emit added(candidate, err); };
    if (m_index.hasPath(path))
        return refuse(Error(Error::AlreadyExists, tr("The folder is already added to backup")));
    const Error refused = FolderNameRules::refusal(name);
    if (refused.code() != Error::NoError)
        return refuse(refused);
    const Error conflict = m_index.conflictWith(path);
    if (conflict.code() != Error::NoError)
        return refuse(conflict);
    // Whether it exists, and where it leads, is asked of the worker's probe:
    // a path on a dead mount holds up nothing here.
    const bool asked = m_addsWaiting.contains(path);
    // Whether a probe is already out has to be read before this insert, since afterwards the path
    // is always found. A second add for the same path while the first waits sends no new probe;
    // the one answer serves the names waiting under it.
    m_addsWaiting.insert(path, name);
    if (!asked)
        folderWorker()->probe_path(path);
}

void MountpointManager::pathProbed(QString path, bool exists, QString canonical, int location)
{
    const QStringList names = m_addsWaiting.values(path);
    // Emptied before the loop, because continueAdd emits added() and a listener may call add() for
    // the same path again. That add then finds no waiting entry and asks for a new probe.
    m_addsWaiting.remove(path);
    for (const QString &name : names)
        continueAdd(path, name, exists, canonical, location);
}

// Runs some time after add(), so the stopped state and the database are tested again. A refusal
// here names the path as it was asked for, not the resolved one.
void MountpointManager::continueAdd(
    const QString &path, const QString &name, bool exists, const QString &canonical, int location)
{
    const auto refuse = [this, &name, &path](const Error &err) {
        emit added(Mountpoint(name, path, Mountpoint::BackupFolder), err);
    };
    if (m_stopped || !m_db)
        return refuse(Error(Error::NotAvailiable, tr("Cannot add folders to backup when stopped")));
    if (!exists)
        return refuse(Error(Error::DoesNotExist, QString()));
    // The folder is kept under the path the scans see, so that a link to a
    // backup folder is that folder, not a second one.
    const QString root = canonical.isEmpty() ? path : canonical;
    // add() tested the path as given, so the duplicate and conflict tests are repeated for the
    // resolved one. If /home/u/link leads to /home/u/docs and docs is already a backup folder, the
    // link passes add() and is refused here.
    if (root != path) {
        if (m_index.hasPath(root))
            return refuse(Error(Error::AlreadyExists, tr("The folder is already added to backup")));
        const Error conflict = m_index.conflictWith(root);
        if (conflict.code() != Error::NoError)
            return refuse(conflict);
    }

    log().trace(QStringLiteral("Getting list of remote mountpoints"));
    if (!m_stub)
        return refuse(Error(Error::NotSetup, tr("Cannot add folders to backup when stopped")));
    // The reply may come after the manager is destroyed, so the callback holds a guarded pointer
    // instead of this. The root and name are captured by value because the references passed in
    // end with this call.
    QPointer<MountpointManager> self(this);
    m_stub->get_and_process(QStringLiteral("/%1/%2").arg(m_userName, m_deviceName),
        [self, root, name, location](QByteArray data, Error err) {
            if (self)
                self->checkRemoteNames(root, name, data, err, location);
        });
}

// The path is the resolved root from continueAdd. If the server's list could not be fetched the
// add ends with an error, since a clash with a name in use there could not be noticed.
void MountpointManager::checkRemoteNames(
    const QString &path, const QString &requested, const QByteArray &reply, const Error &err, int location)
{
    if (err.code() != Error::NoError) {
        emit added(Mountpoint(requested, path, Mountpoint::BackupFolder),
            Error(
                tr("Unable to check server state prior to adding folder to backup. Please try again later")));
        return;
    }
    // The server's reply is applied to the requested name first, then the index is asked for a
    // free one. The result may differ from the request and is used without asking; an empty result
    // means a new name has to be asked for.
    const QString free = freeFolderName(FolderNameRules::remoteSpelling(reply, requested));
    if (free.isEmpty()) {
        log().trace(QStringLiteral("Requesting new name.. %1 %2 ").arg(requested, path));
        QPointer<MountpointManager> self(this);
        // The answer starts again at add(), so the new name and path go through all the checks,
        // the probe and the server query once more. It is queued to run from the manager's event
        // loop, not inside the call that delivers the answer.
        emit new_name_please(path, requested,
            tr("The name we attempted to use was '%1', but this name was already taken").arg(requested),
            [self](QString newPath, QString newName) {
                if (self)
                    QMetaObject::invokeMethod(
                        self, [self, newPath, newName] { self->add(newPath, newName); },
                        Qt::QueuedConnection);
            });
        return;
    }
    if (free != requested)
        log().debug(QStringLiteral("Changed default name %1 for %2 to %3").arg(requested, path, free));
    const Error created = createFolder(free, path, location);
    if (created.code() != Error::NoError) {
        emit added(Mountpoint(free, path, Mountpoint::BackupFolder), created);
        return;
    }
    // Relies on createFolder having registered the folder under this same path; the pointer is to
    // the index's own object.
    const Mountpoint *mp = m_index.byPath(path);
    log().trace(QStringLiteral("Adding %1 -  %2").arg(path, mp->toString()));
    emit added(*mp, Error());
    // Queued, so it runs after this call has returned to the event loop. onTick is where a folder
    // in status Added gets its creation on the server asked for.
    QMetaObject::invokeMethod(this, &MountpointManager::tick, Qt::QueuedConnection);
}

QString MountpointManager::freeFolderName(const QString &name) const
{
    return m_index.freeName(name);
}

// The database row is written before the folder is registered, so a failed insert leaves nothing
// behind in memory. The caller reports the returned error.
Error MountpointManager::createFolder(const QString &name, const QString &path, int location)
{
    // Tested here because freeFolderName may have changed the name since add() checked it. size()
    // counts UTF-16 code units, so a character outside the basic plane counts as two.
    if (name.size() > MaxNameLength)
        return FolderNameRules::tooLong();
    if (!m_db)
        return Error(Error::NotAvailiable, tr("Cannot add folders to backup when stopped"));
    auto folder = std::make_unique<Mountpoint>(name, path, Mountpoint::BackupFolder);
    folder->device = m_deviceName;
    // The probe found it a moment ago; it reports a change from here on.
    folder->present = true;
    // A location of 0 from the probe leaves the default of Mountpoint in place.
    if (location != 0)
        folder->location = location;
    folder->unscheduled = !m_hasSchedules;
    const Error err = m_db->add(*folder);
    if (err.code() != Error::NoError)
        return err;
    registerFolder(std::move(folder));
    return Error();
}

// Handles the server's answer to CreateRemote. On an error the folder is taken out of the
// database, the worker and memory; on success it is stored as Ready and then started, left waiting
// for a period, or marked as excluded.
void MountpointManager::finish_creating_mountpoint(const Mountpoint &m, const Error &err)
{
    Mountpoint *mp = m_index.byPath(m.path);
    if (!mp)
        return;
    if (err.code() != Error::NoError) {
        mp->setStatus(Mountpoint::AddError);
        // The copy is needed for the signal after releaseFolder. From then on mp must not be used,
        // nor m, which is the same object when handleNetworkMessage makes the call.
        const Mountpoint copy = *mp;
        // Without a database there is no row to remove, which counts as success. A failed removal
        // is logged and the folder is released from memory all the same.
        const Error removed = m_db ? m_db->remove(copy) : Error();
        if (removed.code() != Error::NoError)
            qDebug() << "Remove after failed add error" << removed.message();
        qDebug() << "Error err" << err.message();
        // The worker is given the folder's pointer, so it has to be told before the folder is
        // released.
        folderWorker()->stop_mountpoint(mp);
        releaseFolder(copy.id);
        emit error(copy,
            Error(Error::DatabaseError, QStringLiteral("Unable to add mountpoint : %1").arg(err.message())));
        onTick();
        return;
    }
    mp->setStatus(Mountpoint::Ready);
    // The row is stored as Ready; the status chosen below is set in memory and not written by this
    // method.
    const Error stored = m_db ? m_db->update(*mp) : Error(Error::NotOpen, QStringLiteral("mm.db is closed"));
    if (stored.code() != Error::NoError) {
        qDebug() << "Update error" << stored.message();
        emit error(*mp,
            Error(Error::DatabaseError,
                QStringLiteral("Unable to update database after remote add : %1").arg(stored.message())));
    } else {
        // Worked out again, because schedules may have been set or cleared while the server was
        // creating the folder.
        mp->unscheduled = !m_hasSchedules;
        // The exclude test comes first, so an excluded folder is not started even when it would
        // run continuously.
        if (m_excludes.isExcluded(mp->path)) {
            mp->setStatus(Mountpoint::ExcludedAboveRoot);
            m_excludes.cover(mp->id);
        } else if (isContinuous(mp)) {
            m_tracker.startFolder(mp);
        } else {
            mp->setStatus(Mountpoint::ScheduleWaiting);
            // The worker's recomputation comes back through scheduleNext, which starts the folder
            // if a period is in force.
            folderWorker()->request_schedule_update();
        }
        log().trace(QStringLiteral("Mountpoint created %1 %2 %3")
                        .arg(mp->id)
                        .arg(mp->path, mountpointStatusName(mp->status)));
        emit updated(*mp);
        folderWorker()->start_mountpoint(mp);
    }
    onTick();
}

// A path that is already known is just started again. A failed insert is logged and the folder is
// registered anyway, so it works from memory for this session.
void MountpointManager::add_sync_mountpoint(QString, QString localpath, QString)
{
    if (Mountpoint *existing = m_index.byPath(localpath)) {
        m_tracker.startFolder(existing);
        return;
    }
    auto folder = std::make_unique<Mountpoint>(QStringLiteral("Sync"), localpath, Mountpoint::SyncFolder);
    folder->device = QStringLiteral("Harvo");
    folder->setStatus(Mountpoint::Ready);
    const Error err = m_db ? m_db->add(*folder) : Error(Error::NotOpen, QStringLiteral("mm.db is closed"));
    if (err.code() != Error::NoError)
        qDebug() << "Could not add sync mountpoint" << err.message();
    registerFolder(std::move(folder));
    // Filed under -1 rather than under the new folder's id. If saving fails the pattern still
    // holds in memory.
    m_excludes.add(-1, localpath);
    const Error saved = saveExcludes();
    if (saved.code() != Error::NoError)
        log().warn(QStringLiteral("Unable to add the sync folder exclude : %1").arg(saved.message()));
    // Started once the worker's probe finds its root (appeared).
}

// Marks the folder for deletion and returns; the work follows in onTick, deletionStep, sendDelete
// and finishDelete. The argument is a copy, so it can be handed to the signals whatever happens to
// the folder.
void MountpointManager::del(Mountpoint m)
{
    if (m_stopped) {
        log().warn(QStringLiteral("Cannot delete while stopped [%1]%2").arg(m.id).arg(m.name));
        emit deleted(m, Error(Error::NotSetup, QStringLiteral("Not running")));
        return;
    }
    // The id is in this set from deletionStep until finishDelete, so a second request during that
    // time is refused.
    if (m_deleting.contains(m.id)) {
        log().warn(QStringLiteral("Duplicate delete [%1]%2").arg(m.id).arg(m.name));
        emit deleted(m, Error(Error::AlreadyExists, QStringLiteral("Duplicate mountpoint")));
        return;
    }
    Mountpoint *mp = m_index.byPath(m.path);
    if (!mp) {
        log().warn(QStringLiteral("Unknown delete [%1]%2").arg(m.id).arg(m.name));
        emit deleted(m, Error(Error::DoesNotExist, QStringLiteral("No such mountpoint")));
        return;
    }
    // Written to the database before anything is deleted, so that a deletion interrupted by a
    // shutdown is taken up again at the next start.
    mp->setStatus(Mountpoint::DeleteQueue);
    if (!m_db || m_db->update(*mp).code() != Error::NoError) {
        qDebug() << "Unable to start deleting mp";
        emit error(*mp, Error(QStringLiteral("Unable to start deleting mp")));
        return;
    }
    emit updated(*mp);
    QMetaObject::invokeMethod(this, &MountpointManager::tick, Qt::QueuedConnection);
}

// Called from onTick for a folder in DeleteQueue. Setting Deleting takes it out of the states
// onTick acts on, so the step is not repeated at the next tick.
void MountpointManager::deletionStep(Mountpoint *mp)
{
    folderWorker()->stop_mountpoint(mp);
    log().info(QStringLiteral("Queuing delete of [%1]%2").arg(mp->id).arg(mp->name));
    // From here on scan messages and stopScanningTick leave the folder's status alone, which keeps
    // Deleting visible until the server has answered.
    m_deleting.insert(mp->id);
    mp->setStatus(Mountpoint::Deleting);
    const int id = mp->id;
    // A running folder has to stop first, and the delete message follows its stop. An idle one has
    // no stop to wait for and is sent after 1000 ms, one second.
    if (!m_tracker.isRunning(id)) {
        // By id: the folder may be gone when the timer fires.
        QTimer::singleShot(1000, this, [this, id] { sendDelete(id); });
    } else {
        m_tracker.stopFolderThen(mp, [this, id] { sendDelete(id); });
    }
}

void MountpointManager::sendDelete(int id)
{
    const Mountpoint *mp = known(id);
    // Time has passed since deletionStep, so both are tested: the folder may have been released,
    // or its deletion already ended by finishDelete.
    if (!mp || !m_deleting.contains(id))
        return;
    log().trace(QStringLiteral("Sending delete message for [%1]%2").arg(id).arg(mp->name));
    publishMessage(new MountpointMessage(MountpointMessage::Delete, *mp, false));
}

// Takes a copy on purpose: handleNetworkMessage passes the index's own folder, which releaseFolder
// takes away before the last log line and signal use it.
void MountpointManager::finishDelete(Mountpoint m, const Error &err)
{
    // remove() returns false when the id was not in the set, so a repeated or unasked-for answer
    // changes nothing. Since the id is gone on every path below, a failed deletion can be
    // requested again.
    if (!m_deleting.remove(m.id)) {
        log().warn(QStringLiteral("no such delete for finished delete [%1]%2").arg(m.id).arg(m.name));
        return;
    }
    if (err.code() != Error::NoError) {
        // The row still says DeleteQueue, so the next start deletes it again.
        emit deleted(m, err);
        onTick();
        return;
    }
    // The row goes first. If that fails the folder stays in memory, so the index and the database
    // still agree.
    const Error removed = m_db ? m_db->remove(m) : Error(Error::NotOpen, QStringLiteral("mm.db is closed"));
    if (removed.code() != Error::NoError) {
        emit deleted(m,
            Error(QStringLiteral("The mountpoint could not be removed from the database : %1")
                      .arg(removed.message())));
        onTick();
        return;
    }
    releaseFolder(m.id);
    log().debug(QStringLiteral("Deleted [%1]%2").arg(m.id).arg(m.name));
    emit deleted(m, Error());
    onTick();
}

// A toggle judged by the caller's copy: m.suspended false suspends, true resumes. Two requests
// made from the same copy thus ask for the same state instead of cancelling each other out.
void MountpointManager::suspend(Mountpoint m)
{
    const QString action = m.suspended ? QStringLiteral("Resume") : QStringLiteral("Suspend");
    log().trace(QStringLiteral("%1 %2").arg(action, m.name));
    Mountpoint *mp = m_index.byPath(m.path);
    if (!mp) {
        log().warn(QStringLiteral("Unable to %1 unknown mountpoint %2").arg(action, m.path));
        return;
    }
    mp->suspended = !m.suspended;
    const Error err = m_db ? m_db->update(*mp) : Error(Error::NotOpen, QStringLiteral("mm.db is closed"));
    if (err.code() != Error::NoError) {
        // The database refused the change, so memory returns to the state the caller saw and
        // nothing is started or stopped.
        mp->suspended = m.suspended;
        log().error(QStringLiteral("Unable to %1 mountpoint %2 : %3").arg(action, m.path, err.message()));
        return;
    }
    mp->setCounter(5, Count());
    const int id = mp->id;
    if (mp->suspended) {
        if (m_tracker.isRunning(id)) {
            const QString root = mp->path;
            // Listeners are told once the stop is complete, not when it is asked for. The callback
            // carries the id and path by value because the folder may be gone by then, and it
            // flushes itself since the flush at the end of this method has long run.
            if (!m_tracker.stopFolderThen(mp, [this, id, root] {
                    log().trace(QStringLiteral("Suspended mp %1").arg(root));
                    markUpdated(id);
                    flushUpdates();
                }))
                log().warn(QStringLiteral("Unable to suspend mountpoint : %1").arg(root));
        } else {
            markUpdated(id);
        }
    } else {
        // With schedules the folder may not simply start: the worker is asked for the current
        // period and scheduleNext decides. Without them it starts at once.
        if (m_hasSchedules) {
            mp->setStatus(Mountpoint::ScheduleWaiting);
            log().trace(QStringLiteral("Requesting schedule update"));
            folderWorker()->request_schedule_update();
        } else {
            mp->setStatus(Mountpoint::QueuedForScan);
            if (!m_tracker.startFolder(mp))
                log().warn(QStringLiteral("Unable to resume mountpoint : %1").arg(mp->path));
        }
        log().trace(QStringLiteral("Resuming.. Set %1").arg(mountpointStatusName(mp->status)));
    }
    flushUpdates();
    log().trace(QStringLiteral("%1ed %2").arg(action, m.name));
}

// Reacts to a change only, so a repeated report of a present root does nothing. While the managers
// are stopping or stopped, the presence is recorded and no start is made.
void MountpointManager::appeared(int id)
{
    Mountpoint *mp = known(id);
    if (!mp || mp->present)
        return;
    mp->present = true;
    if (m_stopping || m_stopped) {
        log().info(QStringLiteral("Now present [%1] while stopped").arg(mp->path));
    } else if (m_hasSchedules) {
        mp->setStatus(Mountpoint::ScheduleWaiting);
        folderWorker()->request_schedule_update();
    } else if (mp->suspended) {
        log().info(QStringLiteral("Now present [%1] but still suspended").arg(mp->path));
    } else {
        log().info(QStringLiteral("Now present [%1]").arg(mp->path));
        m_tracker.startFolder(mp);
    }
    emit updated(*mp);
}

// Stops a running folder whose root has gone but leaves it registered, so appeared() can bring it
// back. The updated() signal goes out without waiting for the stop to finish.
void MountpointManager::disappeared(int id)
{
    Mountpoint *mp = known(id);
    if (!mp || !mp->present)
        return;
    mp->present = false;
    log().info(QStringLiteral("No longer present [%1]").arg(mp->path));
    if (m_tracker.isRunning(id))
        m_tracker.stopFolder(mp);
    emit updated(*mp);
}

// For changes the caller can afford to lose: a failed write is logged and not returned, and
// without a database nothing happens. The second argument is used only in the log text.
void MountpointManager::storeRow(const Mountpoint &mp, const QString &after)
{
    if (!m_db)
        return;
    const Error err = m_db->update(mp);
    if (err.code() != Error::NoError)
        log().warn(QStringLiteral("Unable to update mountpoint %1 after %2 : %3")
                       .arg(mp.name, after, err.message()));
}

// Applies to backup folders; sync folders keep the device name they were given in
// add_sync_mountpoint. The name changes in memory even if the row cannot be written, and a failure
// does not stop the loop.
void MountpointManager::setDeviceName(const QString &name)
{
    log().trace(QStringLiteral("setDeviceName %1").arg(name));
    m_deviceName = name;
    for (const auto &folder : m_index.all()) {
        if (folder->type != Mountpoint::BackupFolder || folder->device == name)
            continue;
        const QString old = folder->device;
        folder->device = name;
        const Error err
            = m_db ? m_db->update(*folder) : Error(Error::NotOpen, QStringLiteral("mm.db is closed"));
        if (err.code() != Error::NoError)
            log().warn(QStringLiteral("Unable to update mountpoint after device name change %1 >> %2 : %3")
                           .arg(old, name, err.message()));
        else
            log().trace(QStringLiteral("Updated device %1 >> %2 [%3]").arg(old, name, folder->name));
    }
}

void MountpointManager::scan(Mountpoint m)
{
    // With schedules set, a folder that is not running is outside its period, and a scan would get
    // round the schedule. A running one may be scanned at any time.
    if (m_hasSchedules && !m_tracker.isRunning(m.id)) {
        log().warn(
            QStringLiteral("Cannot start scan while backup is scheduled and out of period %1").arg(m.path));
        return;
    }
    Mountpoint *mp = known(m.id);
    if (!mp)
        return;
    if (mp->suspended) {
        log().warn(
            QStringLiteral("Ignoring scan request for suspended mountpoint [%1] %2").arg(m.id).arg(m.path));
        return;
    }
    mp->setStatus(Mountpoint::QueuedForScan);
    log().trace(QStringLiteral("Requesting scan of %1").arg(mp->path));
    publishMessage(new MountpointMessage(MountpointMessage::Scan, m, false));
}

// Unlike scan(), this serves continuous folders whose location is MountpointRemote; other present
// folders are passed over without a warning.
void MountpointManager::scanRequested(int id)
{
    Mountpoint *mp = known(id);
    if (!mp)
        return;
    log().info(QStringLiteral("Scan requested : %1").arg(mp->path));
    // As the worker's probe last found the root: never a look at the disk here.
    if (!mp->present) {
        log().warn(QStringLiteral("Scan request discarded since root is not present"));
        // The worker still gets an answer for the discarded request, with the folder's unchanged
        // status.
        folderWorker()->mountpoint_state_changed({ id, Mountpoint::Scanning, mp->status });
        return;
    }
    if (!isContinuous(mp) || mp->location != MountpointRemote)
        return;
    if (mp->suspended) {
        log().warn(QStringLiteral("Ingoring scan queue reqiest for suspended mountpoint [%1] %2")
                       .arg(id)
                       .arg(mp->path));
        return;
    }
    publishMessage(new MountpointMessage(MountpointMessage::Scan, *mp, false));
    mp->setStatus(Mountpoint::QueuedForScan);
}
