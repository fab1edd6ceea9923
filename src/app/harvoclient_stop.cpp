// Starting and stopping the engines, the program's stop and its shutdown.
#include "harvoclient.h"

#include "abstractmanagerworker.h"
#include "account/accountmanager.h"
#include "account/authaccountinfo.h"
#include "engines/enginepair.h"
#include "engines/syncengine.h"

#include "applicationstate.h"
#include "front/sync.h"
#include "frontend/uploadstub.h"
#include "handlers/exception.h"
#include "handlers/exceptionhandlerregistry.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "main/hcgui.h"
#include "main/windowmanager.h"
#include "stop/shutdownsequence.h"
#include "telemetry/attributeworker.h"
#include "telemetry/metricsreporter.h"
#include "threadcheck.h"
#include "tokens/store.h"
#include "tray/errorstation.h"
#include "tray/hcsystemtray.h"
#include "tray/notificationcenter.h"
#include "update/clientupdater.h"
#include "vss/client.h"
#include "vss/vss_err_wrapper.h"
#include "vss/vss_error_handler.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdlib>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

void endInitializing()
{
    if (HCSystemTray *tray = tray_icon())
        tray->endInitializing(true);
}

} // namespace

void HarvoClient::start_components(std::function<void()> after)
{
    if (m_disabled) {
        log().warn(QStringLiteral("will not start if disabled"));
        return;
    }
    if (m_startedOnce && Harvo::ApplicationState::lockError().isBreachLock()) {
        log().warn(QStringLiteral("will not start if breach locked"));
        return;
    }
    m_startedOnce = true;
    log().trace(QString::fromLatin1(Q_FUNC_INFO));
    m_engines->start([after] {
        endInitializing();
        after();
    });
}

void HarvoClient::stop_components(std::function<void()> after)
{
    m_engines->stop([after] {
        endInitializing();
        after();
    });
}

bool HarvoClient::isSyncRunning() const
{
    return m_syncEngine->isRunning();
}

void HarvoClient::setup_shutdown()
{
    ShutdownSequence::Hooks hooks;
    hooks.quitThreads = [this] {
        // Managers whose stop hung still have their workers running.
        AbstractManagerWorker::stopAll(2000);
        quit_thread(m_backupThread, 100);
        quit_account_thread(100);
        if (m_windows)
            m_windows->stop();
        quit_process_threads();
    };
    hooks.hideTray = [] {
        if (HCSystemTray *tray = tray_icon())
            tray->hide();
    };
    hooks.quit = [this] { do_shutdown(); };
    m_shutdown = new ShutdownSequence(std::move(hooks), this);
}

void HarvoClient::setShutdownLimit(int ms)
{
    m_shutdown->setLimit(ms);
}

int HarvoClient::shutdownLimit() const
{
    return m_shutdown->limit();
}

bool HarvoClient::isStopping() const
{
    return m_shutdown->isRunning();
}

void HarvoClient::stop()
{
    if (!m_shutdown->begin())
        return;
    if (HCSystemTray *tray = tray_icon())
        tray->setTransitionText(HCSystemTray::Stopping);
    if (HCSettings::instance()->isSetupCompleted()) {
        stop_components([this] {
            log().trace(QStringLiteral("components stopped. stopping application"));
            do_shutdown_soon(500);
        });
    } else {
        do_shutdown_soon(100);
    }
}

void HarvoClient::start_shutdown()
{
    if (Engine *backup = m_engines->backup())
        backup->setHardStop(true);
    stop();
}

void HarvoClient::external_quit_called()
{
    log().info(QStringLiteral("External close intercepted. Starting normal shutdown"));
    start_shutdown();
}

bool HarvoClient::quit_thread(QThread *thread, int waitMs)
{
    if (!thread || !thread->isRunning())
        return true;
    thread->quit();
    return thread->wait(ulong(waitMs));
}

bool HarvoClient::quit_account_thread(int waitMs)
{
    // The manager is freed on its own thread as that thread ends: drop our
    // handle first, so nothing here reaches for it while it goes.
    if (m_accountThread && m_accountThread->isRunning()) {
        // The quit hands it over, unseen by the thread checker.
        threadcheck::handOver(m_accountManager.data());
        m_accountManager.clear();
    }
    return quit_thread(m_accountThread, waitMs);
}

void HarvoClient::quit_process_threads()
{
    // First: a session still running uses the uploader and the API worker.
    if (m_sync)
        m_sync->stopThread();
    if (m_updater)
        m_updater->stopThread();
    uplr::networkthread::shutdown();
    intercom::worker::shutdown();
    accountinfo::stopPolling();
    hauth::store::shutdown();
    notifications::notificationcenter::instance()->stop();
    hupl::uploadstub::shutdown();
    if (m_vssHandler)
        m_vssHandler->wrapper()->client()->stop();
    Hftp::stop_worker();
    shutdown_push();
}

void HarvoClient::do_shutdown_soon(int ms)
{
    m_shutdown->finishSoon(ms);
}

void HarvoClient::do_shutdown_sooner()
{
    m_shutdown->finish();
}

void HarvoClient::do_shutdown()
{
    HNetworkAccessManager::set_exiting();
    QCoreApplication::quit();
}

void HarvoClient::shutdown_timeout()
{
    m_shutdown->forceEnd();
}

void HarvoClient::end_session(int signal)
{
    // The session is ending: leave at once without stopping the engines
    // (their state is written as work is done), but never with a thread running.
    log().info(QStringLiteral("Session ends (signal %1)").arg(signal));
    bool ended = AbstractManagerWorker::stopAll(2000);
    ended = quit_thread(m_backupThread, 2000) && ended;
    ended = quit_account_thread(2000) && ended;
    // A manager on those threads may have started a worker meanwhile.
    ended = AbstractManagerWorker::stopAll(2000) && ended;
    quit_process_threads();
    if (!ended) {
        // The teardown would close databases and free objects under a
        // thread still at work (a scan opening a slow database): a crash.
        // Settings and log lines are on disk as they are made and the
        // databases survive an abrupt end, so leave without it.
        log().warn(QStringLiteral("A thread is still at work as the session ends; leaving without teardown"));
        std::_Exit(0);
    }
    do_shutdown();
}

void HarvoClient::pause()
{
    log().info(QStringLiteral("Pausing application"));
    Harvo::ApplicationState::setNetConnected(false);
    if (HCSystemTray *tray = tray_icon())
        tray->setTransitionText(HCSystemTray::Pausing);
    stop_components([] {
        HCSettings::instance()->setPaused(true);
        if (HCSystemTray *tray = tray_icon())
            tray->setTransitionText(HCSystemTray::Paused);
    });
}

void HarvoClient::pause_toggled()
{
    const bool breach = Harvo::ApplicationState::lockError().isBreachLock();
    HCSettings *settings = HCSettings::instance();
    const bool paused = settings->isPaused();
    if (breach) {
        settings->setPaused(!paused);
        return;
    }
    if (paused) {
        settings->setStartupMode(StartupDone);
        const Error e = m_errorStation ? m_errorStation->error() : Error();
        if (e.isReadLock()) {
            log().warn(QStringLiteral("not starting after resume due to error: %1").arg(e.message()));
            return;
        }
        if (HCSystemTray *tray = tray_icon())
            tray->setTransitionText(HCSystemTray::Resuming);
        // Before poke: engines that start at once settle the button within it.
        if (m_windows)
            m_windows->setPauseButtonState(hcGui::tr("Resuming..."), false);
        Harvo::ApplicationState::setNetConnected(true);
        poke();
        return;
    }
    // Disabled until both engines have stopped, so a second click cannot
    // pause again; set first, as a stop with nothing running ends at once.
    if (m_windows)
        m_windows->setPauseButtonState(hcGui::tr("Pausing..."), false);
    pause();
}

void HarvoClient::message_received(QString message)
{
    log().info(QStringLiteral("Message from other: %1").arg(message));
    if (m_windows)
        show_main_window();
}

void HarvoClient::processException(ExceptionManager::ExceptionInfo info)
{
    log().trace(QStringLiteral("Processing exception: %1").arg(ExceptionManager::info_name(info.kind)));
    Exception *exception = nullptr;
    switch (info.kind) {
    case 1:
        exception = new AuthException;
        break;
    case 2:
        exception = new AccountLockedException;
        break;
    case 4: {
        auto *data = new ServerConnectionExceptionData;
        data->value = info.value.toBool();
        exception = new ServerException;
        exception->data = data;
        break;
    }
    case 5:
        exception = new NetworkDownException;
        break;
    default:
        exception = new Exception;
        break;
    }
    if (info.kind == 1 || info.kind == 2 || info.kind == 5) {
        if (HCSystemTray *tray = tray_icon())
            tray->setException(true);
        stop_components([] {});
    }
    ExceptionHandlerRegistry::instance().dispatch(exception);
}
