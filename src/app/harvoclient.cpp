// Construction and the start-up order of the application object.
#include "harvoclient.h"

#include "abstractmanagerworker.h"
#include "account/accountmanager.h"
#include "apisetup.h"
#include "applicationstate.h"
#include "backup/backupmodellinks.h"
#include "backup/mountpointmodel.h"
#include "backupengine.h"
#include "blocktexts.h"
#include "clientcontext.h"
#include "coordinator/backupmanager.h"
#include "count.h"
#include "crash/reporter.h"
#include "downloadmodel.h"
#include "downloadqueuemodel.h"
#include "engines/enginepair.h"
#include "engines/syncengine.h"
#include "errorhub.h"
#include "filesystem.h"
#include "folders/backupwrapper.h"
#include "front/sync.h"
#include "frontend/uploadstub.h"
#include "handlers/accountlockedexceptionhandler.h"
#include "handlers/autherrorexceptionhandler.h"
#include "handlers/exceptionhandlerregistry.h"
#include "handlers/networkdownexceptionhandler.h"
#include "handlers/serverconnectionerrorexceptionhandler.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "localdiskwarnings.h"
#include "logger.h"
#include "logging.h"
#include "login/login.h"
#include "main/hcgui.h"
#include "main/windowmanager.h"
#include "maintenance/crashwidgetcontainer.h"
#include "notices/backupnotices.h"
#include "ratecontroller.h"
#include "restore/restorejobstarter.h"
#include "restore/restorepage.h"
#include "restore/restoreresultnotice.h"
#include "sessionend.h"
#include "setup/appstorage.h"
#include "share/syncfilesharer.h"
#include "shellengineparts.h"
#include "start/startgate.h"
#include "startuphelpers.h"
#include "stub.h"
#include "syncfolder/syncfoldercontrols.h"
#include "telemetry/metricsreporter.h"
#include "threadcheck.h"
#include "timeutils.h"
#include "tlsconfig.h"
#include "tokens/store.h"
#include "tokens/storetokensource.h"
#include "tokenstore.h"
#include "transformmodel.h"
#include "transforms/index.h"
#include "tray/errorstation.h"
#include "tray/hcsystemtray.h"
#include "tray/notificationcenter.h"
#include "tray/notificationtranslator.h"
#include "tray/signindialogs.h"
#include "update/updateoffer.h"
#include "uploaderrormodel.h"
#include "uploadmodel.h"
#include "vss/vss_error_handler.h"
#include "vss/vssincludes.h"
#include "whitelabel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QThread>
#include <QTranslator>
#include <QWidget>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

// A macro because Q_FUNC_INFO names the function it is expanded in; a helper function would log
// its own name each time.
#define HC_TRACE_SELF() log().trace(QString::fromLatin1(Q_FUNC_INFO))

} // namespace

// Builds only what start() and its set-up steps rely on: the sync engine, the engine pair, the
// start gate and two threads that do not run yet. The hooks capture this and look the backup
// engine up when called, so they can be made before m_engines and before any backup engine exists.
HarvoClient::HarvoClient(QObject *parent)
    : QObject(parent)
    , m_backupThread(new QThread)
    , m_accountThread(new QThread)
{
    SyncEngine::Hooks syncHooks;
    syncHooks.setBackupSyncRoot = [this](const QString &root) {
        // There is no facade before setup_backup, nor with an engine handed in through
        // setBackupEngine; the sync folder is then not passed on.
        if (backupwrapper *facade = backupFacade())
            facade->set_sync_root(root);
    };
    syncHooks.backupRunning = [this] {
        const Engine *backup = m_engines->backup();
        // No backup engine counts as running; otherwise a wait for a missing sync folder would end
        // at its first retry in a setup without backup.
        return !backup || backup->isRunning();
    };
    m_syncEngine = std::make_shared<SyncEngine>(std::move(syncHooks));
    m_engines = std::make_unique<EnginePair>();
    m_gate = std::make_unique<StartGate>([this] { application_first_startup(); });
    // The pair shares the sync engine with m_syncEngine, so both see the same running state.
    m_engines->setSync(m_syncEngine);
    m_updateOffer = new UpdateOffer(this);
    connect(m_updateOffer, &UpdateOffer::versionFound, this, [this](const ClientVersion &version) {
        if (m_windows)
            m_windows->updateAvailable(version);
    });
    m_backupThread->setObjectName(QStringLiteral("backup"));
    m_accountThread->setObjectName(QStringLiteral("account"));
    setup_shutdown();
    srand(uint(QDateTime::currentDateTime().toSecsSinceEpoch()));
    // Signals that cross from the backup and account threads are queued, and Qt can queue an
    // argument only when its type is registered. The names given as text must match the spelling
    // in the signal declarations.
    Count::registerMetaType();
    qRegisterMetaType<Error>("Error");
    qRegisterMetaType<ExceptionHandler::ExceptionOutcome>("ExceptionHandler::ExceptionOutcome");
}

// Takes the object down in a fixed order: the open offer, the two threads, the account manager,
// the workers and then the process-wide threads. Each step relies on the one before having ended
// whatever could still call into the next.
HarvoClient::~HarvoClient()
{
    // An update offer still open would answer into the teardown.
    m_updateOffer->closeOffer();
    // The threads must not outlive their QThread objects: a running one
    // aborts the program when destroyed. Give each a bounded last chance and
    // leave it to the process exit when it does not end.
    bool accountThreadEnded = true;
    // A running account thread frees its manager as it ends; the quit hands
    // it over, unseen by the thread checker.
    if (m_accountThread && m_accountThread->isRunning()) {
        threadcheck::handOver(m_accountManager.data());
        // With the pointer cleared, the delete after the loop does nothing here, so the manager is
        // not freed a second time.
        m_accountManager.clear();
    }
    // The loop works on the addresses of the members so that it can null them. A thread that ends
    // is deleted; one that does not is left allocated, because deleting a running QThread aborts
    // the program.
    for (QThread **thread : { &m_backupThread, &m_accountThread }) {
        if (!quit_thread(*thread, 5000)) {
            log().warn(QStringLiteral("Thread %1 did not stop; leaving it to the exit")
                           .arg((*thread)->objectName()));
            // The account thread comes last, so its result is the one that stands: a stuck backup
            // thread gives true here, a stuck account thread false. In the latter case the manager
            // is left alone, as its thread may still be using it.
            accountThreadEnded = *thread != m_accountThread;
            *thread = nullptr;
            continue;
        }
        delete *thread;
        *thread = nullptr;
    }
    // The account manager went with its thread; one whose thread never ran
    // has no timer yet and ends here.
    if (accountThreadEnded)
        delete m_accountManager.data();
    // Workers the managers started (a scan opening its database) would
    // otherwise run on into the teardown of the statics and crash the exit;
    // with their managers' thread gone, none starts again.
    AbstractManagerWorker::stopAll(5000);
    quit_process_threads();
}

// Call this before start(): setup_backup keeps an engine it finds here and then makes no backup
// manager, facade or restore job starter of its own.
void HarvoClient::setBackupEngine(std::shared_ptr<Engine> engine)
{
    m_engines->setBackup(std::move(engine));
}

// Brings the application up in an order the steps depend on. The folders come before logging,
// which writes into them. The models and the API stub come before the backup part, which takes
// pointers to them. Backup and sync come before the tray, which connects only to those that exist
// by then. The tray is shown near the end, once its models and the proxy are set.
void HarvoClient::start()
{
    // The names are set before anything else because Qt builds its default settings and data
    // locations from them.
    WhiteLabel *brand = WhiteLabel::instance();
    QCoreApplication::setOrganizationDomain(brand->orgDomain());
    QCoreApplication::setOrganizationName(brand->orgName());
    QCoreApplication::setApplicationName(brand->appName());
    QCoreApplication::setApplicationVersion(QString::fromLatin1(HarvoClientVersion));
    // The program lives in the tray, so closing the last window must not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    m_sessionEnd = new SessionEndWatcher(this);
    connect(m_sessionEnd, &SessionEndWatcher::sessionEnding, this, &HarvoClient::end_session);

    if (!setup_appdir())
        qDebug("Unable to setup appdir properly");
    setup_errorhub();
    setup_logging();
    setup_tls();
    setup_language();
    setup_hauth();
    setup_hnote();

    HCSettings *settings = HCSettings::instance();
    // The limits are read once here; later changes reach the controller through the two
    // connections.
    RateController *rate = RateController::create(settings->maxUploads(), settings->uploadRate());
    connect(settings, &HCSettings::uploadRateChanged, rate, &RateController::changeRate);
    connect(settings, &HCSettings::maxUploadsChanged, rate, &RateController::changeMaxUploads);

    // Upload metrics go to the brand's metrics host, before the uploader exists.
    uplr::networkthread::start(
        clientcontext::hostUrl(brand->host(QStringLiteral("metrics"))), clientcontext::current().userAgent());

    // The uploader, told who this client is; locked files go through shadow copies.
    // Only a second start in this process finds it running; it goes on as it is.
    const Error uploader = hupl::uploadstub::initialize(clientcontext::current().allocateUrl());
    // A failure is only logged, and the configuration below is still applied to the uploader that
    // is already there.
    if (uploader.code() != Error::NoError)
        log().warn(QStringLiteral("Uploader already running: %1").arg(errorTypeName(uploader.code())));
    hupl::uploadstub::update_config(
        hupl::config { settings->devName(), QString::fromUtf8(clientcontext::current().userAgent()) });
    m_vssHandler = std::make_shared<vss_error_handler>();
    hupl::uploadstub::register_error_handler(m_vssHandler);

    // The user name is looked up when the store asks for it, so a sign-in under another name is
    // seen without creating the store again.
    TokenStore::create([] { return HCSettings::instance()->uname(); });

    // Both threads run before their managers are made, so a call queued to a manager after its
    // move can be served at once.
    m_backupThread->start(QThread::InheritPriority);
    m_accountThread->start(QThread::InheritPriority);

    // The stored account is read, changed and written back whole, so fields other than the two set
    // here keep their values. The user name is kept in lower case: "Ann" becomes "ann".
    Harvo::AccountInfo info = Harvo::ApplicationState::accountInfo();
    info.userName = settings->uname().toLower();
    info.deviceName = settings->devName();
    Harvo::ApplicationState::setAccountInfo(info);

    setup_models();
    setup_api();
    // The crash report task's reporter and dialog.
    Crashreporter::Reporter::install_factory();
    CrashWidgetContainer::install_factory();
    setup_backup();
    setup_sync();
    setup_account_manager();
    setup_handlers();
    setup_tray();

    // Connected before the direct call to setup_proxy below; that call applies the stored
    // settings, the connection later changes.
    connect(settings, &HCSettings::proxyChanged, this, &HarvoClient::setup_proxy);
    settings->checkSetupCompleted();
    clientcontext::setServerUrl(settings->serverUrl());
    clientcontext::setDevice(settings->clientId(), settings->sid(), settings->devName());
    setup_first_day_of_week();
    setup_proxy();
    show_tray();
    log().info(QStringLiteral("Starting %1").arg(brand->productName()));
    start_update_check();
}

// Prepares the data folder and answers false only when the database folder cannot be created. The
// log folder is then not made by this step either, and start() goes on all the same.
bool HarvoClient::setup_appdir()
{
    HC_TRACE_SELF();
    HCSettings *settings = HCSettings::instance();
    const QString dataFolder = app_dir_path();
    const QString db = dataFolder + QStringLiteral("/db");
    if (pathExists(db)) {
        // An existing database folder without this file means the sync state is gone, so the
        // set-up flag for sync is cleared.
        if (!pathExists(db + QStringLiteral("/dlsq.db"))) {
            log().trace(QStringLiteral("No sync db. Do a sync reset and upgrade"));
            settings->setSyncSetupCompleted(false);
        }
    } else {
        qDebug() << "No app dir" << db;
        if (!makePath(db))
            return false;
        // Only noted in the log: the completed set-up is kept, and the new folder starts out
        // empty.
        if (settings->isSetupCompleted())
            log().warn(QStringLiteral("Set-up completed but the databases folder was missing"));
    }
    // mkpath also succeeds when the folder is already there. setup_logging opens its file in this
    // folder later.
    QDir().mkpath(dataFolder + QStringLiteral("/log"));
    HVss::loadVssIncludes(dataFolder + QStringLiteral("/log/vss_includes"));
    prune_crash_dumps(dataFolder + QStringLiteral("/log"), MaxCrashDumpBytes);
    reset_database_file(db, QStringLiteral("dl.db"));
    reset_database_file(db, QStringLiteral("um.db"));
    trim_program_data_log(QStringLiteral("DEzozuZir.log"), 10000000);
    trim_vss_service_log();
    return true;
}

// Runs before the other set-up steps so that an error reported by one of them already has a
// listener. The error station asks this object to start or stop the engines; three of its four
// requests bring a function for what follows, which is moved on to the handler. Ending the
// application brings none.
void HarvoClient::setup_errorhub()
{
    HC_TRACE_SELF();
    m_errorHub = Errorhub::instance();
    connect(m_errorHub.get(), &Errorhub::new_error, this, &HarvoClient::new_error);
    connect(m_errorHub.get(), &Errorhub::repeat_error, this, &HarvoClient::repeat_error);

    m_errorStation = std::make_shared<errorstation>(app_dir_path());
    connect(m_errorStation.get(), &errorstation::start_everything, this,
        [this](errorstation::after_func after) { on_start_everything(std::move(after)); });
    connect(m_errorStation.get(), &errorstation::stop_everything, this,
        [this](errorstation::after_func after) { on_stop_everything(std::move(after)); });
    connect(m_errorStation.get(), &errorstation::stop_only_sync, this,
        [this](errorstation::after_func after) { on_stop_only_sync(std::move(after)); });
    connect(m_errorStation.get(), &errorstation::kill_application, this, [this] { on_kill_application(); });

    m_stateHub = new Harvo::ApplicationState;
    connect(m_stateHub, &Harvo::ApplicationState::AccountInfoChanged, this,
        [this](const Harvo::AccountInfo &info) { on_account_info_changed(info); });
}

// Configures the log from the settings. The trace comes last here, unlike in the other steps,
// because the appenders do not exist before.
void HarvoClient::setup_logging()
{
    HCSettings *settings = HCSettings::instance();
    const int level = log_level_from_text(settings->logLevel());
    const QString path = app_dir_path() + QStringLiteral("/log/") + WhiteLabel::instance()->logFileName();
    // A full disk costs log lines, never the program.
    localdisk::watchLogFile();
    // The leading :: picks the free function rather than this method of the same name. A failure
    // goes to stderr, as there is no log to write it to.
    if (!::setup_logging(5, 10485760, path, level, hlog::ConsoleAppender | hlog::RollingFileAppender))
        fputs("Error starting logging", stderr);
    HC_TRACE_SELF();
}

bool HarvoClient::setup_tls()
{
    HC_TRACE_SELF();
    return TLSConfig::ensure_loaded();
}

// Used for the first load and again as the slot for a language change. One translator object is
// kept and loaded anew. When the wanted language has no file, English is loaded and also written
// to the settings: "xx" without a file ends as "en", so the settings name the language really
// shown.
void HarvoClient::setup_language()
{
    HC_TRACE_SELF();
    HCSettings *settings = HCSettings::instance();
    const QString lang = settings->language();
    if (!m_translator)
        m_translator = new QTranslator(this);
    if (m_translator->load(QStringLiteral(":lang/client_%1.qm").arg(lang))) {
        QCoreApplication::installTranslator(m_translator);
        log().info((m_languageSet ? QStringLiteral("Language changed to [%1]")
                                  : QStringLiteral("Set language to [%1]"))
                       .arg(lang));
        m_languageSet = true;
    } else {
        log().warn(QStringLiteral("Unable to load language files for key '%1'").arg(lang));
        if (m_translator->load(QStringLiteral(":lang/client_en.qm"))) {
            QCoreApplication::installTranslator(m_translator);
            // The setting is written only when it differs, so a failed load of "en" does not set
            // "en" once more.
            if (lang != QLatin1String("en"))
                settings->setLanguage(QStringLiteral("en"));
        } else {
            log().warn(QStringLiteral("Unable to load provided language files for key 'en"));
        }
    }
    // The flag keeps the connection single. As this method is its own slot, connecting on each run
    // would double the calls: one for the first change, two for the second, four for the third.
    if (!m_languageConnected) {
        m_languageConnected = true;
        connect(settings, &HCSettings::languageChanged, this, &HarvoClient::setup_language);
    }
}

// Sets up the sign-in component: its configuration, the manager with its signals, the token
// source, the store and the dialogs. It needs the database folder from setup_appdir and runs
// before setup_handlers, whose authentication handler creates a store and starts sign-in sessions.
void HarvoClient::setup_hauth()
{
    HC_TRACE_SELF();
    HCSettings *settings = HCSettings::instance();
    if (!settings->isSetupCompleted())
        settings->clearHthValues();
    // The lookups fall back to empty values when the endpoint table has no such entry, so a
    // missing address does not stop the start here.
    hauth::hauthconfig config(clientcontext::current().userAgent(),
        clientcontext::current()
            .endpoints()
            .endpoints.value(QStringLiteral("api"))
            .value(QStringLiteral("api")),
        true);
    config.device_name = settings->devName();
    config.db_folder = app_dir_path() + QStringLiteral("/db");
    config.brand = WhiteLabel::instance()->brandCode();
    const hauth::signin_callbacks callbacks = hauth::application_callbacks();
    const std::shared_ptr<hauth::manager> manager = hauth::register_metatypes(callbacks.read, callbacks.write,
        callbacks.credentials, config, hauth::manager::timing::from_environment());
    // Connected before the store is initialized, so that a signal raised while it loads is not
    // missed.
    connect(manager.get(), &hauth::manager::initial_token_loaded, this, &HarvoClient::initial_token_loaded);
    connect(manager.get(), &hauth::manager::authentication_error, this, &HarvoClient::handle_auth_error);
    connect(manager.get(), &hauth::manager::customer_group_mismatch, this,
        [this](QString build, QString account) { invalid_customer_group_for_client(build, account); });
    // Every API task takes its token from the sign-in component.
    hauth::install_token_source();
    hauth::store::initialize();
    // The sign-in sessions ask the user through the application's dialogs.
    const std::shared_ptr<hauth::login> session = hauth::login::instance();
    // Given as functions, so the session can ask the user without depending on the dialog classes.
    session->set_crash_prompt(&SignInDialogs::askRestartAfterCrash);
    session->set_notice(&SignInDialogs::showAccountSwitchNotice);
}

// Creates the models that the backup part, the tray and the windows later receive as plain
// pointers. This object owns them, so they must outlive those users. No window exists yet, so the
// callbacks here check m_windows each time they run.
void HarvoClient::setup_models()
{
    HC_TRACE_SELF();
    HCSettings *settings = HCSettings::instance();
    m_syncProblems = std::make_unique<transformmodel>();
    m_mountpoints = std::make_unique<MountpointModel>();
    m_uploads = std::make_unique<UploadModel>();
    m_downloads = std::make_unique<DownloadModel>();
    m_downloadQueues = std::make_unique<DownloadQueueModel>();
    m_uploadErrors = std::make_unique<UploadErrorModel>();
    m_backupNotices = new BackupNotices(
        m_uploadErrors.get(),
        [this] {
            if (m_windows)
                m_windows->showMainWindow();
        },
        this);
    connect(settings, &HCSettings::pausedChanged, m_mountpoints.get(), &MountpointModel::pause_toggled);
    connect(m_uploadErrors.get(), &UploadErrorModel::errors_updated, this,
        &HarvoClient::upload_error_model_updated);
    connect(m_downloadQueues.get(), &DownloadQueueModel::job_ended, this,
        [](int, const RestoreJobResult &result) {
            Harvo::ApplicationState::postTrayMessage(restoreResultNotice(result));
        });
    // One lambda serves the first setting and later changes. On the first call there is no window
    // manager, so setup_tray passes the value to it after creating it.
    const auto useBytes = [this] {
        const bool bits = HCSettings::instance()->useBytes();
        m_uploads->setUseBytes(bits);
        m_downloads->setUseBytes(bits);
        if (m_windows)
            m_windows->setUseBits(bits);
    };
    useBytes();
    connect(settings, &HCSettings::settingsChanged, this, useBytes);

    // The sync-problem texts name the product and link to the brand's pages.
    const QString product = WhiteLabel::instance()->productName();
    m_syncProblems->setBrand(product);
    // The texts are made on request, not here, so the long text can use the links of a tray that
    // is created later. Until then it is built with empty links.
    m_syncProblems->setTexts([product](qint32 action) { return blocktexts::shortText(action, product); },
        [product](qint32 action) {
            const HCSystemTray *tray = tray_icon();
            const HarvoLinks links = tray ? tray->links() : HarvoLinks();
            return blocktexts::longText(action, product, links.link(1), links.link(2));
        });
    // Without a registry the model stays without a source and simply shows no problems.
    if (const std::shared_ptr<transforms::index> registry = transforms::index::instance())
        m_syncProblems->connectSource(registry.get());
}

// Builds the backup manager and its engine, moves the manager to the backup thread and lets it
// prepare there. Its signals come back to this object's thread through queued connections, because
// the two live on different threads. The models and the API stub must exist by now.
void HarvoClient::setup_backup()
{
    HC_TRACE_SELF();
    // Tests hand in an engine of their own.
    if (m_engines->backup())
        return;
    const BackupModels models = backupModelLinks(
        m_mountpoints.get(), m_uploadErrors.get(), m_downloads.get(), m_downloadQueues.get());
    // Shared between the manager, this object and the restore job starter, so the parts live as
    // long as any of them holds on.
    const auto parts = std::make_shared<ShellEngineParts>();
    m_backupManager = new BackupManager(models, parts);
    m_engineParts = parts;
    // The job manager is fetched through a function because it need not exist yet: the backup
    // manager has not been prepared at this point.
    m_restoreJobs = new RestoreJobStarter([parts] { return parts->jobManager(); },
        HCSettings::instance()->uname().toLower(), app_dir_path(), this);
    connectRestoreSink();
    // Moved before prepare is queued, so that prepare runs on the backup thread. Qt moves only
    // objects without a parent, which is why the manager is created without one.
    m_backupManager->moveToThread(m_backupThread);
    connect(m_backupManager, &BackupManager::uploadFinishedReport, this, &HarvoClient::UploadFinishedReport);
    connect(m_backupManager, &BackupManager::backup_finished, this, &HarvoClient::backup_finished);
    QMetaObject::invokeMethod(m_backupManager, &BackupManager::prepare, Qt::QueuedConnection);
    m_backupEngine
        = std::make_shared<BackupEngine>(std::make_shared<backupwrapper>(m_backupManager), m_backupManager);
    m_engines->setBackup(m_backupEngine);
    // The shell extension asks the backup engine about every path; those of
    // the sync folder only the sync engine can answer.
    backupwrapper *facade = m_backupEngine->facade();
    connect(facade, &backupwrapper::sync_path_query, this, [this, facade](QString path) {
        // Checked on each query, as the front end may be missing. An answer is still sent, so the
        // shell extension is not left waiting for this path.
        if (!m_sync) {
            log().trace(QStringLiteral("Cannot query sync paths when sync does not exist"));
            facade->sync_path_query_response(path, shellext::net::None);
            return;
        }
        // The answer may come after the facade is gone; the guarded pointer then drops it. An
        // error is answered with None, like a path sync knows nothing about.
        const QPointer<backupwrapper> guard(facade);
        m_sync->query(path, [guard](Error err, QString path, qint32 state) {
            if (guard)
                guard->sync_path_query_response(
                    path, err.code() ? shellext::net::None : shellext::net::pathStateFromInt(state));
        });
    });
    // Its menu's share of a sync folder file.
    m_sharer = std::make_unique<SyncFileSharer>(m_apiStub);
    connect(facade, &backupwrapper::share_file_path, m_sharer.get(), &SyncFileSharer::share);
}

// Creates the object that polls the account and connects its updates. A result is handled on this
// object's thread, because this is the context of the connection.
void HarvoClient::setup_account_manager()
{
    HC_TRACE_SELF();
    // Made here, then moved with its API handle: it polls, and hears the
    // answers, on the account thread only.
    m_accountManager = new AccountManager;
    m_accountManager->move_to_thread(m_accountThread);
    // Whoever quits the thread (a stop, the end of the session, this
    // object's destructor), the manager and its timers end on it.
    connect(m_accountThread, &QThread::finished, m_accountManager, &QObject::deleteLater);
    connect(m_accountManager, &AccountManager::updated, this,
        [this](Hftp::User user) { on_account_updated(user); });
}

// Queues the slot to the manager's own thread, so the call returns before the slot has run. Once
// the manager is gone the request is dropped.
void HarvoClient::invoke_account_manager(void (AccountManager::*slot)())
{
    if (m_accountManager)
        QMetaObject::invokeMethod(m_accountManager, slot, Qt::QueuedConnection);
}

// The library is initialized before its worker starts, and the stub is made last. setup_backup and
// setup_tray hand this stub on, so they must come later.
void HarvoClient::setup_api()
{
    const QByteArray userAgent = clientcontext::current().userAgent();
    (void)Hftp::init(userAgent, HCSettings::instance()->devName().toUtf8(),
        clientcontext::current().endpoints().endpoints); // always no error
    Hftp::start_worker();
    m_apiStub = Hftp::make_stub();
    connect(m_apiStub.get(), &Hftp::stub::client_disabled, this, [this] { on_client_disabled(); });
}

// Registers one handler for each name and none as "default". An exception that no handler claims,
// such as a Generic or a Server one, is therefore deleted by dispatch, which answers false.
void HarvoClient::setup_handlers()
{
    HC_TRACE_SELF();
    register_handler(QStringLiteral("authError"), new AuthErrorExceptionHandler(this));
    register_handler(
        QStringLiteral("serverConnectionError"), new ServerConnectionErrorExceptionHandler(this));
    register_handler(QStringLiteral("networkDownError"), new NetworkDownExceptionHandler(this));
    register_handler(QStringLiteral("accountLockedError"), new AccountLockedExceptionHandler(this));
}

void HarvoClient::register_handler(const QString &name, ExceptionHandler *handler)
{
    ExceptionHandlerRegistry::instance().add(name, handler);
    // outcome has two overloads, so the one with a value must be picked by its type; a plain
    // member pointer would be ambiguous.
    connect(handler, qOverload<ExceptionHandler::ExceptionOutcome>(&ExceptionHandler::outcome), this,
        &HarvoClient::emergencyOutcome);
}

void HarvoClient::emergencyOutcome(ExceptionHandler::ExceptionOutcome outcome)
{
    Q_UNUSED(outcome)
}

// Creates the tray and the window manager and wires them to the models, the settings and the
// engines. It comes after the other set-up steps because it takes their objects as they are at
// this moment: a sync front end or backup manager missing now is not connected later here.
void HarvoClient::setup_tray()
{
    HC_TRACE_SELF();
    network();
    HCSystemTray *tray = create_tray();
    connect(tray, &HCSystemTray::requestLinks, this, [this] { on_request_links(); });
    connect(m_stateHub, &Harvo::ApplicationState::NewTrayMessage, tray, &HCSystemTray::showMessage);
    connect(HCSettings::instance(), &HCSettings::startupModeChanged, tray,
        [tray](StartupMode mode) { tray->setStartupMode(mode); });
    // Notices from sync are turned into tray messages. One about a share is posted as a general
    // notice, the rest as transfer notices.
    notifications::notificationcenter::instance()->start(
        [](std::shared_ptr<notifications::notification> notice) {
            Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(
                NotificationTranslator::title(*notice), NotificationTranslator::message(*notice), {},
                notice->isShare() ? Harvo::TrayMessage::Notice : Harvo::TrayMessage::TransferNotice));
        });
    GuiModels models;
    models.mountpoints = m_mountpoints.get();
    models.uploads = m_uploads.get();
    models.downloads = m_downloads.get();
    models.downloadQueues = m_downloadQueues.get();
    models.uploadErrors = m_uploadErrors.get();
    models.syncProblems = m_syncProblems.get();
    m_windows = std::make_unique<WindowManager>(m_apiStub, network(), models, app_dir_path());
    connect_sync_controls();
    // Called a second time: the call in setup_backup found no window manager yet.
    connectRestoreSink();
    // The current values are passed by hand because the signals connected around here report only
    // later changes.
    m_windows->setPaused(HCSettings::instance()->isPaused());
    m_windows->setUseBits(HCSettings::instance()->useBytes());
    connect(HCSettings::instance(), &HCSettings::pausedChanged, m_windows.get(), &WindowManager::setPaused);
    connect(HCSettings::instance(), &HCSettings::startupModeChanged, m_windows.get(),
        [this](StartupMode mode) { m_windows->setStartupMode(mode); });
    connect(m_windows.get(), &WindowManager::pauseToggled, this, &HarvoClient::pause_toggled);
    connect(m_windows.get(), &WindowManager::linkActivated, tray, &HCSystemTray::openUrl);
    setup_window_requests();
    tray->setProblemModels(m_uploadErrors.get(), m_syncProblems.get());
    tray->setFolderModel(m_mountpoints.get());
    connect(tray, &HCSystemTray::showBackupProblems, m_windows.get(), &WindowManager::showUploadErrors);
    connect(tray, &HCSystemTray::showSyncProblems, m_windows.get(), &WindowManager::showSyncProblems);
    // A direct connection runs the lambda inside the model's signal, so the tray has left its
    // initializing state before the model goes on.
    connect(
        m_mountpoints.get(), &MountpointModel::idle, tray, [tray](bool idle) { tray->endInitializing(idle); },
        Qt::DirectConnection);
    connect(m_uploads.get(), &UploadModel::uploadProgress, tray, &HCSystemTray::uploadProgress);
    connect(m_downloads.get(), &DownloadModel::downloadProgress, tray, &HCSystemTray::downloadProgress);
    connect(tray, &HCSystemTray::showMainGui, this, [this] { show_main_window(); });
    // The file manager's menu: open the client, see an item on the web site.
    if (m_backupManager) {
        // The manager lives on the backup thread; with this object and the tray as receivers, the
        // slots run on their thread, where windows may be touched.
        connect(m_backupManager, &BackupManager::openWindowRequested, this, [this] { show_main_window(); });
        connect(m_backupManager, &BackupManager::RequestOpenViewOnline, tray, &HCSystemTray::openUrl);
    }
    // The demo run opens the window at once.
    if (qEnvironmentVariableIntValue("HARVO_OPEN_WINDOW") == 1)
        QTimer::singleShot(0, this, [this] { show_main_window(); });
    connect(tray, &HCSystemTray::quit, this, &HarvoClient::start_shutdown);
    connect(tray, &HCSystemTray::paused, this, &HarvoClient::pause_toggled);
    // Without a sync front end the tray works on, with no block states and no share command.
    if (m_sync) {
        connect(m_sync.get(), &HSync::Sync::errors, tray, &HCSystemTray::BlockStateUpdated);
        connect(tray, &HCSystemTray::GotShareCommand, m_sync.get(), &HSync::Sync::startShare);
    }
}

// While a sign-in session is open its dialog is brought forward instead, so the main window does
// not cover a question the user has to answer first.
void HarvoClient::show_main_window()
{
    if (hauth::login::isRunning()) {
        hauth::login::bringToFront();
        return;
    }
    m_windows->showMainWindow();
}

void HarvoClient::setup_first_day_of_week()
{
    HC_TRACE_SELF();
    // The backup scheduler takes the locale's first day once it exists in this build.
    log().debug(QStringLiteral("First day of week %1").arg(firstDayOfWeek()));
}

// Applies the proxy setting to the whole application. Mode 0 follows the system, 1 connects
// directly, 2 takes the proxy from the settings, and another value leaves the present proxy as it
// is.
void HarvoClient::setup_proxy()
{
    HC_TRACE_SELF();
    HCSettings *settings = HCSettings::instance();
    const int mode = settings->useProxy();
    // sender() is null when start() calls this directly, so only a real change is logged as one.
    if (sender())
        log().trace(QStringLiteral("Proxy settings changed %1").arg(mode));
    switch (mode) {
    case 0: {
        // Reset first, so that a proxy from an earlier setting does not stay when the system names
        // none.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        const QString site = QStringLiteral("https://") + WhiteLabel::instance()->host(QStringLiteral("web"));
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(
            QNetworkProxyQuery(QUrl(site), QNetworkProxyQuery::UrlRequest));
        if (proxies.isEmpty() || (proxies.size() == 1 && proxies.first().type() == QNetworkProxy::NoProxy)) {
            log().trace(QStringLiteral("No system proxy set"));
            break;
        }
        // The first real proxy in the system's list is taken for all connections: from direct, A,
        // B it is A. Direct entries are passed over, and B is not kept as a fallback.
        for (const QNetworkProxy &proxy : proxies) {
            if (proxy.type() == QNetworkProxy::NoProxy)
                continue;
            log().debug(QStringLiteral("Using proxy %1").arg(proxy.hostName()));
            QNetworkProxy::setApplicationProxy(proxy);
            break;
        }
        break;
    }
    case 1:
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    case 2: {
        QUrl url;
        url.setHost(settings->proxyHost(), QUrl::DecodedMode);
        url.setPort(settings->proxyPort());
        // QUrl accepts port 0, so the range is checked here as well. With port 0 or 70000 the
        // setting is logged and dropped, and the proxy used before stays in force.
        if (!url.isValid() || url.host().isEmpty() || settings->proxyPort() <= 0
            || settings->proxyPort() > 65535) {
            log().warn(QStringLiteral("Invalid proxy: %1").arg(url.toString()));
            break;
        }
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port()));
        // Name and password are added only when the setting asks for them, so old credentials left
        // in the settings are not sent.
        if (settings->useProxyAuth()) {
            proxy.setUser(settings->proxyUname());
            proxy.setPassword(settings->proxyPasswd());
        }
        QNetworkProxy::setApplicationProxy(proxy);
        break;
    }
    default:
        break;
    }
}

// Made on first use and then shared by its callers; as a child of this object it ends with it.
HNetworkAccessManager *HarvoClient::network()
{
    if (!m_network) {
        m_network = new HNetworkAccessManager;
        m_network->setParent(this);
    }
    return m_network;
}

// The restore page's downloads become restore jobs, whichever of the two
// is made first.
void HarvoClient::connectRestoreSink()
{
    // The main window is made when first shown, long after both.
    if (m_restoreJobs && m_windows) {
        // Reached only once both objects exist, which is on the later of the two calls, from
        // setup_backup or setup_tray. The unique connection keeps a repeated call from starting
        // each job twice.
        m_windows->setRevisionDownloadSink(m_restoreJobs);
        connect(m_windows.get(), &WindowManager::download_job_started, m_restoreJobs,
            &RestoreJobStarter::startJob, Qt::UniqueConnection);
    }
}

// Null before setup_backup and also with an engine handed in from outside, so callers must check
// the result.
backupwrapper *HarvoClient::backupFacade() const
{
    return m_backupEngine ? m_backupEngine->facade() : nullptr;
}

// Null until setup_backup has made the engine parts; after that the answer is whatever the parts
// hold at the time of the call.
ShellManager *HarvoClient::shellManager() const
{
    return m_engineParts ? m_engineParts->shellManager() : nullptr;
}

RevisionDownloadSink *HarvoClient::restoreDownloads() const
{
    return m_restoreJobs;
}
