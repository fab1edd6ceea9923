/*
 * Checks for a newer client on a timer, has it downloaded and starts its installation, through an
 * UpdateWorker on a thread of its own. runCheck() queues a check; check_finished() compares
 * versions and queues a download when the channel's is later; downloadFinished() retries or
 * announces the result, and install() acts on a completed download. Requests go out as queued
 * calls and answers return as signals on this object's thread, so flags such as m_running need no
 * lock. updateAvailiable(true) is emitted after the download, not when a check finds the version.
 */
#include "clientupdater.h"

#include "checkupdatetask.h"
#include "logger.h"
#include "timeutils.h"
#include "updatefiles.h"
#include "whitelabel.h"

#include <algorithm>
#include <limits>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("CU"));
    return logger;
}

// Only the signing key comes from the brand; the other fields keep their defaults. The longer
// constructor takes its caller's config as given.
UpdateWorker::Config brandConfig()
{
    UpdateWorker::Config config;
    config.signingKey = WhiteLabel::instance()->updateSigningKey();
    return config;
}

} // namespace

ClientUpdater::ClientUpdater(const ClientVersion &current, const QString &brandId, const QString &channel,
    const QString &downloadFolder, const QByteArray &userAgent, QObject *parent)
    : ClientUpdater(current, brandId, channel, downloadFolder, userAgent, brandConfig(), Timing(), parent)
{
}

ClientUpdater::ClientUpdater(const ClientVersion &current, const QString &brandId, const QString &channel,
    const QString &downloadFolder, const QByteArray &userAgent, const UpdateWorker::Config &config,
    const Timing &timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
    , m_channel(channel.toLower())
    , m_brandId(brandId.toLower())
    , m_folder(downloadFolder)
    , m_current(current)
    , m_userAgent(userAgent)
    , m_thread(new QThread)
{
    // The worker's signals cross threads, and Qt can queue an argument only if its type is
    // registered.
    qRegisterMetaType<Hftp::Channel>("Hftp::Channel");
    ClientVersion::registerMetaType();
    Count::registerMetaType();
    qRegisterMetaType<Error>("Error");
    m_thread->setObjectName(QStringLiteral("updater"));
    auto *worker = new UpdateWorker(m_brandId, m_channel, m_folder, m_userAgent, m_current, config);
    m_worker = worker;
    m_thread->start(QThread::InheritPriority);
    worker->moveToThread(m_thread);
    // The worker and its replies end on its own thread as that thread finishes.
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &UpdateWorker::done, this, &ClientUpdater::check_finished);
    connect(worker, &UpdateWorker::downloadProgress, this, &ClientUpdater::downloadProgress);
    connect(worker, &UpdateWorker::downloadCompleted, this, &ClientUpdater::downloadFinished);
    connect(worker, &UpdateWorker::installFailed, this, &ClientUpdater::installFailed);
    connect(&m_timer, &QTimer::timeout, this, &ClientUpdater::timerFired);
}

ClientUpdater::~ClientUpdater()
{
    m_thread->quit();
    if (m_thread->wait(1000))
        delete m_thread;
    else // still running: leave it to the process exit rather than abort
        log().warn(QStringLiteral("Update thread did not stop"));
    m_callback = nullptr;
}

void ClientUpdater::setCheckCallback(CheckCallback callback)
{
    m_callback = std::move(callback);
}

qint64 ClientUpdater::now() const
{
    return m_timing.now ? m_timing.now() : currentTimeSecs();
}

// Bounded to fit the timer's int: with msPerSecond 1000, -5 seconds give 0 and 3,000,000 seconds
// give 2,147,483,647 ms.
int ClientUpdater::ms(qint64 seconds) const
{
    return int(std::clamp<qint64>(seconds * m_timing.msPerSecond, 0, std::numeric_limits<int>::max()));
}

// The margin lets a timer that fires slightly early still count: with an interval of 3600 and a
// last check at 1000, a check is due from 4599 on, one second before the full interval.
bool ClientUpdater::checkDue() const
{
    return now() - m_lastCheck > m_timing.intervalSecs - 2;
}

// Checks at once when due; otherwise an idle timer gets the time that is left. With an interval of
// 3600, a last check at 1000 and now 2800, that is 1800 seconds. While a check runs it gets a
// whole interval, which check_finished() starts afresh.
void ClientUpdater::start()
{
    m_enabled = true;
    if (!m_running && checkDue()) {
        runCheck();
        return;
    }
    if (!m_timer.isActive())
        m_timer.start(
            m_running ? ms(m_timing.intervalSecs) : ms(m_lastCheck + m_timing.intervalSecs - now()));
}

void ClientUpdater::stop()
{
    m_enabled = false;
    m_timer.stop();
}

// Tests again at the tick, as a forced check may be running or may have just finished.
void ClientUpdater::timerFired()
{
    if (m_enabled && !m_running && checkDue())
        runCheck();
}

// Works after stop() too: m_enabled is not consulted here, and check_finished() then leaves the
// timer off.
void ClientUpdater::forceCheck()
{
    // Every check answers (its request has a time limit), so a running one
    // stands for the forced one.
    if (!m_running)
        runCheck();
}

void ClientUpdater::runCheck()
{
    // Set before the call is queued, so a request made before the answer does not queue a second
    // check.
    m_running = true;
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, &UpdateWorker::start_check, Qt::QueuedConnection);
}

void ClientUpdater::queueDownload(const Hftp::Channel &channel)
{
    if (m_worker)
        QMetaObject::invokeMethod(
            m_worker, [w = m_worker, channel] { w->start_download(channel); }, Qt::QueuedConnection);
}

void ClientUpdater::check_finished(Hftp::Channel channel)
{
    m_running = false;
    m_lastCheck = now();
    if (m_enabled)
        m_timer.start(ms(m_timing.intervalSecs));
    m_available = ClientVersion::parse(channel.version);
    m_available.forced = channel.force;
    // Strictly later only: a channel that names an older version (forced
    // or not) never replaces this one.
    const bool newer = m_available.isNewerThan(m_current);
    if (m_callback)
        m_callback(newer, m_available);
    else
        log().error(QStringLiteral("Update check finished without a check callback"));
    if (newer) {
        log().info(QStringLiteral("New version for %1/%2 : %3 < %4")
                       .arg(m_brandId, m_channel, m_current.toString(), m_available.toString()));
        m_retries = 0;
        queueDownload(channel);
    } else {
        // The log line is skipped while the reported version stays the same; the signal below goes
        // out regardless.
        if (m_available.toString() != m_lastReported.toString()) {
            m_lastReported = m_available;
            log().info(QStringLiteral("Already updated %1 >= %2 for %3/%4")
                           .arg(m_current.toString(), m_available.toString(), m_brandId, m_channel));
        }
        emit updateAvailiable(false, m_available);
    }
    // downloadFinished() reads this for its retries and the announced version. Its signal is
    // delivered later by this thread's event loop, so setting it after queueDownload() is early
    // enough.
    m_lastChannel = channel;
}

void ClientUpdater::downloadFinished(Hftp::Channel channel, Error err)
{
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Download of update failed : %1").arg(err.message()));
        const bool complete
            = updatefiles::channelProblem(m_lastChannel, QUrl(Hftp::CheckUpdateTask::baseUrl())).isEmpty();
        // With a retryLimit of 3, the first three failures each queue another attempt and the
        // fourth is reported as no update. check_finished() resets the count when it finds a newer
        // version.
        if (complete && m_retries < m_timing.retryLimit) {
            ++m_retries;
            log().trace(QStringLiteral("Retrying soon"));
            const Hftp::Channel again = m_lastChannel;
            // The copy keeps this retry on the same channel even if a check replaces m_lastChannel
            // meanwhile; with this as context, the timer does not fire once the updater is
            // destroyed.
            QTimer::singleShot(m_timing.retryDelayMs, this, [this, again] { queueDownload(again); });
            return;
        }
        emit updateAvailiable(false, ClientVersion());
        return;
    }
    ClientVersion version = ClientVersion::parse(m_lastChannel.version);
    version.forced = channel.force;
    log().trace(QStringLiteral("Download of update complete"));
    m_downloaded = true;
    emit updateAvailiable(true, version);
}

// Does nothing before a completed download or while an installation is under way. m_installing is
// cleared only by installFailed(), so repeated calls start one update.
void ClientUpdater::install()
{
    if (!m_downloaded || m_installing)
        return;
    m_installing = true;
    log().trace(QStringLiteral("Updating"));
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, &UpdateWorker::start_update, Qt::QueuedConnection);
}

void ClientUpdater::installFailed(Error err)
{
    // The next check downloads afresh.
    m_installing = false;
    // Makes install() do nothing until another download has completed.
    m_downloaded = false;
    emit updateError(err);
}

// Ends the worker's event loop early and waits only briefly; the thread object stays for the
// destructor, which quits and waits again before deleting it.
void ClientUpdater::stopThread()
{
    m_thread->quit();
    m_thread->wait(100);
}
