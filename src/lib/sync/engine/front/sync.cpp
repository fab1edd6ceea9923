/*
 * Turns requests to start, stop, move and query made on one thread into queued calls on a wrapper
 * that lives on the sync thread, and turns the wrapper's answering signals back into completions.
 * Flags and callback lists are touched only on the caller's side, so they need no lock. A start
 * that fails for a missing folder or a database error stays pending under a timer, with the
 * problem shown in the tray and as a block row. Blocks go through a process-wide table that pairs
 * block ids with the ids given to the problems model.
 */
#include "front/sync.h"

#include "applicationstate.h"
#include "blocks/blockerror.h"
#include "front/sync_thread_wrapper.h"
#include "logger.h"
#include "whitelabel.h"

#include <QDateTime>
#include <QMetaType>
#include <QThread>
#include <QTimer>

namespace HSync {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("SYNC"));
    return logger;
}

// Block id (32 bits) to the transform id of the record the model was given;
// kept for the whole run, across sessions.
QHash<qint32, int> &announcedBlocks()
{
    // One table for the whole process, read and written without a lock, so it must be used from a
    // single thread.
    static QHash<qint32, int> hash;
    return hash;
}

// Signals from the sync thread arrive queued, which means Qt has to copy their arguments as
// registered types. An argument type Qt does not know can cost the delivery at run time although
// the code compiles, so a new type in a wrapper signal belongs here too.
void registerMetaTypes()
{
    qRegisterMetaType<std::shared_ptr<HSync::syncdata>>("std::shared_ptr<HSync::syncdata>");
    qRegisterMetaType<missing_files_vector>("missing_files_vector");
    qRegisterMetaType<std::shared_ptr<HSync::BlockState>>("std::shared_ptr<HSync::BlockState>");
    qRegisterMetaType<SyncManagerMessage::SyncFile>("SyncManagerMessage::SyncFile");
    qRegisterMetaType<HSync::Block>("HSync::Block");
    qRegisterMetaType<Error>("Error");
}

} // namespace

Sync::Sync(const QString &service_url, const QString &service_url_2, const QString &web_host)
    : m_wrapper(std::make_shared<sync_thread_wrapper>(service_url, service_url_2, web_host))
    , m_moveCallback([](Error, std::shared_ptr<HSync::syncdata>) {})
{
    registerMetaTypes();
    // Both ends still live on the creating thread here. Automatic connections choose direct or
    // queued delivery at each emit, so once the wrapper has moved to its thread these signals
    // cross over as queued calls.
    sync_thread_wrapper *wrapper = m_wrapper.get();
    connect(wrapper, &sync_thread_wrapper::started, this, &Sync::started);
    connect(wrapper, &sync_thread_wrapper::stopped, this, &Sync::stopped);
    connect(wrapper, &sync_thread_wrapper::moved, this, &Sync::moved);
    connect(wrapper, &sync_thread_wrapper::working, this, &Sync::working);
    connect(wrapper, &sync_thread_wrapper::query_response, this, &Sync::query_response);
    connect(wrapper, &sync_thread_wrapper::download_please, this, &Sync::download_please);
    connect(this, &Sync::startShare, wrapper, &sync_thread_wrapper::startShare);
    connect(wrapper, &sync_thread_wrapper::openUrl, this, &Sync::openUrl);
    connect(wrapper, &sync_thread_wrapper::errors, this, &Sync::errors);
    connect(wrapper, &sync_thread_wrapper::blockAdded, this, &Sync::blockAdded);
    connect(wrapper, &sync_thread_wrapper::blockRemoved, this, &Sync::blockRemoved);

    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    // m_starting stays set while the timer runs, so this repeats the wrapper call without going
    // through start(). The configuration is read when the timer fires, not when it was armed.
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        QMetaObject::invokeMethod(
            m_wrapper.get(), [wrapper = m_wrapper.get(), config = m_config] { wrapper->start(config); },
            Qt::QueuedConnection);
    });

    // No parent is given: a child would be deleted together with this object, and destroying a
    // QThread that still runs aborts the process.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("sync"));
    m_thread->start(QThread::InheritPriority);
    wrapper->moveToThread(m_thread);
}

Sync::~Sync()
{
    if (threadRunning())
        stopThread();
    // A thread that would not end is left running to the process's exit.
    if (m_thread && !m_thread->isRunning()) {
        // Nothing runs on the ended thread any more, so the wrapper can be released from this one.
        delete m_thread;
        m_thread = nullptr;
        m_wrapper.reset();
    } else if (m_thread) {
        // Leaks one reference on purpose: the thread may still be executing the wrapper's code,
        // and dropping the last reference here would destroy it underneath.
        new std::shared_ptr<sync_thread_wrapper>(std::move(m_wrapper));
    }
}

void Sync::start(Completion done)
{
    if (m_started) {
        done(Error());
        return;
    }
    if (m_moving) {
        done(Error(Error::InvalidState, QStringLiteral("sync is moving. cannot start yet")));
        return;
    }
    // Callers that come while a start is under way or waiting for a retry share its answer. With
    // three such calls the wrapper is asked once and started() runs three completions.
    m_startCallbacks.append(std::move(done));
    if (m_starting)
        return;
    m_starting = true;
    QMetaObject::invokeMethod(
        m_wrapper.get(), [wrapper = m_wrapper.get(), config = m_config] { wrapper->start(config); },
        Qt::QueuedConnection);
}

void Sync::started(Error err)
{
    log().trace(QStringLiteral("Starte sync? %1").arg(err.message()));
    // When a retry is armed, m_starting and the waiting completions are left as they are, so
    // callers hear nothing until a start succeeds, is refused for good or is stopped.
    if (startAgainLater(err))
        return;
    // Read only after startAgainLater, which needs the flag to know that a stop is waiting.
    // Clearing it keeps it from affecting the next start.
    const bool stopAfterStart = std::exchange(m_stopAfterStart, false);
    m_starting = false;
    m_started = err.code() == Error::NoError;
    if (m_started || stopAfterStart)
        clearStartProblem();
    // The flags are settled and the list is emptied before any completion runs, because a
    // completion may call start or stop at once. The one that stop() appends does so, and the
    // branch it then takes depends on m_started.
    const QList<Completion> callbacks = std::exchange(m_startCallbacks, {});
    for (const Completion &callback : callbacks)
        callback(err);
}

void Sync::stop(Completion done)
{
    if (m_started && !m_starting) {
        // Later callers join a stop already on its way; the downloads are aborted and the wrapper
        // is asked only for the first.
        m_stopCallbacks.append(std::move(done));
        if (m_stopping)
            return;
        m_stopping = true;
        emit abort_sync_downloads();
        QMetaObject::invokeMethod(
            m_wrapper.get(), [wrapper = m_wrapper.get()] { wrapper->stop(); }, Qt::QueuedConnection);
    } else if (!m_started && !m_starting) {
        done(Error());
    } else if (m_retryTimer->isActive()) {
        // Waiting for the sync folder or the database: nothing runs to stop.
        m_retryTimer->stop();
        m_starting = false;
        m_retryDelay = 0;
        clearStartProblem();
        // The start never came about, so its callers get the problem that held it up, while the
        // stop itself counts as a success. This relies on clearStartProblem leaving m_startProblem
        // in place.
        const QList<Completion> callbacks = std::exchange(m_startCallbacks, {});
        for (const Completion &callback : callbacks)
            callback(m_startProblem);
        done(Error());
    } else {
        // After the start's answer, whatever it is.
        m_stopAfterStart = true;
        QPointer<Sync> self(this);
        // Runs after the start callers already in the list and enters stop() anew: a start that
        // succeeded is then really stopped, and one that failed finds sync idle and answers at
        // once. m_stopAfterStart keeps a retryable failure from arming the timer, which would
        // leave this completion waiting.
        m_startCallbacks.append([self, done](Error) {
            if (self)
                self->stop(done);
            else
                done(Error(Error::NotOpen, QString()));
        });
    }
}

// A sync folder that is missing and a database that would not open may come
// right by themselves (a drive plugged in, a disk freed): the start is tried
// again, and the user is told meanwhile. Other refusals end the start.
bool Sync::startAgainLater(const Error &err)
{
    const bool rootMissing = err.code() == Error::DoesNotExist;
    if ((!rootMissing && err.code() != Error::DatabaseError) || m_stopAfterStart)
        return false;
    // Repeated database errors wait 10, 20, 40, 80, 160 and then 300 seconds, since 320 is over
    // the maximum. A missing folder sets the delay back to 10 seconds each time.
    if (rootMissing || m_retryDelay == 0)
        m_retryDelay = StartRetryFirstMs;
    else
        m_retryDelay = qMin(m_retryDelay * 2, int(StartRetryMaxMs));
    log().warn(QStringLiteral("Sync could not start: %1. Trying again in %2 s")
                   .arg(err.message())
                   .arg(m_retryDelay / 1000));
    tellStartProblem(err);
    // The lower bound of 1 ms keeps a very small scale from giving a zero interval.
    m_retryTimer->start(qMax(1, int(m_retryDelay * m_retryScale)));
    return true;
}

void Sync::tellStartProblem(const Error &err)
{
    // An unchanged problem is shown once, not at every retry. A different code or message replaces
    // the row and posts a new tray message.
    const bool same = m_startProblem.code() == err.code() && m_startProblem.message() == err.message();
    m_startProblem = err;
    if (same && m_startProblemBlock.isValid())
        return;
    const QString product = WhiteLabel::instance()->productName();
    const bool rootMissing = err.code() == Error::DoesNotExist;
    const QString root = m_config ? m_config->local : QString();
    const QString database = m_config ? m_config->databasepath : QString();
    const QString text = rootMissing
        ? tr("Sync has stopped: the sync folder %1 is missing. Nothing is deleted. Put the folder back, or "
             "connect its drive again, and sync starts again by itself.")
              .arg(root)
        : tr("Sync has stopped: its database %1 cannot be opened (%2). %3 tries again by itself. If this "
             "stays, check that the drive of the data folder works, has free space and can be written, or "
             "reset %3 in its settings to set sync up again.")
              .arg(database, err.message(), product);
    Harvo::ApplicationState::postTrayMessage(
        Harvo::TrayMessage(tr("Sync has stopped"), text, {}, Harvo::TrayMessage::Notice));
    // The old row has to go first: both rows carry the same id, and blockAdded ignores an id it
    // already holds.
    if (m_startProblemBlock.isValid())
        blockRemoved(m_startProblemBlock);
    Block block(rootMissing ? BlockMissingDRoot : BlockSyncDatabase, rootMissing ? root : database,
        rootMissing ? tr("The sync folder is missing")
                    : tr("The sync database cannot be opened: %1").arg(err.message()));
    block.id = StartProblemBlockId;
    block.valid = true;
    block.lastattempt = QDateTime::currentSecsSinceEpoch();
    m_startProblemBlock = block;
    blockAdded(block);
}

void Sync::clearStartProblem()
{
    m_retryDelay = 0;
    if (!m_startProblemBlock.isValid())
        return;
    log().info(QStringLiteral("Sync starts again after: %1").arg(m_startProblem.message()));
    // The stored block is emptied as it is handed over, so a second call removes nothing and the
    // same problem, if it returns later, is told again.
    blockRemoved(std::exchange(m_startProblemBlock, Block()));
}

void Sync::stopped(Error err)
{
    if (err.code() != Error::NoError)
        log().trace(QStringLiteral("not stopppepd?! => %1").arg(err.message()));
    m_stopping = false;
    m_started = false;
    const QList<Completion> callbacks = std::exchange(m_stopCallbacks, {});
    for (const Completion &callback : callbacks)
        callback(err);
    // Questions the stopped engine will no longer answer.
    const auto queries = std::exchange(m_queries, {});
    // The table was emptied beforehand, so a path asked again in the next session is sent to the
    // engine instead of joining a question that gets no answer.
    for (auto it = queries.cbegin(); it != queries.cend(); ++it) {
        for (const QueryCompletion &callback : it.value())
            callback(Error(Error::NotOpen, QString()), it.key(), PathState::Working);
    }
}

void Sync::move(const QString &newParent, MoveCompletion done)
{
    if (m_started) {
        done(Error(Error::InvalidState, QString()), std::make_shared<syncdata>());
        return;
    }
    if (m_moving) {
        // The first move's answer belongs to its caller.
        done(Error(Error::InvalidState, QStringLiteral("sync is already moving")), m_config);
        return;
    }
    m_moving = true;
    QPointer<Sync> self(this);
    // A configuration that comes with an error is adopted too, since the folder may have moved
    // although its state file was not written. m_moving is cleared before the caller's completion,
    // which may therefore start sync or move again.
    m_moveCallback = [self, done](Error err, std::shared_ptr<HSync::syncdata> data) {
        if (self) {
            if (data)
                self->m_config = data;
            self->m_moving = false;
        }
        done(err, data);
    };
    QMetaObject::invokeMethod(
        m_wrapper.get(),
        [wrapper = m_wrapper.get(), config = m_config, newParent] { wrapper->move(config, newParent); },
        Qt::QueuedConnection);
}

void Sync::moved(Error err, std::shared_ptr<HSync::syncdata> data)
{
    // The wrapper answers with the configuration that describes the sync
    // root now: the old one after a failure, the new one once it moved.
    if (err.code() == Error::NoError && data)
        m_config = data;
    // A callback that does nothing takes its place first, so the completion runs once and a move
    // begun inside it keeps its own callback.
    MoveCompletion callback = std::exchange(m_moveCallback, [](Error, std::shared_ptr<HSync::syncdata>) {});
    callback(err, data);
}

void Sync::query(const QString &path, QueryCompletion done)
{
    if (!m_started) {
        done(Error(Error::NotOpen, QString()), path, PathState::Working);
        return;
    }
    QList<QueryCompletion> &waiting = m_queries[path];
    waiting.append(std::move(done));
    // One question per path on its way; its answer serves every caller.
    if (waiting.size() > 1)
        return;
    QMetaObject::invokeMethod(
        m_wrapper.get(), [wrapper = m_wrapper.get(), path] { wrapper->query(path); }, Qt::QueuedConnection);
}

void Sync::query_response(QString path, qint32 state)
{
    auto it = m_queries.find(path);
    if (it == m_queries.end()) {
        log().trace(QStringLiteral("404 for %1").arg(path));
        return;
    }
    const QList<QueryCompletion> callbacks = it.value();
    // Erased before the callbacks run, so one that asks for the same path again sends a fresh
    // question.
    m_queries.erase(it);
    for (const QueryCompletion &callback : callbacks)
        callback(Error(), path, state);
}

void Sync::retry_errors()
{
    QMetaObject::invokeMethod(
        m_wrapper.get(), [wrapper = m_wrapper.get()] { wrapper->retry_errors(); }, Qt::QueuedConnection);
}

bool Sync::loadState(const syncdata &settings)
{
    const auto found = syncdata::loadMatching(settings);
    // Without a match the earlier configuration is dropped as well, not kept.
    m_config = found ? *found : nullptr;
    return m_config != nullptr;
}

void Sync::reupload_please(missing_files_vector files)
{
    // The signal is emitted on the sync thread, where the wrapper passes it to the manager of the
    // current session.
    QMetaObject::invokeMethod(
        m_wrapper.get(), [wrapper = m_wrapper.get(), files] { emit wrapper->reupload_please(files); },
        Qt::QueuedConnection);
}

void Sync::download_completed(SyncManagerMessage::SyncFile file, Error err)
{
    QMetaObject::invokeMethod(
        m_wrapper.get(), [wrapper = m_wrapper.get(), file, err] { wrapper->download_complete(file, err); },
        Qt::QueuedConnection);
}

bool Sync::threadRunning() const
{
    return m_thread && m_thread->isRunning();
}

void Sync::stopThread()
{
    if (!threadRunning())
        return;
    // Blocks until teardown has run, so the session is ended before quit() stops the event loop.
    // Called from the sync thread itself, this would deadlock.
    QMetaObject::invokeMethod(
        m_wrapper.get(), [wrapper = m_wrapper.get()] { wrapper->teardown(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    if (!m_thread->wait(ThreadStopMs))
        log().error(QStringLiteral("The sync thread did not end within %1 ms").arg(ThreadStopMs));
}

void Sync::connectBlockIndex(QObject *context, BlockProblems *problems)
{
    qRegisterMetaType<transforms::blockerror_ptr>("transforms::blockerror_ptr");
    // The guarded pointer turns null when the model is destroyed. The plain m_problems pointer
    // does not, so it may be used only in calls that have m_model as their context.
    m_model = context;
    m_problems = problems;
    announcedBlocks();
}

void Sync::blockAdded(const HSync::Block &block)
{
    // Keeps the low 32 bits as a signed number: the start problem's -3 becomes 4294967293 under
    // the mask and -3 again after the cast.
    const qint32 id = qint32(block.id & 0xffffffff);
    QHash<qint32, int> &hash = announcedBlocks();
    // Without a model nothing is recorded, so blocks announced before connectBlockIndex are not
    // passed on later.
    if (!m_model || hash.contains(id))
        return;
    const transforms::blockerror_ptr record = transforms::make_blockerror(block);
    // Recorded before the queued call has run, so a removal that follows at once finds the id.
    // Both calls are queued to the same object and arrive in order.
    hash.insert(id, record->id);
    QMetaObject::invokeMethod(
        m_model, [problems = m_problems, record] { problems->added_block(record); }, Qt::QueuedConnection);
}

void Sync::blockRemoved(const HSync::Block &block)
{
    QHash<qint32, int> &hash = announcedBlocks();
    const qint32 id = qint32(block.id & 0xffffffff);
    const bool known = hash.contains(id);
    log().trace(QStringLiteral("Removing block? %1 contained[%2]")
                    .arg(block.toString(), known ? QStringLiteral("yes") : QStringLiteral("no")));
    if (!known) {
        qWarning("remove of invalid block id: %lld", static_cast<long long>(block.id));
        return;
    }
    // The entry goes even when the model is gone, so the same block id can be announced again.
    const int transform = hash.take(id);
    if (m_model)
        QMetaObject::invokeMethod(
            m_model, [problems = m_problems, transform] { problems->removed_block(transform); },
            Qt::QueuedConnection);
}

} // namespace HSync
