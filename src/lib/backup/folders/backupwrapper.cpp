/*
 * Keeps the running and stopping state of the backup engine and matches requests with their
 * answers. start and stop set the state before they send the request; started and stopped then
 * correct it from the coordinator's result and call the waiting callbacks. An object that is
 * running or stopping counts once in a process-wide counter, which engineActive reads.
 */
#include "backupwrapper.h"

#include "logger.h"

#include <atomic>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("BW"));
    return logger;
}

std::atomic<int> &activeEngines()
{
    static std::atomic<int> count { 0 };
    return count;
}

void ignore(Error) { }

} // namespace

backupwrapper::backupwrapper(Requests requests)
    : m_requests(std::move(requests))
    , m_startCallback(ignore)
{
    Error::registerMetaType();
    qRegisterMetaType<std::vector<QPair<QString, QString>>>("std::vector<QPair<QString,QString> >");
    shellext::net::registerPathStateMetaType();

    m_stopDeadline.setSingleShot(true);
    m_stopDeadline.setInterval(DefaultStopDeadlineMs);
    connect(&m_stopDeadline, &QTimer::timeout, this, [this] {
        log().warn(QStringLiteral("The backup engine did not report its stop"));
        // The engine may still be at work, so m_running is kept: it goes on counting as active,
        // and stop can be called again.
        setState(m_running, false);
        answerStops(Error(Error::Timeout, QStringLiteral("The backup engine did not stop in time")));
    });
}

backupwrapper::~backupwrapper()
{
    setState(false, false);
}

bool backupwrapper::engineActive()
{
    return activeEngines().load() > 0;
}

void backupwrapper::setState(bool running, bool stopping)
{
    const bool wasActive = m_running || m_stopping;
    m_running = running;
    m_stopping = stopping;
    const bool active = m_running || m_stopping;
    // Only a change between idle and active counts. Going from running to stopping leaves the
    // counter alone, so one object adds at most 1.
    if (active != wasActive)
        activeEngines().fetch_add(active ? 1 : -1);
}

void backupwrapper::start(Callback cb)
{
    if (m_running) {
        if (cb)
            cb(Error(Error::AlreadyStarted, QStringLiteral("Backup was already started")));
        return;
    }
    m_startCallback = cb ? std::move(cb) : Callback(ignore);
    setState(true, m_stopping);
    m_requests.start();
}

void backupwrapper::stop(Callback cb)
{
    if (!m_running) {
        if (cb)
            cb(Error(Error::InvalidState, QString()));
        return;
    }
    if (cb)
        m_stopCallbacks.push_back(std::move(cb));
    // A stop under way answers every caller.
    if (m_stopping)
        return;
    setState(m_running, true);
    m_stopDeadline.start();
    m_requests.stop();
}

void backupwrapper::retry_errors()
{
    m_requests.retryErrors();
}

void backupwrapper::set_sync_root(const QString &path)
{
    m_requests.setSyncRoot(path);
}

void backupwrapper::sync_path_query_response(const QString &path, shellext::net::PathState state)
{
    m_requests.answerPathQuery(path, state);
}

void backupwrapper::attach_sync_downloads(QObject *sync)
{
    m_requests.attachSyncDownloads(sync);
}

void backupwrapper::started(Error err)
{
    setState(err.code() == Error::NoError, m_stopping);
    // Moved out and reset before the call, because the callback may call start again and store a
    // new one.
    Callback cb = std::move(m_startCallback);
    m_startCallback = ignore;
    cb(err);
}

void backupwrapper::stopped(Error err)
{
    m_stopDeadline.stop();
    setState(err.code() != Error::NoError, false);
    answerStops(err);
}

void backupwrapper::answerStops(const Error &err)
{
    // Swapped out first, so that a callback calling stop adds to a new list and not to the one
    // being walked.
    std::vector<Callback> callbacks;
    callbacks.swap(m_stopCallbacks);
    for (Callback &cb : callbacks)
        cb(err);
}
