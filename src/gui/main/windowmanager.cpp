#include "windowmanager.h"

#include "hcgui.h"

WindowManager::WindowManager(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_access(access)
{
}

WindowManager::~WindowManager()
{
    stop();
}

hcGui *WindowManager::mainWindow() const
{
    return m_window;
}

void WindowManager::showMainWindow()
{
    if (!m_window)
        m_window = new hcGui(m_api, m_access);
    m_window->showRestore();
    m_window->activateWindow();
}

void WindowManager::stop()
{
    if (!m_window)
        return;
    m_window->hide();
    delete m_window.data();
}
