#pragma once

#include "count.h"
#include "harvolinks.h"
#include "traymessage.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace HSync {
struct BlockState;
}

class MountpointModel;
class QAction;
class QMenu;
class QSystemTrayIcon;
class UploadErrorModel;
class transformmodel;

// The notification-area icon: the client's state as icon, tool tip and the
// first (disabled) menu line, the pause/resume and quit actions, and the
// client's notifications as balloon messages.
//
//   Initializing --endInitializing--> (state of the last transition)
//   transitions: Starting(0) -> Running(1) -> Pausing(2) -> Paused(3)
//                Paused(3) -> Resuming(4) -> Running(1)
//                any -> Quitting(5) / Stopping(6): both actions off
//   exception on top of any state: its text replaces the state's
//   Running, by what goes on: the service not answering uploads, uploading,
//   downloading, sync retrying, a sync problem, backup files waiting for a
//   retry, waiting for the schedule, else up to date
class HCSystemTray : public QObject
{
    Q_OBJECT
public:
    enum Transition {
        Starting = 0,
        Running = 1,
        Pausing = 2,
        Paused = 3,
        Resuming = 4,
        Quitting = 5,
        Stopping = 6,
        BothEnabled = 7,
    };

    // What the first menu line says, most pressing first.
    enum Status {
        Problem,
        Patching,
        Initializing,
        Connecting,
        PausingStatus,
        PausedStatus,
        ResumingStatus,
        QuittingStatus,
        ServiceUnreachable,
        Uploading,
        Downloading,
        SyncRetrying,
        SyncProblem,
        BackupProblem,
        ScheduleWaiting,
        UpToDate,
    };

    explicit HCSystemTray(QObject *parent = nullptr);
    ~HCSystemTray() override;

    int transition() const { return m_transition; }
    bool isInitializing() const { return m_initializing; }
    bool inException() const { return m_exception; }
    // What the first menu line and the tool tip say, and the icon's colour.
    Status status() const;
    QString statusText() const;
    QColor stateColour() const;
    QAction *pauseAction() const { return m_pause; }
    QAction *quitAction() const { return m_quit; }
    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *icon() const { return m_icon; }
    HarvoLinks links() const { return m_links; }

    // The lists whose problems the menu offers to show; either may be null.
    void setProblemModels(UploadErrorModel *uploadErrors, transformmodel *syncProblems);
    // The backup folders, whose rows tell when the schedule holds the backup; may be null.
    void setFolderModel(MountpointModel *folders);
    QAction *backupProblemAction() const { return m_backupProblem; }
    QAction *syncProblemAction() const { return m_syncProblem; }

    void showIcon();
    // Stops tray activity and hides the icon.
    void hide();

public slots:
    void openUrl(QString url);
    void receiveLinks(HarvoLinks links);
    void setException(bool exception);
    void setException(bool exception, QString message);
    void setTransitionText(int state);
    void endInitializing(bool done);
    // The start-up phase (StartupMode); phase 1, the migration of an older client, is shown.
    void setStartupMode(int mode);
    void showMessage(Harvo::TrayMessage message);
    void uploadProgress(Count done, Count total, qint64 rate);
    void downloadProgress(Count done, Count total, qint64 rate);
    // The summary of the sync operations that failed and wait for a retry.
    void BlockStateUpdated(std::shared_ptr<HSync::BlockState> state);

signals:
    void requestLinks();
    void showMainGui();
    void quit();
    void paused();
    void idle(bool idle);
    void showAbout();
    void showBackupProblems();
    void showSyncProblems();
    void GotShareCommand(QString path);
    // A message that was put on screen, with its texts.
    void messageShown(QString title, QString message);
    // A URL handed to the browser.
    void urlOpened(QString url);
    // The status or its text changed.
    void statusChanged(int status, QString text);

private:
    void refresh();
    void refreshProblems();
    void messageClicked();

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_status = nullptr;
    QAction *m_pause = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_backupProblem = nullptr;
    QAction *m_syncProblem = nullptr;
    bool scheduleHolds() const;
    // Backup files whose upload failed and that wait for a retry.
    int waitingUploads() const;

    UploadErrorModel *m_uploadErrors = nullptr;
    transformmodel *m_syncProblems = nullptr;
    MountpointModel *m_folders = nullptr;
    int m_transition = Starting;
    bool m_initializing = true;
    bool m_patching = false;
    bool m_exception = false;
    bool m_idle = true;
    QString m_exceptionText;
    // Kept apart: the idle report of one direction must not hide the other.
    QString m_uploadText;
    QString m_downloadText;
    int m_shownStatus = -1;
    QString m_shownText;
    unsigned int m_iconColour = 0;
    // The first line of the sync problems; empty while sync has none.
    QString m_syncText;
    HarvoLinks m_links;
    std::function<void()> m_clickAction;
};

// The process-wide tray, made by create_tray (a second call keeps the first).
HCSystemTray *create_tray();
HCSystemTray *tray_icon();
void show_tray();
