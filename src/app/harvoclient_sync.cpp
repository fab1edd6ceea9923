// Sync in the application: its set-up at start, the repairs of what earlier
// runs left, and the main window's sync controls.
#include "harvoclient.h"

#include "account/accountmanager.h"
#include "applicationstate.h"
#include "clientcontext.h"
#include "config/syncdata.h"
#include "config/syncrootchoice.h"
#include "coordinator/backupmanager.h"
#include "engines/syncengine.h"
#include "factory/syncevents.h"
#include "filesystem.h"
#include "folders/backupwrapper.h"
#include "folders/mountpoint.h"
#include "folders/mountpointdatabase.h"
#include "front/sync.h"
#include "hcsettings.h"
#include "logger.h"
#include "main/windowmanager.h"
#include "manager/hsyncmanager.h"
#include "mountpointmodel.h"
#include "push/hnote.h"
#include "push/pushchannelwait.h"
#include "push/pushrouter.h"
#include "shellfolder.h"
#include "syncfolder/syncfoldercontrols.h"
#include "syncfolder/syncsettings.h"
#include "transformmodel.h"
#include "tray/errorstation.h"
#include "tray/hcsystemtray.h"
#include "tray/notificationcenter.h"
#include "whitelabel.h"

#include <QCoreApplication>

namespace {

// Brings sync up inside the application. setup_sync first settles the database path, the settings
// and the state file left on disk, then creates the front end m_sync and ties it to the engine,
// the tray, the backup facade and the problem list. connect_sync_controls builds its controls from
// that same m_sync, so setup_sync has to come first; window requests go into the controls and
// results return by callback. setup_hnote makes the push side, whose router turns its signals into
// account polls, connection changes and the connect queue.
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

} // namespace

void HarvoClient::connect_sync_controls()
{
    // The hooks look members up when they are called, not here. An error station, facade or
    // mountpoint model that is absent at that moment gives a default Error, no root change or an
    // empty list.
    SyncFolderControls::Hooks hooks;
    hooks.accountError = [this] { return m_errorStation ? m_errorStation->error() : Error(); };
    hooks.pushReady = [this] { return push_ready(); };
    hooks.setBackupSyncRoot = [this](const QString &root) {
        if (backupwrapper *facade = backupFacade())
            facade->set_sync_root(root);
    };
    hooks.backupFolders = [this] {
        QStringList paths;
        if (m_mountpoints) {
            for (const Mountpoint &folder : m_mountpoints->mountpoints()) {
                // Other mountpoint types and rows without a path are left out: a backup folder /a,
                // a backup row with an empty path and a /b of another type give just /a.
                if (folder.type == Mountpoint::BackupFolder && !folder.path.isEmpty())
                    paths << folder.path;
            }
        }
        return paths;
    };
    m_syncControls = std::make_unique<SyncFolderControls>(m_sync, std::move(hooks));
    // Direct, so the toggle begins inside the window's own emit. The result comes later through
    // the callback, which uses m_windows unchecked: the window manager must still be there when it
    // runs.
    connect(
        m_windows.get(), &WindowManager::sync_toggled, this,
        [this](bool on) {
            m_syncControls->toggle(on, [this](Error err) { m_windows->sync_toggle_result(err); });
        },
        Qt::DirectConnection);
    connect(
        m_windows.get(), &WindowManager::move_sync_to, this,
        [this](const QString &parent) {
            m_syncControls->move(parent, [this](Error err) { m_windows->sync_move_result(err); });
        },
        Qt::DirectConnection);
}

void HarvoClient::setup_hnote()
{
    log().trace(QString::fromLatin1(Q_FUNC_INFO));
    // The push host as a websocket URL: wss, or ws for a local service.
    QString url = clientcontext::hostUrl(WhiteLabel::instance()->host(QStringLiteral("push")));
    if (url.startsWith(QLatin1String("https://")))
        url.replace(0, 5, QStringLiteral("wss"));
    else if (url.startsWith(QLatin1String("http://")))
        url.replace(0, 4, QStringLiteral("ws"));
    HNote::setup(QString::fromUtf8(clientcontext::current().userAgent()), url,
        HCSettings::instance()->isSetupCompleted());
    m_hnote = HNote::create();
    m_push = new PushRouter(m_hnote, PushChannelWait::configuredWaitMs(), this);
    // The account manager lives on its own thread, so both kinds of poll go through
    // invoke_account_manager instead of a direct call.
    connect(m_push, &PushRouter::pollWanted, this, [this] { invoke_account_manager(&AccountManager::poke); });
    connect(m_push, &PushRouter::forcedPollWanted, this,
        [this] { invoke_account_manager(&AccountManager::force_poke); });
    connect(m_push, &PushRouter::connected, this, &HarvoClient::run_connect_queue);
    connect(m_push, &PushRouter::lost, this, [this] { set_is_connected(false); });
    connect(m_push, &PushRouter::waitOver, this, &HarvoClient::push_wait_over);
    // Direct, unlike the router's other connections, so on_client_disabled has run before the
    // router's emit returns.
    connect(
        m_push, &PushRouter::clientDisabled, this, [this] { on_client_disabled(); }, Qt::DirectConnection);
}

// quit_process_threads calls this as its last step, after the sync session and the updater were
// told to stop.
void HarvoClient::shutdown_push()
{
    HNote::shutdown();
}

void HarvoClient::setup_sync()
{
    log().trace(QString::fromLatin1(Q_FUNC_INFO));
    HSync::installSyncEvents();
    // Work the sync engine finished: uploads, downloads and remote deletes
    // are told; the other kinds of work are not.
    HSync::HSyncManager::setActivityNotifier([](const SyncActivity &activity) {
        // Kind 0 is posted as SyncUploaded with priority 0, kind 2 as Generic with priority 0 and
        // kind 6 as Generic with priority 1. Other kinds return before anything is posted.
        int priority = 0;
        int kind = notifications::notification::Generic;
        if (activity.kind == 0)
            kind = notifications::notification::SyncUploaded;
        else if (activity.kind == 6)
            priority = 1;
        else if (activity.kind != 2)
            return;
        notifications::notificationcenter::instance()->post(notifications::notification::create(
            priority, kind, Count(qint32(activity.count), activity.firstCounter), {}));
    });
    // Share changes seen on the sync thread reach the user as desktop notices.
    HSync::HSyncManager::setShareNotifier([](int kind, const QString &first, const QString &second) {
        notifications::notificationcenter::instance()->post(
            std::make_shared<notifications::notification>(kind, first, second, std::function<void()>()));
    });
    // The order matters. The location repair may change syncDbPath, which the review copies into a
    // state file that has no path; the patch may write that state file and sets the setup flag
    // without which the review returns at once. All three work on files and settings, so they run
    // before the front end is created.
    repair_sync_database_location();
    patch_sync_settings();
    review_sync_state();

    // value() answers a missing key with a default-made entry, so an endpoint set without these
    // names gives an empty string here, not a failure.
    const QString storage = clientcontext::current()
                                .endpoints()
                                .endpoints.value(QStringLiteral("default"))
                                .value(QStringLiteral("default"));
    m_sync = std::make_shared<HSync::Sync>(storage, storage, WhiteLabel::instance()->brandWebHost());
    // The engine is used unchecked and so must exist by now, while the facade and the backup
    // manager below may be absent.
    m_syncEngine->setFrontEnd(m_sync);
    // Direct, so the application state is already changed when the emit returns, on whichever
    // thread sync emits.
    connect(
        m_sync.get(), &HSync::Sync::working, this,
        [](bool working) { Harvo::ApplicationState::setSynching(working); }, Qt::DirectConnection);
    connect(m_sync.get(), &HSync::Sync::openUrl, this, [](QUrl url) {
        if (HCSystemTray *tray = tray_icon())
            tray->openUrl(url.toString());
    });
    if (backupwrapper *facade = backupFacade()) {
        // The download queue lives with the backup coordinator; it wires the
        // front end's download_please and download_completed itself.
        facade->attach_sync_downloads(m_sync.get());
        connect(facade, &backupwrapper::please_reupload, m_sync.get(), &HSync::Sync::reupload_please);
        connect(
            m_sync.get(), &HSync::Sync::abort_sync_downloads, facade, &backupwrapper::abort_sync_downloads);
    }
    if (m_backupManager)
        connect(m_backupManager, &BackupManager::RequestShareFolder, m_sync.get(), &HSync::Sync::startShare);
    // Each blocked sync operation becomes a row of the sync-problem list,
    // beside the tray's count of them.
    m_sync->connectBlockIndex(m_syncProblems.get());
}

// A database left at another place than the default one (a move that went
// half way) is brought back to the default place.
void HarvoClient::repair_sync_database_location()
{
    HCSettings *settings = HCSettings::instance();
    const QString current = settings->syncDbPath();
    const QString standard = settings->defaultSyncDbPath();
    if (current == standard)
        return;
    log().debug(QStringLiteral("sync db not in default location: %1 != %2").arg(current, standard));
    // Nothing to bring back: the default place keeps what it has.
    if (!pathExists(current))
        return;
    // A database already at the default place is set aside, so that the move finds the name free
    // and can be undone. With /d/s.db as the default, that file becomes /d/s.db.save and the stray
    // one becomes /d/s.db.
    const QString saved = standard + QStringLiteral(".save");
    // Asked before the rename, as afterwards the path is gone. The undo below needs to know
    // whether there was a file to put back.
    const bool hadDefault = pathExists(standard);
    if (hadDefault && !renameFile(standard, saved)) {
        log().trace(QStringLiteral("Could not move old db"));
        return;
    }
    // On failure the setting still names the current path, so the database stays in use where it
    // lies.
    if (!moveFile(current, standard)) {
        // Put the default one back where it was.
        if (hadDefault)
            renameFile(saved, standard);
        return;
    }
    const QString folder = settings->syncFolderLocation();
    // The state file keeps its own copy of the database path and must follow the move. A folder
    // without a loadable state file is passed over, and a failed save is logged without undoing
    // the move.
    if (const auto state = HSync::syncdata::load(syncsettings::stateFile(folder))) {
        (*state)->databasepath = standard;
        if (!(*state)->save(syncsettings::stateFile(folder)))
            log().warn(QStringLiteral("Unable to persist syncstate data"));
    }
    // The setting changes once the file is in place. The set-aside copy goes last, since until
    // then it is the way back.
    settings->setSyncDbPath(standard);
    deletePath(saved, true);
    log().debug(QStringLiteral(
        "successfully moved sync database back to default position after a possible move problem"));
}

// An installation of an older version kept no "sync/setup" setting.
void HarvoClient::patch_sync_settings()
{
    HCSettings *settings = HCSettings::instance();
    // Goes on for just one combination: completed is set but setup is not. The three settings
    // written further down end that combination, so a later start returns here.
    if (settings->isSyncSetup() || !settings->isSyncSetupCompleted())
        return;
    log().debug(QStringLiteral("Patching sync settings"));
    const QString folder = settings->syncFolderLocation();
    {
        MountpointDatabase database(
            app_dir_path() + QStringLiteral("/db/mm.db"), QStringLiteral("sync-patch-databaseconn"));
        if (database.open().code() == Error::NoError) {
            const Mountpoint redundant = database.findByPath(folder);
            // An id of -1 means that no row has this path. Failing to open the database or to
            // remove the row does not stop the patching.
            if (redundant.id != -1 && database.remove(redundant).code() != Error::NoError)
                log().warn(QStringLiteral("Unable to clear redundant sync reference in mountpointdb"));
            (void)database.close(); // always no error
        }
    }
    // A state file written into a folder that was never synced would let
    // the start adopt it.
    const HSync::SyncRootChoice choice = HSync::SyncRootChoice::judge(syncsettings::record(folder));
    // A refusal or a failed save is only logged; the settings below are written in either case.
    if (choice.verdict == HSync::SyncRootChoice::Refused)
        log().warn(QStringLiteral("Not patching sync state into %1: %2").arg(folder, choice.reason));
    else if (!syncsettings::record(folder).save(syncsettings::stateFile(folder)))
        log().warn(QStringLiteral("Unable to save patched syncdata"));
    else
        log().debug(QStringLiteral("Saved patch data to %1").arg(syncsettings::stateFile(folder)));
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    settings->setSyncSetupCompleted(false);
    const WhiteLabel *brand = WhiteLabel::instance();
    if (!shellutil::setup_windows_shell_folder(
            brand->shellFolderClsid(), shell_folder_icon(), folder, brand->syncFolderName()))
        log().warn(QStringLiteral("Unable to add sync folder to quick access"));
}

void HarvoClient::review_sync_state()
{
    HCSettings *settings = HCSettings::instance();
    if (!settings->isSyncSetup())
        return;
    const QString path = syncsettings::stateFile(settings->syncFolderLocation());
    const auto state = HSync::syncdata::load(path);
    if (!state) {
        log().warn(QStringLiteral("Unable to load syncdata for review: %1").arg(path));
        return;
    }
    // A path that is already there is kept, even if it differs from the settings. Filling just the
    // empty one means that a second run writes nothing.
    if (!(*state)->databasepath.isEmpty())
        return;
    (*state)->databasepath = settings->syncDbPath();
    if (!(*state)->save(path))
        log().warn(QStringLiteral("Unable to set updated database path"));
}
