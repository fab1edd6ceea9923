// What the windows ask of the application: the About box, an update for a
// client the service disabled, closing from a window, and another name for
// a backup folder whose name is taken.
#include "harvoclient.h"

#include "coordinator/backupmanager.h"
#include "main/windowmanager.h"
#include "stop/shutdownsequence.h"
#include "tray/hcsystemtray.h"
#include "update/clientupdater.h"
#include "update/updateoffer.h"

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
    m_windows->showAbout(found, [this] { m_updateOffer->installAsked(); });
    if (m_updater)
        m_updater->forceCheck();
}

void HarvoClient::remind_disabled_client()
{
    m_updateOffer->remindDisabledClient();
}

void HarvoClient::update_disabled_client()
{
    m_updateOffer->updateDisabledClient();
}

void HarvoClient::user_requested_close()
{
    // Leave without waiting for the engines, but never with one of their
    // threads still running as the program ends.
    m_shutdown->closeNow();
}
