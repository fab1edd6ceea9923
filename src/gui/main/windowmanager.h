#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class HNetworkAccessManager;
class hcGui;

namespace Hftp {
class stub;
}

// Owns the main window: made on the first request to show it, raised on
// every later one, closed and deleted when the application stops.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    WindowManager(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access, QObject *parent = nullptr);
    ~WindowManager() override;

    // The window while it exists.
    hcGui *mainWindow() const;

public slots:
    void showMainWindow();
    void stop();

private:
    std::shared_ptr<Hftp::stub> m_api;
    HNetworkAccessManager *m_access;
    QPointer<hcGui> m_window;
};
