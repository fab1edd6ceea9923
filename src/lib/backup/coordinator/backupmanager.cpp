/*
 * Builds the backup managers, subscribes them to each other and starts and stops them as a group.
 * prepare() makes the exception manager, whose signals call start() and emergencyStop(); the first
 * start() then creates the engine, and later starts use the same managers again. Stopping has two
 * halves: stop() has the mountpoint manager stop its folders, and its stoppedManagers signal leads
 * to the slot that stops the rest and emits stopped. Managers from the parts may be null, and the
 * code passes over those.
 */
#include "backupmanager.h"

#include "abstractmanager.h"
#include "applicationstate.h"
#include "backupengineparts.h"
#include "folders/mountpointmanager.h"
#include "folders/mountpointworker.h"
#include "hcsettings.h"
#include "logger.h"
#include "message.h"
#include "scan/hexcluder.h"
#include "scan/hscheduler.h"
#include "scan/scanmanager.h"
#include "scan/scanmanagerworker.h"
#include "serverops/networkmanager.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("BM"));
    return logger;
}

} // namespace

// Null parts are replaced by the base class, whose methods do nothing or return null, so m_parts
// can be used without a check. The meta types are registered here, before any manager exists that
// could send them through a queued connection.
BackupManager::BackupManager(
    const BackupModels &models, std::shared_ptr<BackupEngineParts> parts, QObject *parent)
    : QObject(parent)
    , m_models(models)
    , m_parts(parts ? std::move(parts) : std::make_shared<BackupEngineParts>())
    , m_dataPath(app_dir_path())
{
    Mountpoint::registerMetaTypes();
    Error::registerMetaType();
    Count::registerMetaType();
    HScheduler::registerMetaTypes();
    HExcluder::registerMetaType();
    ScanManagerMessage::registerMetaTypes();
    shellext::net::registerPathStateMetaType();
    qRegisterMetaType<ExceptionManager::ExceptionInfo>("ExceptionManager::ExceptionInfo");
    qRegisterMetaType<std::vector<QPair<QString, QString>>>("std::vector<QPair<QString,QString> >");
    qRegisterMetaType<Harvo::AccountInfo>("Harvo::AccountInfo");
    m_credentials.first = HCSettings::instance()->uname().toLower();
    if (Harvo::ApplicationState *state = Harvo::ApplicationState::instance())
        connect(
            state, &Harvo::ApplicationState::AccountInfoChanged, this, &BackupManager::accountInfoChanged);
}

// The managers live until the process exits.
BackupManager::~BackupManager() = default;

void BackupManager::prepare()
{
    // A second call must not connect again, or each startManagers signal would run start() twice.
    if (m_exceptions)
        return;
    m_exceptions = new ExceptionManager;
    connect(m_exceptions, &ExceptionManager::startManagers, this, &BackupManager::start);
    connect(m_exceptions, &ExceptionManager::stopManagers, this, &BackupManager::emergencyStop);
    m_exceptions->clearQueued();
    m_prepared = true;
}

// The managers of the parts belong to higher libraries: the parts, which know
// their types, connect them to this coordinator's signals.
void BackupManager::relay(PublishSubscribe *from)
{
    if (from)
        m_parts->relaySignals(from, this);
}

void BackupManager::addEntry(int type, PublishSubscribe *manager, const QString &name)
{
    // Null managers never enter the table, so the loops over it use the pointers unchecked.
    if (manager)
        m_table.append({ type, ManagerEntry { manager, name } });
}

void BackupManager::createEngine()
{
    HCSettings *settings = HCSettings::instance();
    m_device.name = settings->devName();

    m_scanWorker = new ScanManagerWorker(
        settings->includeHidden(), m_dataPath + QStringLiteral("/db/sm.db"), m_parts->scanUploaders());
    m_scanWorker->setLimit(100);

    auto *mmWorker = new MountpointWorker;
    // Lowercased again because accountInfoChanged() stores the user name as it comes, while the
    // constructor has already lowercased it.
    m_mm = new MountpointManager(
        m_dataPath + QStringLiteral("/db/mm.db"), m_device.name, m_credentials.first.toLower(), mmWorker);
    m_mm->setDeviceName(settings->devName());
    connect(m_mm, &MountpointManager::backup_finished, this, &BackupManager::backup_finished);
    // Needs m_mm, so it follows its creation.
    m_parts->attachUploadObserver(m_mm);

    m_nm = new NetworkManager(m_credentials, m_device);
    m_sm = new ScanManager(m_scanWorker);
    connect(settings, &HCSettings::includeHiddenChanged, this, &BackupManager::includeHiddenChanged);

    m_tm = m_parts->createTaskManager(m_dataPath);
    relay(m_tm);
    m_tmp = m_parts->createTaskManagerProxy();
    m_uem = m_parts->createUploadErrorManager();
    relay(m_tmp);
    m_dlm = m_parts->createDownloadManager(settings->maxDownloads(), settings->downloadRate(),
        m_dataPath + QStringLiteral("/db"), m_credentials);
    m_jm = m_parts->createJobManager(m_dataPath + QStringLiteral("/db"));
    wireDownloads();
    m_shm = m_parts->createShellManager(m_device.name, m_credentials.first.toLower());
    relay(m_shm);

    wireModels();
    connect(m_mm, &MountpointManager::stoppedManagers, this, &BackupManager::stoppedManagers);
    connect(m_mm, &MountpointManager::new_name_please, this, &BackupManager::new_name_please);

    addEntry(Message::MountpointMessage, m_mm, QStringLiteral("mm"));
    addEntry(Message::NetworkManager, m_nm, QStringLiteral("nm"));
    addEntry(Message::ScanManager, m_sm, QStringLiteral("sm"));
    addEntry(Message::Task, m_tmp, QStringLiteral("tmp"));
    addEntry(Message::UploadError, m_uem, QStringLiteral("uem"));
    addEntry(Message::ShellManager, m_shm, QStringLiteral("shm"));
    addEntry(Message::Downloader, m_dlm, QStringLiteral("dlm"));
    addEntry(Message::JobManager, m_jm, QStringLiteral("jm"));
    addEntry(Message::TaskManager, m_tm, QStringLiteral("tm"));
    // Subscribes every manager to every other one, and each to the exception manager in both
    // directions. With all nine present that is 9 x 8 = 72 subscriptions among them and 18 with
    // m_exceptions; with the base parts only mm, nm and sm remain, which makes 6 and 6. The table
    // must be complete by now, as an entry added later would get none.
    for (const auto &a : qAsConst(m_table)) {
        for (const auto &b : qAsConst(m_table)) {
            if (a.second.manager != b.second.manager)
                a.second.manager->subscribe(b.second.manager);
        }
        a.second.manager->subscribe(m_exceptions);
        m_exceptions->subscribe(a.second.manager);
    }
    m_created = true;
}

void BackupManager::wireModels()
{
    // Both callbacks are optional. They receive the managers themselves, so this runs after those
    // have been created.
    if (m_uem && m_models.uploadErrors)
        m_models.uploadErrors(m_uem);
    if (m_models.folders)
        m_models.folders(m_mm);
}

void BackupManager::startManager(PublishSubscribe *manager)
{
    // The cast gives null for a null manager as well as for one that is no AbstractManager, so
    // callers needn't check.
    if (auto *m = qobject_cast<AbstractManager *>(manager))
        m->start();
}

void BackupManager::stopManager(PublishSubscribe *manager, int hard)
{
    if (auto *m = qobject_cast<AbstractManager *>(manager))
        m->stop(hard);
}

void BackupManager::start()
{
    // prepare() comes first because createEngine() subscribes the managers to m_exceptions.
    if (!m_prepared)
        prepare();
    if (!m_created)
        createEngine();
    // The casts give the list a single element type. Downloads and jobs start further down, after
    // the exception manager's queue has been cleared.
    for (PublishSubscribe *manager :
        { static_cast<PublishSubscribe *>(m_sm), static_cast<PublishSubscribe *>(m_nm), m_tm,
            static_cast<PublishSubscribe *>(m_mm), m_tmp, m_uem, m_shm })
        startManager(manager);
    m_exceptions->clearQueued();
    startManager(m_dlm);
    startManager(m_jm);
    m_started = true;
    // A lock reported before prepare() was skipped by accountInfoChanged(), as there was no
    // exception manager yet, so the state is read again here.
    const Error lock = Harvo::ApplicationState::lockError();
    if (lock.isLock())
        m_exceptions->setLockState(1, lock);
    emit started(Error());
}

void BackupManager::stop()
{
    // Before the first start m_mm is still null. The caller gets its stopped signal all the same,
    // with InvalidState.
    if (!m_started) {
        emit stopped(Error(Error::InvalidState, QString()));
        return;
    }
    if (m_dlm)
        m_parts->abortSyncDownloads(m_dlm);
    log().info(QStringLiteral("Stopping all"));
    // A manager that stopped its folders already would never report again.
    if (m_mm->isStoppedFlag()) {
        stoppedManagers();
        return;
    }
    // Only the folders are asked to stop here; the other managers follow in stoppedManagers() once
    // m_mm has reported.
    m_mm->stopManagers(m_shutdown.load());
}

// Reached by the signal of m_mm or directly from stop(). Only the scan manager is stopped with
// hard set to 1. The stopped signal comes last, after every manager has been told to stop.
void BackupManager::stoppedManagers()
{
    log().trace(QStringLiteral("Stopped managers"));
    stopManager(m_sm, 1);
    log().trace(QStringLiteral("Stopped managers1"));
    stopManager(m_nm, 0);
    log().trace(QStringLiteral("Stopped managers2"));
    stopManager(m_mm, 0);
    log().trace(QStringLiteral("Stopped managers3"));
    stopManager(m_tmp, 0);
    log().trace(QStringLiteral("Stopped managers6"));
    stopManager(m_uem, 0);
    log().trace(QStringLiteral("Stopped managers7"));
    stopManager(m_dlm, 0);
    log().trace(QStringLiteral("Stopped managers8"));
    stopManager(m_jm, 0);
    log().trace(QStringLiteral("Stopped managers9"));
    stopManager(m_tm, 0);
    log().trace(QStringLiteral("Stopped manager10"));
    log().trace(QStringLiteral("Stopped managers10"));
    stopManager(m_shm, 0);
    log().info(QStringLiteral("Stopped all"));
    emit stopped(Error());
}

void BackupManager::emergencyStop(ExceptionManager::ExceptionInfo info)
{
    log().trace(
        QStringLiteral("emergency stop called, info: %1").arg(ExceptionManager::info_name(info.kind)));
    // The normal stop comes first. Only for a network failure are the running flags of the
    // managers in the table cleared as well.
    stop();
    if (info.kind == ExceptionManager::NetworkDownError) {
        for (const auto &entry : qAsConst(m_table)) {
            if (auto *m = qobject_cast<AbstractManager *>(entry.second.manager))
                m->clearRunningFlag();
        }
    }
}

void BackupManager::accountInfoChanged(Harvo::AccountInfo info)
{
    // Has to be computed before m_account is overwritten. A capacity of -1 counts as a growth of
    // 2000000000, which is above the limit below and so brings a retry. A rise from 5000000000 to
    // 15000000000 does too, while one of exactly 1000000000 does not.
    const qint64 growth = info.capacity == -1 ? 2000000000LL : info.capacity - m_account.capacity;
    m_account = info;
    m_device.name = info.deviceName;
    m_credentials = { info.userName, info.password };
    // Called with 0 too, so that an account which is no longer locked clears the earlier state.
    if (m_exceptions)
        m_exceptions->setLockState(info.lockError.isLock() ? 1 : 0, info.lockError);
    if (m_uem && growth > 1000000000LL)
        m_parts->retryCapacityErrors(m_uem);
}

void BackupManager::abort_sync_downloads()
{
    if (m_dlm)
        m_parts->abortSyncDownloads(m_dlm);
}

void BackupManager::retry_errors()
{
    log().trace(QStringLiteral("retry_errors"));
}

void BackupManager::hnote_account_unlocked() { }

void BackupManager::includeHiddenChanged(bool includeHidden)
{
    if (!m_scanWorker)
        return;
    m_scanWorker->setIncludeHidden(includeHidden);
    // Queued, so the tick runs from the event loop of the worker's thread, after the new setting
    // is in place.
    QMetaObject::invokeMethod(m_scanWorker, &ScanManagerWorker::tick, Qt::QueuedConnection);
}

void BackupManager::deviceDeleted()
{
    // Queued, so the caller returns before the exception manager acts on it; accountLocked() does
    // the same. Before prepare() there is nobody to tell and the call has no effect.
    if (m_exceptions)
        QMetaObject::invokeMethod(m_exceptions, &ExceptionManager::deviceDeleted, Qt::QueuedConnection);
}

void BackupManager::accountLocked()
{
    if (m_exceptions)
        QMetaObject::invokeMethod(m_exceptions, &ExceptionManager::accountLocked, Qt::QueuedConnection);
}

bool BackupManager::start_shutdown()
{
    return true;
}

void BackupManager::set_sync_root(QString sync_root)
{
    // The shell manager exists only after the first start, and only if the parts supply one. Until
    // then the path is not kept, so it has to be set again later.
    if (!m_shm) {
        log().trace(QStringLiteral("No shellmanager for set_sync_root"));
        return;
    }
    m_parts->setSyncMountpoint(m_shm, sync_root);
}

void BackupManager::sync_path_query_response(QString path, shellext::net::PathState state)
{
    // Same condition as in set_sync_root(): without a shell manager the answer is dropped.
    if (!m_shm) {
        log().trace(QStringLiteral("No shellmanager for path query response"));
        return;
    }
    m_parts->answerPathQuery(m_shm, path, state);
}
