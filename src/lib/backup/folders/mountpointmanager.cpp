/*
 * Takes the backup folders from start to stop. The start reads schedules, patterns and rows from
 * the database, registers each row with the worker and then waits: the worker's answers about the
 * roots empty m_presencePending, and the last one leads to finishStart, which sets statuses,
 * announces the list and starts folders. The stop drops folders that were never confirmed, stops
 * the rest through the tracker and ends in finishStop, at once when nothing is outstanding or else
 * by the deadline timer at the latest. Both paths read m_stopping and m_stopped, because a stop
 * can arrive while the start still waits.
 */
#include "mountpointmanager.h"

#include "filesystem.h"
#include "hftpworker.h"
#include "logger.h"
#include "message.h"
#include "mountpointdatabase.h"
#include "mountpointmessage.h"
#include "stub.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPM"));
    return logger;
}

} // namespace

MountpointManager::MountpointManager(const QString &databasePath, const QString &deviceName,
    const QString &userName, MountpointWorker *worker, QObject *parent)
    : AbstractManager(worker, parent)
    , m_deviceName(deviceName)
    , m_userName(userName)
    , m_databasePath(databasePath)
    , m_tracker(this)
{
    // Qt can only copy argument types it knows by name into a queued call. This name is spelled
    // without the space after the comma, the way Qt normalizes the signature of new_name_please.
    qRegisterMetaType<std::function<void(QString, QString)>>("std::function<void(QString,QString)>");
    Mountpoint::registerMetaTypes();
    HScheduler::registerMetaTypes();
    HExcluder::registerMetaType();
    Count::registerMetaType();
    Error::registerMetaType();
    // Shared by all registered folders: a status change is passed to the worker and marked for the
    // next round of updates. It carries the id, not the record.
    m_statusCallback = [this](int id, Mountpoint::StatusName oldStatus, Mountpoint::StatusName newStatus) {
        if (folderWorker())
            folderWorker()->mountpoint_state_changed({ id, oldStatus, newStatus });
        markUpdated(id);
    };
    connect(worker, &MountpointWorker::reappeared, this, &MountpointManager::appeared);
    connect(worker, &MountpointWorker::disappeared, this, &MountpointManager::disappeared);
    connect(worker, &MountpointWorker::schedule_started, this, &MountpointManager::scheduleStart);
    connect(worker, &MountpointWorker::schedule_stopped, this, &MountpointManager::scheduleStop);
    connect(worker, &MountpointWorker::next_schedule, this, &MountpointManager::scheduleNext);
    connect(worker, &MountpointWorker::needs_scan, this, &MountpointManager::scanRequested);
    connect(worker, &MountpointWorker::probed, this, &MountpointManager::probed);
    connect(worker, &MountpointWorker::path_probed, this, &MountpointManager::pathProbed);

    m_stopDeadline.setSingleShot(true);
    connect(&m_stopDeadline, &QTimer::timeout, this, [this] {
        if (!m_stopping)
            return;
        // The missing folders are listed before the reset, which makes the tracker forget them.
        for (const QString &line : m_tracker.missingStarts() + m_tracker.missingStops())
            log().warn(line);
        log().warn(QStringLiteral("Folders did not report their stop in time; stopping without them"));
        m_tracker.reset();
        finishStop();
    });
}

// Defined here because unique_ptr needs the complete MountpointDatabase to delete it, and the
// header only declares that class.
MountpointManager::~MountpointManager() = default;

QList<Mountpoint> MountpointManager::folders() const
{
    return m_index.copies();
}

void MountpointManager::publishMessage(MountpointMessage *message)
{
    delete publish(new Message(Message::MountpointMessage, message));
}

void MountpointManager::registerFolder(std::unique_ptr<Mountpoint> folder)
{
    Mountpoint *mp = m_index.insert(std::move(folder));
    // Set before the worker hears of the folder, so that status changes from then on are reported.
    // The status the record came with is not.
    mp->setStatusCallback(m_statusCallback);
    folderWorker()->start_mountpoint(mp);
}

void MountpointManager::releaseFolder(int id)
{
    if (!known(id))
        return;
    // A start that waits for this root's presence waits no more for it.
    if (m_presencePending.remove(id) && m_presencePending.isEmpty())
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again because this runs later from the event loop: a stop may have
                // cleared the flag meanwhile, or the start may already be finished.
                if (m_startPending && m_presencePending.isEmpty())
                    finishStart();
            },
            Qt::QueuedConnection);
    m_updates.drop(id);
    m_excludes.uncover(id);
    // Comes last because it frees the record. Pointers to the folder that a caller still holds are
    // invalid from here on.
    m_index.remove(id);
}

void MountpointManager::start()
{
    if (workerState().first == AbstractManagerWorker::StateRunning) {
        qDebug() << "Already started";
        return;
    }
    m_stub = Hftp::make_stub();
    m_stopped = false;
    m_stopping = false;
    AbstractManager::start();

    if (!m_db) {
        m_db = std::make_unique<MountpointDatabase>(m_databasePath);
        const Error err = m_db->open();
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("Database did not properly open : %1").arg(err.message()));
            // A null m_db stands for "no usable database" in the rest of the class, and it lets a
            // later start try to open the file again.
            m_db.reset();
            emit inited(err);
            return;
        }
    }
    // Runs once: the excluder outlives a stop, and both timers with it, so a restart makes no
    // second pair. It has to precede the compile calls below, which do nothing without an
    // excluder.
    if (!m_excludes.hasExcluder()) {
        m_excludes.makeExcluder();
        auto *updateTimer = new QTimer(this);
        updateTimer->setInterval(100);
        connect(updateTimer, &QTimer::timeout, this, &MountpointManager::updateTick);
        m_updates.setTimer(updateTimer);
        m_stopScanningTimer = new QTimer(this);
        m_stopScanningTimer->setInterval(300);
        connect(m_stopScanningTimer, &QTimer::timeout, this, &MountpointManager::stopScanningTick);
    }
    m_tracker.reset();
    // Folders still held are kept and the database is not read again. After stop, which clears the
    // index, everything is read anew.
    if (!m_index.isEmpty()) {
        onTick();
        return;
    }

    // A file that cannot be read is given up like one that does not open:
    // nothing is written into it afterwards.
    const auto giveUp = [this](const Error &err) {
        log().warn(QStringLiteral("Database could not be read : %1").arg(err.message()));
        (void)m_db->close(); // always no error
        m_db.reset();
        emit inited(err);
    };
    Error err;
    const QList<Mountpoint> stored = m_db->list(&err);
    if (err.code() != Error::NoError)
        return giveUp(err);
    const QList<HScheduler::HSchedulerPeriod> periods = m_db->schedules().values();
    m_hasSchedules = !periods.isEmpty();
    // No folder is registered yet, so none may be started here; finishStart does that once the
    // roots are known.
    applySchedules(periods, false);

    const QMultiMap<int, QString> patterns = m_db->excludes(&err);
    if (err.code() != Error::NoError)
        return giveUp(err);
    // Drops the last two parts of the path: /a/b/c/mm.db gives /a/b. The directory is compiled but
    // not kept as a pattern, so it is excluded without being listed or saved.
    m_excludes.compile(m_databasePath.section(QLatin1Char('/'), 0, -3));
    m_excludes.replace(patterns);
    if (!m_excludes.patterns().isEmpty())
        publishMessage(new MountpointMessage(
            MountpointMessage::ExcludesAdded, -1, m_excludes.patterns().values(), false));

    QString syncPath;
    for (const Mountpoint &mp : stored) {
        if (mp.type == Mountpoint::SyncFolder)
            syncPath = mp.path;
    }
    Error saveError;
    // Added only when no pattern covers the sync folder yet, so a stored one is not added again at
    // each start. A failed save does not end the start; the error goes out with both signals
    // below.
    if (!syncPath.isEmpty() && !m_excludes.isExcluded(syncPath)) {
        m_excludes.add(-1, syncPath);
        log().trace(
            QStringLiteral("Added sync folder to exclude list : %1 - %2")
                .arg(syncPath, m_excludes.isExcluded(syncPath) ? QStringLiteral("Y") : QStringLiteral("N")));
        saveError = saveExcludes();
        if (saveError.code() != Error::NoError)
            log().error(QStringLiteral("Unable to set syncfolder as excluded: %1").arg(saveError.message()));
    }
    emit inited(saveError);
    emit excludes(m_excludes.patterns(), saveError);

    for (const Mountpoint &row : stored) {
        auto folder = std::make_unique<Mountpoint>(row);
        // Taken before the record is moved into the index. It stays valid afterwards because the
        // index keeps the same heap object.
        Mountpoint *mp = folder.get();
        if (!m_deviceName.isEmpty() && mp->type == Mountpoint::BackupFolder && mp->device != m_deviceName) {
            mp->device = m_deviceName;
            // If the write fails, the record in memory has the new name and the row the old one,
            // so the next start finds the difference and tries again.
            if (m_db->update(*mp).code() != Error::NoError)
                log().warn(QStringLiteral("Unable to update device name %1 for mountpoint %2")
                               .arg(m_deviceName, mp->name));
            else
                log().trace(
                    QStringLiteral("Updated mountpoint %2 set device %1").arg(m_deviceName, mp->name));
        }
        // isContinuous reads this flag: without any stored period, folders are worked on at all
        // times.
        mp->unscheduled = !m_hasSchedules;
        // Not looked at here: the worker's probe answers for every root
        // (probed), bounded by its timeout, and the start goes on then.
        mp->present = false;
        registerFolder(std::move(folder));
        m_presencePending.insert(mp->id);
    }
    emit schedules(periods, Error());
    m_startPending = true;
    // Without rows there is no answer to wait for, so the start is completed here.
    if (m_presencePending.isEmpty())
        finishStart();
}

void MountpointManager::probed(int id, bool exists, int location)
{
    Mountpoint *mp = known(id);
    if (!mp)
        return;
    // Done before the pending check, so answers that come after the start still correct the
    // location. A location of 0 tells nothing and must not replace a known one.
    if (exists && location != 0 && location != mp->location) {
        log().debug(QStringLiteral("Location of %1 is %2").arg(mp->path, mountpointTypeName(location)));
        mp->location = location;
        // Stored or not, the next probe of the root looks again.
        storeRow(*mp, QStringLiteral("its location changed"));
    }
    if (!m_presencePending.remove(id))
        return; // reappeared and disappeared carry any change
    mp->present = exists;
    if (m_presencePending.isEmpty())
        finishStart();
}

void MountpointManager::finishStart()
{
    // Cleared first, so that a call queued by releaseFolder does not finish the same start twice.
    m_startPending = false;
    QList<Mountpoint *> toStart;
    QList<Mountpoint> announced;
    for (const auto &folder : m_index.all()) {
        Mountpoint *mp = folder.get();
        const bool deleting = mp->status == Mountpoint::DeleteQueue || mp->status == Mountpoint::Deleting;
        log().info(QStringLiteral("Loaded [%3][%2]  %1 ")
                       .arg(mp->path,
                           deleting            ? QStringLiteral("Deleting")
                               : mp->suspended ? QStringLiteral("Suspended")
                               : mp->present   ? QStringLiteral("Present")
                                               : QStringLiteral("Not Present"))
                       .arg(mp->id));
        // Tested ahead of suspension, so a suspended folder under a pattern is marked as well. A
        // covered folder is not started.
        if (!deleting && m_excludes.isExcluded(mp->path)) {
            mp->setStatus(Mountpoint::ExcludedAboveRoot);
            m_excludes.cover(mp->id);
        } else if (!mp->suspended && !deleting) {
            // With periods, toStart only decides whether the worker is asked for the window, so
            // absent roots count too. Without periods it is the list really started, and a folder
            // must be present and past Added. Two present, idle folders thus go to startAll, but
            // with one stored period they lead to a single request_schedule_update.
            if (m_hasSchedules) {
                log().trace(QStringLiteral("Starting %1 as scheduled").arg(mp->path));
                toStart.append(mp);
            } else if (mp->status != Mountpoint::Added && isContinuous(mp) && mp->present) {
                mp->setStatus(Mountpoint::QueuedForScan);
                toStart.append(mp);
            }
        }
        // A folder in DeleteQueue is left out of the list, while one in Deleting is announced. The
        // copy is made after the status was set above, so receivers see the new one.
        if (mp->status == Mountpoint::DeleteQueue)
            log().warn(QStringLiteral("Started as deleted"));
        else
            announced.append(*mp);
    }
    emit list(announced);
    if (m_stopping || m_stopped) {
        // Stopped while the roots were being looked at: nothing starts.
        onTick();
        return;
    }
    if (!m_hasSchedules)
        m_tracker.startAll(toStart);
    else if (!toStart.isEmpty())
        // The window the worker reported before the roots were known found
        // none of them present: ask again, so that the folders start now
        // when a period is in force.
        folderWorker()->request_schedule_update();
    // Holds for an empty database too, and when every folder is suspended, covered or being
    // deleted.
    if (toStart.isEmpty())
        publishMessage(new MountpointMessage(MountpointMessage::ResumeEngines, -1));
    onTick();
}

void MountpointManager::stop(int hard)
{
    if (workerState().first != AbstractManagerWorker::StateRunning)
        return;
    // The worker is handed raw pointers, so it is told before the index frees the records.
    for (const auto &folder : m_index.all())
        folderWorker()->stop_mountpoint(folder.get());
    AbstractManager::stop(hard);
    m_index.clear();
    m_tracker.reset();
    // An id left behind would keep the next start waiting for an answer about a folder that is
    // gone.
    m_presencePending.clear();
    m_startPending = false;
    m_addsWaiting.clear();
    m_updates.clear();
    m_scans.clearScanning();
    m_deleting.clear();
    if (m_db) {
        (void)m_db->close(); // always no error
        m_db.reset();
    }
}

void MountpointManager::stopManagers(bool shutdown)
{
    if (m_stopped) {
        qWarning() << "Already stopped";
        return;
    }
    publishMessage(new MountpointMessage(MountpointMessage::StopEngines, 0));
    // Set before any folder is stopped: finishStop does nothing without it, and folderStarted
    // relies on it to catch a start that completes late.
    m_stopping = true;
    removeUnfinished();
    m_tracker.setShutdown(shutdown);
    log().trace(QStringLiteral("Stopping now"));
    stopAllFolders();
    flushUpdates();
}

void MountpointManager::removeUnfinished()
{
    // The ids are collected first because releaseFolder erases from the vector walked here.
    QList<int> unfinished;
    for (const auto &folder : m_index.all()) {
        if (folder->status == Mountpoint::AddingRemotely)
            unfinished.append(folder->id);
    }
    for (int id : unfinished) {
        log().trace(QStringLiteral("Deleting unfinished mountpoint %1").arg(id));
        // A copy, since releaseFolder frees the record and the row is removed after that.
        const Mountpoint copy = *known(id);
        // The folder was never confirmed by the service: it is not backed up.
        emit deleted(copy,
            Error(Error::Incomplete,
                QStringLiteral("The folder was not created on the service before the backup stopped")));
        releaseFolder(id);
        if (!m_db)
            continue;
        // A row left behind reads as added at the next start, and the
        // folder is then created on the service again.
        const Error removed = m_db->remove(copy);
        if (removed.code() != Error::NoError)
            log().warn(QStringLiteral("Unable to delete unfinished mountpoint %1 : %2")
                           .arg(copy.id)
                           .arg(removed.message()));
    }
}

void MountpointManager::stopAllFolders()
{
    for (Mountpoint *mp : m_index.ids()) {
        if (m_tracker.isStarting(mp->id))
            log().warn(QStringLiteral("Stopping while starting [%1]%2").arg(mp->id).arg(mp->name));
        stopAndPause(mp);
    }
    // With no folders, or when all have already stopped, the stop ends right here. Otherwise the
    // watchdog reports what is missing, and the deadline, 20 seconds by default, bounds the wait.
    if (m_tracker.hasRunning() || !m_tracker.idle()) {
        armStopWatchdog();
        m_stopDeadline.start(m_stopDeadlineMs);
    } else {
        finishStop();
    }
}

void MountpointManager::folderStarted(int id)
{
    if (!m_stopping)
        return;
    // A start that completed while the engine was stopping is stopped at once.
    if (Mountpoint *mp = known(id))
        stopAndPause(mp);
}

void MountpointManager::stopAndPause(Mountpoint *mp)
{
    const int id = mp->id;
    // The callback captures the id and looks the folder up again, because the record may be freed
    // before the stop completes. Stopping is set only when the tracker returns true; otherwise the
    // status is left alone here.
    if (m_tracker.stopFolderThen(mp, [this, id] {
            if (Mountpoint *folder = known(id))
                folder->setStatus(Mountpoint::Paused);
            flushUpdates();
        }))
        mp->setStatus(Mountpoint::Stopping);
}

void MountpointManager::finishStop()
{
    // The first call clears m_stopping, so a further one does nothing and stoppedManagers goes out
    // once per stop.
    if (!m_stopping)
        return;
    m_stopDeadline.stop();
    // Both flags change before the signal, so a slot it runs sees the manager as stopped and may
    // start it again.
    m_stopped = true;
    m_stopping = false;
    onStop();
    emit stoppedManagers();
}

void MountpointManager::startingTimer()
{
    m_startWatchdog.check();
}

void MountpointManager::stoppingTimer()
{
    // Takes its lines from the tracker's missing stops. Giving up on them is left to
    // m_stopDeadline.
    m_stopWatchdog.check();
}
