#pragma once

#include <QMainWindow>
#include <memory>

class HNetworkAccessManager;
class RestorePage;

namespace Hftp {
class stub;
}

// The main window. It holds the restore page, through which the user
// browses, searches and restores what the service stores.
class hcGui : public QMainWindow
{
    Q_OBJECT

public:
    hcGui(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access, QWidget *parent = nullptr);
    ~hcGui() override;

    RestorePage *restorePage() const { return m_restore; }
    // Shows the window and loads the account's listing the first time.
    void showRestore();

private:
    RestorePage *m_restore;
    bool m_started = false;
};
