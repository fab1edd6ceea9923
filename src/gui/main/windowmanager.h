#pragma once

#include "error.h"
#include "guimodels.h"
#include "jobs/downloadjobdescription.h"
#include "update/clientversion.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class AboutDialog;
class DownloadQueueWidget;
class NewNameDialog;
class UpdateRequiredBox;
class HNetworkAccessManager;
class QWidget;
class RevisionDownloadSink;
class StartupWindow;
class TransformWidget;
class UploadErrorWidget;
class hcGui;

namespace Hftp {
class stub;
}

// Owns the main window and the secondary windows: each is made on the first
// request to show it, raised on every later one, and closed and deleted
// when the application stops.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    WindowManager(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access,
        const GuiModels &models = GuiModels(), const QString &dataFolder = QString(),
        QObject *parent = nullptr);
    ~WindowManager() override;

    // The windows while they exist.
    hcGui *mainWindow() const;
    UploadErrorWidget *uploadErrorWindow() const;
    TransformWidget *syncProblemWindow() const;
    DownloadQueueWidget *downloadQueueWindow() const;
    StartupWindow *startupWindow() const;
    AboutDialog *aboutDialog() const;
    UpdateRequiredBox *updateRequiredBox() const;
    // The new-name questions still open, oldest first.
    QList<NewNameDialog *> newNamePrompts() const;
    // Where the restore page's downloads go, also for a window made later.
    void setRevisionDownloadSink(RevisionDownloadSink *sink);

signals:
    void pauseToggled();
    void linkActivated(QString url);
    // The sync folder's controls of the main window.
    void sync_toggled(bool on);
    void move_sync_to(QString parent);
    void please_push_intercom();
    void userRequestedClose();
    void update_button_clicked();
    // A restore job prepared by the restore wizard, to be run.
    void download_job_started(DownloadJobDescription job);

public slots:
    void showMainWindow();
    void showUploadErrors();
    void showSyncProblems();
    void showDownloadQueues();
    // The start-up phase (StartupMode): phase 1 shows the start-up window, others close it.
    void setStartupMode(int mode);
    void setPaused(bool paused);
    // The pause button while the engines stop or start:
    //
    //   Pause --click--> "Pausing..." (disabled) --setPaused(true)--> Resume
    //   Resume --click--> "Resuming..." (disabled) --setPaused(false)--> Pause
    //
    // Kept until the next setPaused, also for a window opened meanwhile, so
    // that no window offers a second pause while one runs.
    void setPauseButtonState(QString text, bool enabled);
    void setUseBits(bool bits);
    void stop();
    // Answers to sync_toggled and move_sync_to, for the main window when it is open.
    void sync_toggle_result(Error err);
    void sync_move_result(Error err);
    // update runs when the user asks for the available version.
    void showAbout(ClientVersion available, std::function<void()> update);
    void updateAvailable(ClientVersion version);
    void setUpdateRequired(QString text, QString informativeText);
    // Asks for another name for a backup folder; fn(path, name) adds it
    // with that name, a cancel adds nothing.
    void mountpoint_new_name(
        QString path, QString defaultname, QString reason, std::function<void(QString, QString)> fn);

private:
    void showUpdateRequired();
    void stopUpdateWindows();
    void raise(QWidget *window);

    std::shared_ptr<Hftp::stub> m_api;
    HNetworkAccessManager *m_access;
    GuiModels m_models;
    QString m_dataFolder;
    bool m_paused = false;
    // The passing state of the pause button; empty text when settled.
    QString m_pauseText;
    bool m_pauseEnabled = true;
    bool m_bits = true;
    RevisionDownloadSink *m_restoreSink = nullptr;
    QPointer<hcGui> m_window;
    QPointer<UploadErrorWidget> m_uploadErrors;
    QPointer<TransformWidget> m_syncProblems;
    QPointer<DownloadQueueWidget> m_downloadQueues;
    QPointer<StartupWindow> m_startup;
    QPointer<AboutDialog> m_about;
    std::function<void()> m_aboutUpdate;
    ClientVersion m_available;
    QPointer<UpdateRequiredBox> m_updateRequired;
    QString m_updateRequiredText;
    QString m_updateRequiredInfo;
    QList<QPointer<NewNameDialog>> m_newNames;
};
