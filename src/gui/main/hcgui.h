#pragma once

#include "guimodels.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class BackupFoldersPage;
class HNetworkAccessManager;
class QListWidget;
class QStackedWidget;
class RestorePage;
class SettingsPage;
class StatusPage;
class TransfersPage;

namespace Hftp {
class stub;
}
namespace HFTP {
class ReportCrashTask;
}

// The main window: a list of pages on the left (status, backup folders,
// restore, transfers, settings) and the chosen page beside it.
class hcGui : public QMainWindow
{
    Q_OBJECT

public:
    enum Page { Status, BackupFolders, Restore, Transfers, Settings };
    // (title, text) -> whether the user confirmed; tests answer themselves.
    using Confirm = std::function<bool(const QString &, const QString &)>;

    hcGui(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access,
        const GuiModels &models = GuiModels(), const QString &dataFolder = QString(),
        QWidget *parent = nullptr);
    ~hcGui() override;

    RestorePage *restorePage() const { return m_restore; }
    StatusPage *statusPage() const { return m_status; }
    BackupFoldersPage *backupFoldersPage() const { return m_folders; }
    TransfersPage *transfersPage() const { return m_transfers; }
    SettingsPage *settingsPage() const { return m_settings; }
    Page currentPage() const;
    void showPage(Page page);
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }

    // Shows the window; the restore page loads the account's listing the first time.
    void showWindow();
    // Shows the window on the restore page.
    void showRestore();

signals:
    void pauseToggled();
    void showBackupProblems();
    void showSyncProblems();
    void showDownloadQueues();

public slots:
    void setPaused(bool paused);
    void setPauseButtonState(const QString &text, bool enabled);
    void setUseBits(bool bits);
    void on_s_unlinkPushbutton_clicked();
    // Collects the logs and crash dumps and offers to send them; force (Ctrl
    // held) asks first.
    void show_crash_reporter(bool force);

private:
    QListWidget *m_nav;
    QStackedWidget *m_pages;
    StatusPage *m_status;
    BackupFoldersPage *m_folders;
    RestorePage *m_restore;
    TransfersPage *m_transfers;
    SettingsPage *m_settings;
    HNetworkAccessManager *m_access;
    QString m_dataFolder;
    // Reports still running; each deletes itself when over.
    QList<QPointer<HFTP::ReportCrashTask>> m_crashReports;
    Confirm m_confirm;
    bool m_started = false;
};
