/*
 * Runs one engine session at a time and moves the sync folder between sessions. A start builds a
 * new manager, joins its signals to this object's own and keeps it only if it starts; a stop asks
 * the manager to end and drops it once it has answered. m_state decides what is allowed: start and
 * move need Idle, stop needs Started. Start, stop, move and query answer by signal, refusals
 * included, because callers on another thread keep completions waiting for them.
 */
#include "front/sync_thread_wrapper.h"

#include "blocks/blockindex.h"
#include "front/moveoperation.h"
#include "logger.h"
#include "manager/hsyncmanager.h"

#include <QMetaMethod>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SYNC"));
    return logger;
}

const hlog::Logger &managerLog()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HSMW"));
    return logger;
}

} // namespace

sync_thread_wrapper::sync_thread_wrapper(
    const QString &service_url, const QString &service_url_2, const QString &web_host)
    : m_service_url(service_url)
    , m_service_url_2(service_url_2)
    , m_web_host(web_host)
{
}

sync_thread_wrapper::~sync_thread_wrapper() = default;

void sync_thread_wrapper::start(std::shared_ptr<HSync::syncdata> data)
{
    // A session that is still stopping is refused as well, since its manager is in use until it
    // answers.
    if (m_state != Idle) {
        emit started(Error(Error::InvalidState, QString()));
        return;
    }
    m_manager = std::make_shared<HSyncManager>(m_service_url, m_service_url_2, m_web_host);
    // Connected before the start, so signals the manager emits while starting are relayed too.
    connectManager();
    const Error err = m_manager->start(data);
    if (err.code() != Error::NoError) {
        m_manager.reset();
    } else {
        // Set before started is emitted, so a receiver called directly sees the session as
        // running.
        m_state = Started;
        // Each session has a block index of its own.
        if (BlockIndex *index = BlockIndex::instance()) {
            connect(index, &BlockIndex::added, this, &sync_thread_wrapper::blockAdded, Qt::UniqueConnection);
            connect(
                index, &BlockIndex::removed, this, &sync_thread_wrapper::blockRemoved, Qt::UniqueConnection);
        }
    }
    emit started(err);
}

void sync_thread_wrapper::connectManager()
{
    HSyncManager *manager = m_manager.get();
    connect(manager, &HSyncManager::sync_working, this, &sync_thread_wrapper::working);
    connect(manager, &HSyncManager::errors, this, &sync_thread_wrapper::errors);
    connect(manager, &HSyncManager::download_please, this, &sync_thread_wrapper::download_please);
    connect(this, &sync_thread_wrapper::reupload_please, manager, &HSyncManager::reupload_please);
    connect(manager, &HSyncManager::openUrl, this, &sync_thread_wrapper::openUrl);
    // The share requests are a slot of the manager's share handling; a
    // manager without it leaves share commands unanswered, logged.
    const QMetaObject *meta = manager->metaObject();
    // The slot is looked up by its text, so renaming it or changing its parameter still compiles
    // but leaves share requests without a receiver.
    const int share = meta->indexOfSlot("SharePathsRequest(QString)");
    if (share >= 0)
        connect(
            this, QMetaMethod::fromSignal(&sync_thread_wrapper::startShare), manager, meta->method(share));
    else
        log().trace(QStringLiteral("No share requests in this sync manager"));
}

void sync_thread_wrapper::stop()
{
    if (m_state != Started) {
        emit stopped(Error(Error::InvalidState, QString()));
        return;
    }
    // The manager answers once, possibly inside this call. It refuses only a
    // stop begun already, and only this call, once started, begins one.
    const std::weak_ptr<HSyncManager> which = m_manager;
    (void)m_manager->stop([this, which] {
        // Ignores the answer of a manager that is still alive but no longer the current one, as
        // after teardown.
        if (which.lock() == m_manager)
            stopped_by_manager();
    });
    // If the manager answered inside the call, the state is Idle by now. Setting Stopping
    // regardless would block every later start and move.
    if (m_state == Started)
        m_state = Stopping;
}

void sync_thread_wrapper::stopped_by_manager()
{
    m_state = Idle;
    // Dropped once its own call stack has unwound: this may run inside it.
    std::shared_ptr<HSyncManager> done = std::move(m_manager);
    if (done) {
        // Cut in both directions, so the old manager neither relays late signals nor receives
        // requests meant for the next one.
        done->disconnect(this);
        disconnect(done.get());
        // The queued call holds this function's reference and releases it from the event loop, on
        // this same thread.
        QMetaObject::invokeMethod(
            this, [done] { Q_UNUSED(done); }, Qt::QueuedConnection);
    }
    emit stopped(Error());
}

void sync_thread_wrapper::move(std::shared_ptr<HSync::syncdata> data, QString parent)
{
    // The state need not change during a move: it runs to its end inside this call, and requests
    // queued meanwhile wait behind it.
    if (m_state != Idle || !data) {
        emit moved(Error(Error::InvalidState, QString()), data);
        return;
    }
    moveoperation operation(data->databasepath, data->local, parent);
    const moveoperation::Result result = operation.run();
    if (result.error.code() != Error::NoError) {
        emit moved(result.error, data);
        return;
    }
    // The configuration is read back from the state file at the new place, so success is reported
    // only when that file can be loaded.
    const auto state = syncdata::load(result.destination + QStringLiteral("/.harvoboxsyncstate"));
    if (state) {
        emit moved(Error(), *state);
        return;
    }
    // The folder and the database have moved: the configuration that
    // describes them is the new one, whatever the error says.
    log().warn(
        QStringLiteral("Moved to %1, but no sync state could be written there").arg(result.destination));
    emit moved(Error(Error::CannotCreate,
                   QStringLiteral("The sync folder was moved to %1, but its sync state could not be written")
                       .arg(result.destination)),
        result.config);
}

void sync_thread_wrapper::query(QString path)
{
    // Also the answer without a running session, so a question that arrives after a stop is not
    // left open.
    qint32 state = PathState::Error;
    if (m_manager && m_state == Started)
        state = m_manager->pathSyncState(path);
    emit query_response(path, state);
}

void sync_thread_wrapper::retry_errors()
{
    if (!m_manager)
        return;
    const bool has = BlockIndex::hasBlocks();
    managerLog().trace(
        QStringLiteral("retry_block_requested %1").arg(has ? QStringLiteral("Y") : QStringLiteral("N")));
    if (has)
        BlockIndex::retryUploadsNow();
}

void sync_thread_wrapper::download_complete(SyncManagerMessage::SyncFile file, Error err)
{
    if (!m_manager)
        return;
    // The queued call owns a reference to the manager, which keeps it alive until the answer is
    // delivered even if the session ends first.
    QMetaObject::invokeMethod(
        m_manager.get(), [manager = m_manager, file, err] { emit manager->download_completed(file, err); },
        Qt::QueuedConnection);
}

void sync_thread_wrapper::teardown()
{
    if (!m_manager)
        return;
    log().warn(QStringLiteral("Sync still running at exit. Stopping it now"));
    // Taking the manager away and cutting its connections first means that no stopped signal
    // follows. A manager already stopping is not asked again, and the local reference is dropped
    // on return, on the sync thread.
    std::shared_ptr<HSyncManager> manager = std::move(m_manager);
    m_state = Idle;
    manager->disconnect(this);
    disconnect(manager.get());
    if (!manager->isStopping())
        (void)manager->stop({}); // not stopping yet: not refused
}

} // namespace HSync
