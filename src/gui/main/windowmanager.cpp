/*
 * Opens, feeds and tears down the program's top-level windows. A window is built on the first
 * request for it. The settings kept in the manager (pause state, pause button text, bits flag,
 * restore sink) are handed to a new main window then, because setters that ran earlier had no
 * window to reach. Signals of the main window come back as requests for secondary windows or as
 * the manager's own signals. The windows get no Qt parent here, so stop() has to delete them.
 */
#include "windowmanager.h"

#include "hcgui.h"
#include "placeonscreen.h"
#include "restore/restorepage.h"
#include "settingspage.h"
#include "syncfolderbox.h"
#include "tray/downloadqueuewidget.h"
#include "tray/startupwindow.h"
#include "tray/transformwidget.h"
#include "tray/uploaderrorwidget.h"

WindowManager::WindowManager(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access,
    const GuiModels &models, const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_access(access)
    , m_models(models)
    , m_dataFolder(dataFolder)
{
}

WindowManager::~WindowManager()
{
    // May follow an earlier stop(): deleting a window clears its QPointer, so a second run finds
    // only nulls.
    stop();
}

hcGui *WindowManager::mainWindow() const
{
    return m_window;
}

UploadErrorWidget *WindowManager::uploadErrorWindow() const
{
    return m_uploadErrors;
}

TransformWidget *WindowManager::syncProblemWindow() const
{
    return m_syncProblems;
}

DownloadQueueWidget *WindowManager::downloadQueueWindow() const
{
    return m_downloadQueues;
}

StartupWindow *WindowManager::startupWindow() const
{
    return m_startup;
}

void WindowManager::setRevisionDownloadSink(RevisionDownloadSink *sink)
{
    // Kept even without a window; showMainWindow passes it to the restore page it builds.
    m_restoreSink = sink;
    if (m_window)
        m_window->restorePage()->setDownloadSink(sink);
}

void WindowManager::raise(QWidget *window)
{
    // Opened for the first time: on the main window's screen, else the cursor's.
    if (!window->isVisible() && !window->testAttribute(Qt::WA_Moved))
        placeOnScreen(window, m_window);
    window->show();
    window->raise();
    window->activateWindow();
}

void WindowManager::showMainWindow()
{
    if (!m_window) {
        m_window = new hcGui(m_api, m_access, m_models, m_dataFolder);
        // Settled pause state first, then the passing button text on top of it, the order in which
        // live calls arrive. An empty text means the button is left alone.
        m_window->setPaused(m_paused);
        if (!m_pauseText.isEmpty())
            m_window->setPauseButtonState(m_pauseText, m_pauseEnabled);
        m_window->setUseBits(m_bits);
        m_window->restorePage()->setDownloadSink(m_restoreSink);
        m_window->restorePage()->setDataFolder(m_dataFolder);
        // Connected once per window, inside the creation branch; connecting on every call would
        // repeat the signals.
        connect(m_window->restorePage(), &RestorePage::download_job_started, this,
            &WindowManager::download_job_started);
        connect(m_window, &hcGui::pauseToggled, this, &WindowManager::pauseToggled);
        connect(m_window, &hcGui::showBackupProblems, this, &WindowManager::showUploadErrors);
        connect(m_window, &hcGui::showSyncProblems, this, &WindowManager::showSyncProblems);
        connect(m_window, &hcGui::showDownloadQueues, this, &WindowManager::showDownloadQueues);
        SyncFolderBox *sync = m_window->settingsPage()->syncFolderBox();
        connect(sync, &SyncFolderBox::syncToggled, this, &WindowManager::sync_toggled);
        connect(sync, &SyncFolderBox::moveSyncTo, this, &WindowManager::move_sync_to);
    }
    if (!m_window->isVisible() && !m_window->testAttribute(Qt::WA_Moved))
        placeOnScreen(m_window);
    m_window->showWindow();
    m_window->activateWindow();
    // Asked again on every showing and after the activation, so that a pending update demand ends
    // up in front of the main window.
    showUpdateRequired();
    emit please_push_intercom();
}

void WindowManager::showUploadErrors()
{
    // Without a model there is nothing to list, and the request is dropped.
    if (!m_models.uploadErrors)
        return;
    if (!m_uploadErrors)
        m_uploadErrors = new UploadErrorWidget(m_models.uploadErrors);
    raise(m_uploadErrors);
}

void WindowManager::showSyncProblems()
{
    if (!m_models.syncProblems)
        return;
    if (!m_syncProblems) {
        m_syncProblems = new TransformWidget(m_models.syncProblems);
        connect(m_syncProblems, &TransformWidget::linkActivated, this, &WindowManager::linkActivated);
    }
    raise(m_syncProblems);
}

void WindowManager::showDownloadQueues()
{
    if (!m_models.downloadQueues)
        return;
    if (!m_downloadQueues)
        m_downloadQueues = new DownloadQueueWidget(m_models.downloadQueues);
    raise(m_downloadQueues);
}

void WindowManager::setStartupMode(int mode)
{
    if (mode != 1) {
        // Deleting null does nothing, so phases other than 1 may come repeatedly and with no
        // window open. The pointer clears itself, and a later phase 1 builds a new window.
        delete m_startup.data();
        return;
    }
    if (!m_startup)
        m_startup = new StartupWindow;
    m_startup->setStartupMode(mode);
    raise(m_startup);
}

void WindowManager::setPaused(bool paused)
{
    m_paused = paused;
    // Ends the passing state: after setPauseButtonState("Pausing...", false), setPaused(true)
    // empties the text, and a window opened later gets only the paused flag.
    m_pauseText.clear();
    m_pauseEnabled = true;
    if (m_window)
        m_window->setPaused(paused);
}

void WindowManager::setPauseButtonState(QString text, bool enabled)
{
    m_pauseText = text;
    m_pauseEnabled = enabled;
    if (m_window)
        m_window->setPauseButtonState(text, enabled);
}

void WindowManager::setUseBits(bool bits)
{
    m_bits = bits;
    if (m_window)
        m_window->setUseBits(bits);
}

void WindowManager::stop()
{
    const QList<QWidget *> windows { m_window, m_uploadErrors, m_syncProblems, m_downloadQueues, m_startup };
    for (QWidget *window : windows) {
        if (!window)
            continue;
        window->hide();
        delete window;
    }
    stopUpdateWindows();
}

void WindowManager::sync_toggle_result(Error err)
{
    // The answer is dropped if the main window has gone since the request.
    if (m_window)
        m_window->settingsPage()->syncFolderBox()->syncToggleResult(err);
}

void WindowManager::sync_move_result(Error err)
{
    if (m_window)
        m_window->settingsPage()->syncFolderBox()->syncMoveResult(err);
}
