#pragma once

#include "accountinfo.h"
#include "count.h"
#include "error.h"
#include "exceptionmanager.h"
#include "handlers/exceptionhandler.h"
#include "update/clientversion.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class AccountManager;
class BackupEngine;
class BackupNotices;
class BackupManager;
class backupwrapper;
class ShellEngineParts;
class ShellManager;
class ShutdownSequence;
class StartAccountRead;
class StartGate;
class EnginePair;
class SyncEngine;
class SyncFileSharer;
class SyncFolderControls;
class UpdateOffer;
class ClientUpdater;
class errorstation;
class Errorhub;
class HNetworkAccessManager;
class Patch;
class PushRouter;
class QThread;
class RestoreJobStarter;
class RevisionDownloadSink;
class QTranslator;
class SessionEndWatcher;
class vss_error_handler;
class WindowManager;
class MountpointModel;
class UploadModel;
class DownloadModel;
class DownloadQueueModel;
class UploadErrorModel;
class transformmodel;
namespace hauth {
class store;
}
namespace Harvo {
class ApplicationState;
}
namespace HNote {
class hnote;
}
namespace HSync {
class Sync;
class syncdata;
} // namespace HSync
namespace Hftp {
class stub;
class User;
} // namespace Hftp

// main() needs it before any HarvoClient exists.
inline constexpr char HarvoClientVersion[] = "3.2.90.974";

// The application object of HarvoClient: builds every long-lived component
// in a fixed order, opens the start gate, starts and stops the engines as a
// pair, and reacts to what the components report. Main thread only.
//
// Start:
//   start() --> waiting for the gate (update answer + stored token)
//     --> first start-up (account read) --> start loop
//           |-- error: wait for a connection / for an unlock
//           |-- paused: nothing started
//           '-- ok: engines started, start-up mode Done
// Stop:
//   running --stop()--> stopping (engines stop, forced limit armed)
//     --> threads quit --> event loop quits
//   end of session (SIGTERM/SIGHUP) --> threads quit --> event loop quits
//
// The gate's halves, the engine pair, the way out of a stop, the sync
// controls, the sharing of a sync folder file, the notices of backup's
// results, the update offer, the push channel's routing and the start's read
// of the account are objects of their own (StartGate, EnginePair,
// ShutdownSequence, SyncFolderControls, SyncFileSharer, BackupNotices,
// UpdateOffer, PushRouter, StartAccountRead); this class wires them and
// forwards to them.
//
// Components of subsystems this build does not have are skipped in the start
// order; the gate's halves they would answer are answered by the application
// itself (no sign-in: "no stored token").
class HarvoClient : public QObject
{
    Q_OBJECT
public:
    explicit HarvoClient(QObject *parent = nullptr);
    ~HarvoClient() override;

    void start();

    // Stops the engines and then the program; a second call while one runs is refused.
    void stop();
    // How long a stop may take before the forced shutdown (tests shorten it).
    void setShutdownLimit(int ms);
    int shutdownLimit() const;
    // How often a disabled client checks for its update and reminds the user (tests shorten it).
    void setDisabledReminderInterval(int ms) { m_disabledReminderMs = ms; }

    // A part of the engine that starts and stops asynchronously, reached
    // from the main thread; completions run in the main thread.
    class Engine
    {
    public:
        virtual ~Engine() = default;
        virtual bool isRunning() const = 0;
        virtual bool isStopping() const = 0;
        virtual void start(std::function<void(Error)> done) = 0;
        virtual void stop(std::function<void(Error)> done) = 0;
        // Asks the engine to stop hard at the next stop.
        virtual void setHardStop(bool) { }
        virtual void retryErrors() { }
    };
    // The backup engine; null while this build has none.
    void setBackupEngine(std::shared_ptr<Engine> engine);

    void start_components(std::function<void()> after);
    void stop_components(std::function<void()> after);
    void set_is_connected(bool connected);
    void poke();

    bool isStopping() const;
    bool isDisabled() const { return m_disabled; }
    // The main window's owner, once the tray is set up.
    WindowManager *windowManager() const { return m_windows.get(); }
    // Where the restore browser's downloads go: restore jobs of the backup engine.
    RevisionDownloadSink *restoreDownloads() const;
    bool startedOk() const { return m_startedOk; }
    // The upload error list, once the models are made.
    UploadErrorModel *uploadErrorModel() const { return m_uploadErrors.get(); }
    // The sync front end, once set up.
    HSync::Sync *syncFrontEnd() const { return m_sync.get(); }
    // The backup engine's main-thread facade, once set up; null with an engine a test handed in.
    backupwrapper *backupFacade() const;
    // The file manager extension's end in the backup engine, once the engine has made it.
    ShellManager *shellManager() const;

public slots:
    void processException(ExceptionManager::ExceptionInfo info);
    void start_shutdown();
    void external_quit_called();
    void message_received(QString message);

private slots:
    void initial_token_loaded(bool ok);
    void upload_error_model_updated(int errorcount);
    void show_capacity_error_dialog();
    void display_error(QString title, QString message);
    void application_update_check_completed(bool newversion, QString version);
    void UploadFinishedReport(Count completed, Count errors);
    void backup_finished(QString mountpointname, Count count);
    void pause_toggled();
    void shutdown_timeout();
    void do_shutdown_soon(int ms);
    void do_shutdown_sooner();
    void do_shutdown();
    void application_start_loop(Error err);
    void new_error(Error err, QString context);
    void repeat_error(Error err, QString context);
    void setup_proxy();
    void setup_language();
    void handle_auth_error();
    void end_session(int signal);
    void emergencyOutcome(ExceptionHandler::ExceptionOutcome outcome);

private:
    void connectRestoreSink();
    RestoreJobStarter *m_restoreJobs = nullptr;
    // Set-up steps, in the order start() runs them.
    bool setup_appdir();
    void setup_errorhub();
    void setup_logging();
    bool setup_tls();
    void setup_hauth();
    void setup_api();
    void setup_account_manager();
    void setup_models();
    void setup_backup();
    void setup_hnote();
    static void shutdown_push();
    void setup_sync();
    void repair_sync_database_location();
    void patch_sync_settings();
    void review_sync_state();
    bool isSyncRunning() const;
    void setup_handlers();
    void register_handler(const QString &name, ExceptionHandler *handler);
    void setup_tray();
    void show_main_window();
    void setup_first_day_of_week();

    // The start gate.
    void start_update_check();
    void on_update_availiable(bool newversion, ClientVersion version);
    void application_first_startup();
    void first_startup_finished(Error err);
    void start_setup(std::function<void(Error)> after);
    void pre_hauth_signed_in(Error err);
    void rename_session();
    void start_hnote();
    void push_wait_over();
    // The engines may run as far as the push channel goes: it is connected,
    // or its bounded wait is over.
    bool push_ready() const;
    void run_connect_queue();
    // User attributes for the customer-messaging tool; once per process.
    void setup_intercom();
    void push_intercom();
    void notify_started_paused();
    void pause();

    // Quits a thread with a bounded wait; answers whether it ended.
    static bool quit_thread(QThread *thread, int waitMs);
    void quit_process_threads();
    void setup_shutdown();

    // Reactions.
    void on_start_everything(std::function<void()> after);
    void on_stop_everything(std::function<void()> after);
    void on_stop_only_sync(std::function<void()> after);
    void on_kill_application();
    void on_account_info_changed(const Harvo::AccountInfo &info);
    void on_account_updated(const Hftp::User &user);
    void invalid_customer_group_for_client(QString build_group, QString account_group);
    void invoke_account_manager(void (AccountManager::*slot)());
    bool quit_account_thread(int waitMs);
    void on_client_disabled();
    void remind_disabled_client();
    void update_disabled_client();
    // What the windows ask of the application (About, close, a backup folder's name).
    void setup_window_requests();
    void show_about();
    void user_requested_close();
    void on_request_links();
    // The main window's sync controls.
    void connect_sync_controls();

    HNetworkAccessManager *network();

    QTranslator *m_translator = nullptr;
    Harvo::ApplicationState *m_stateHub = nullptr;
    bool m_linksRequested = false;
    bool m_groupMismatch = false;
    // The wrong-edition question is on the screen.
    bool m_groupMismatchAsked = false;
    bool m_disabled = false;
    int m_disabledReminderMs = 600000;
    QThread *m_backupThread = nullptr;
    QThread *m_accountThread = nullptr;
    HNetworkAccessManager *m_network = nullptr;
    // Ends on its own thread as that thread finishes (its poll timer lives there).
    QPointer<AccountManager> m_accountManager;
    BackupManager *m_backupManager = nullptr;
    std::shared_ptr<ShellEngineParts> m_engineParts;
    // The same engine when it is the real one, kept typed for its facade.
    std::shared_ptr<BackupEngine> m_backupEngine;
    std::shared_ptr<HSync::Sync> m_sync;
    // Sync's half of the engine pair.
    std::shared_ptr<SyncEngine> m_syncEngine;
    std::unique_ptr<EnginePair> m_engines;
    // Held here, not as children: they hold the front end and the API handle,
    // which must go with the members, not after them.
    std::unique_ptr<SyncFolderControls> m_syncControls;
    std::shared_ptr<HNote::hnote> m_hnote;
    // The push channel's notices, connects and bounded wait; a child.
    PushRouter *m_push = nullptr;
    std::shared_ptr<Errorhub> m_errorHub;
    std::shared_ptr<errorstation> m_errorStation;
    bool m_startedOk = false;
    bool m_startedOnce = false;
    std::shared_ptr<Hftp::stub> m_apiStub;
    std::unique_ptr<SyncFileSharer> m_sharer;
    std::vector<std::function<void()>> m_onConnectQueue;
    std::vector<std::function<void()>> m_onUnlockQueue;
    SessionEndWatcher *m_sessionEnd = nullptr;
    std::shared_ptr<vss_error_handler> m_vssHandler;
    ShutdownSequence *m_shutdown = nullptr;
    // The tray's word on backup's results, the daily account-full message among them.
    BackupNotices *m_backupNotices = nullptr;
    ClientUpdater *m_updater = nullptr;
    // What is done with the updater's news; a child.
    UpdateOffer *m_updateOffer = nullptr;
    std::unique_ptr<StartGate> m_gate;
    // The start's read of the account; a child, made with the first read.
    StartAccountRead *m_accountRead = nullptr;
    // The migration runner of the current first start-up.
    std::shared_ptr<Patch> m_patch;
    bool m_languageConnected = false;
    bool m_languageSet = false;
    Harvo::AccountInfo m_lastAccountInfo;
    // Customer groups whose attributes go to the customer-messaging tool.
    QSet<QString> m_intercomGroups;
    // The item models the windows show; made once, kept until exit.
    std::unique_ptr<transformmodel> m_syncProblems;
    std::unique_ptr<MountpointModel> m_mountpoints;
    std::unique_ptr<UploadModel> m_uploads;
    std::unique_ptr<DownloadModel> m_downloads;
    std::unique_ptr<DownloadQueueModel> m_downloadQueues;
    std::unique_ptr<UploadErrorModel> m_uploadErrors;
    // Before the models and the network object, which the windows use.
    std::unique_ptr<WindowManager> m_windows;
    // Kept until the rename answers: a dropped store is never answered.
    std::shared_ptr<hauth::store> m_sessionStore;
};
