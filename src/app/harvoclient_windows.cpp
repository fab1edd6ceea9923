// What the windows ask of the application: the About box, an update for a
// client the service disabled, closing from a window, and another name for
// a backup folder whose name is taken.
#include "harvoclient.h"

#include "applicationstate.h"
#include "coordinator/backupmanager.h"
#include "logger.h"
#include "main/windowmanager.h"
#include "stop/shutdownsequence.h"
#include "tray/hcsystemtray.h"
#include "update/clientupdater.h"

#include <QCoreApplication>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

ClientVersion runningVersion()
{
    return ClientVersion::parse(QCoreApplication::applicationVersion());
}

} // namespace

void HarvoClient::setup_window_requests()
{
    WindowManager *windows = m_windows.get();
    connect(windows, &WindowManager::please_push_intercom, this, [this] { push_intercom(); });
    // Queued: the close tears down the window whose button asked for it.
    connect(
        windows, &WindowManager::userRequestedClose, this, [this] { user_requested_close(); },
        Qt::QueuedConnection);
    // Asked on the backup thread, answered here; the answer queues the add there again.
    if (m_backupManager)
        connect(
            m_backupManager, &BackupManager::new_name_please, windows, &WindowManager::mountpoint_new_name);
    if (HCSystemTray *tray = tray_icon())
        connect(tray, &HCSystemTray::showAbout, this, [this] { show_about(); });
}

void HarvoClient::show_about()
{
    if (!m_windows)
        return;
    const ClientVersion found = m_updater ? m_updater->availableVersion() : ClientVersion();
    m_windows->showAbout(found, [this] {
        if (!m_updater)
            return;
        // Hiding the tray for an update that cannot start would leave a
        // running program without its icon; the offer comes once the files are in.
        if (!m_updater->isDownloaded()) {
            log().info(QStringLiteral("Update asked for before its files are downloaded"));
            m_updater->forceCheck();
            return;
        }
        if (HCSystemTray *tray = tray_icon())
            tray->hide();
        m_updater->install();
    });
    if (m_updater)
        m_updater->forceCheck();
}

void HarvoClient::remind_disabled_client()
{
    if (m_updater)
        m_updater->forceCheck();
    Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(tr("Client requires update"),
        tr("This client version has been disabled. Please update."), {}, Harvo::TrayMessage::Notice));
}

void HarvoClient::update_disabled_client()
{
    const ClientVersion found = m_updater ? m_updater->availableVersion() : ClientVersion();
    if (!m_updater || !found.isNewerThan(runningVersion())) {
        log().warn(QStringLiteral("No update availiable for disabled client."));
        // The button must not look dead: say so and look again.
        if (m_updater)
            m_updater->forceCheck();
        Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(tr("Client requires update"),
            tr("No update is available yet. It is looked for again every few minutes."), {},
            Harvo::TrayMessage::Notice));
        return;
    }
    log().info(QStringLiteral("Updating from disabled client version:%1 to version:%2")
                   .arg(QCoreApplication::applicationVersion(), found.toString()));
    if (!m_updater->isDownloaded()) {
        Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(tr("Client requires update"),
            tr("Version %1 is still being downloaded. Please try again in a moment.").arg(found.toString()),
            {}, Harvo::TrayMessage::Notice));
        return;
    }
    m_updater->install();
}

void HarvoClient::user_requested_close()
{
    // Leave without waiting for the engines, but never with one of their
    // threads still running as the program ends.
    m_shutdown->closeNow();
}
