/*
 * Runs the unattended set-up as a chain of steps on the Qt event loop: a step starts the next when
 * its work is done, or ends the loop with an exit code. run() refuses a bad record, starts the API
 * client and the sign-in, and queues the first step. Until a valid token arrives, the sign-in's
 * records stay in memory; then the settings and the data folder are erased and the records move to
 * the new storage. Later steps lean on what earlier ones stored, such as the user name in the
 * remote sync path.
 */
#include "setup/autosetup.h"

#include "apisetup.h"
#include "appdata.h"
#include "clientcontext.h"
#include "computername.h"
#include "createdevicetask.h"
#include "filesystem.h"
#include "hcsettings.h"
#include "hftpworker.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "logging.h"
#include "oidc/openidcconfigmaintainer.h"
#include "records/openidcconfig.h"
#include "serverpath.h"
#include "setup/setupsteps.h"
#include "shellfolder.h"
#include "storage/authstore.h"
#include "stub.h"
#include "syncrootrule.h"
#include "taskfactory.h"
#include "tokens/store.h"
#include "tokens/storetokensource.h"
#include "whitelabel.h"
#include "windowshelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#ifndef HARVO_SESSION_API_KEY
#error "HARVO_SESSION_API_KEY must be defined by the build"
#endif

namespace hauth {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("autosetup"));
    return l;
}

// 65536 bytes: reading from standard input stops there, and run() refuses a longer program
// argument before decoding it.
constexpr qint64 MaxRecordBytes = 64 * 1024;

QByteArray readRecordFromStdin()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.read(MaxRecordBytes).trimmed();
}

} // namespace

// The records of a sign-in that does not stand yet, kept in memory: the old
// installation's storage must neither answer for it nor be written before
// it stands. Once the old installation is erased they go to the new storage.
class heldrecords
{
public:
    QByteArray read(const QString &key)
    {
        QMutexLocker lock(&m_mutex);
        return m_target ? m_target->read(key) : m_records.value(key);
    }

    void write(const QString &key, const QByteArray &bytes)
    {
        QMutexLocker lock(&m_mutex);
        if (m_target)
            m_target->write(key, bytes);
        else
            m_records.insert(key, bytes);
    }

    // The lock is held through the whole copy, so a write() on another thread waits and lands
    // after it; released earlier, an old held value could overwrite a newer one. From here on
    // reads and writes go to target, which must not be null.
    void adopt(const std::shared_ptr<authstore> &target)
    {
        QMutexLocker lock(&m_mutex);
        m_target = target;
        for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
            m_target->write(it.key(), it.value());
        m_records.clear();
    }

    bool adopted()
    {
        QMutexLocker lock(&m_mutex);
        return m_target != nullptr;
    }

private:
    QMutex m_mutex;
    QHash<QString, QByteArray> m_records;
    std::shared_ptr<authstore> m_target;
};

QString autosetup_marker_path()
{
    return HCSettings::instance()->tempDir() + QStringLiteral("/harvoautosetup/is_running");
}

// Asking uses up the answer: the marker is deleted when found, so a second call returns false
// until it is made again. A failed deletion is only logged and the result is still true, since the
// marker was there.
bool isAutosetupRunning()
{
    const QString marker = autosetup_marker_path();
    log().debug(QStringLiteral("Checking for %1").arg(marker));
    if (!QFile::exists(marker))
        return false;
    log().debug(QStringLiteral("Found it!! : %1").arg(marker));
    const bool removed = deletePath(marker, true);
    log().debug(
        QStringLiteral("removed marker: %1").arg(removed ? QStringLiteral("yes") : QStringLiteral("no")));
    return true;
}

// Decided afresh at each call from whether the local folder has a db folder. reset_data_folder()
// therefore asks once and keeps the answer: with a local db just removed, a second call would name
// the roaming folder until db is made again.
QString autosetup::data_folder()
{
    // The choice the client makes (a local folder holding databases wins).
    const QString local = localAppDataPath();
    return QFileInfo(local + QStringLiteral("/db")).isDir() ? local : roamingAppDataPath();
}

autosetup::autosetup(const QByteArray &recordArgument, QObject *parent)
    : QObject(parent)
    , m_argument(recordArgument)
    , m_access(std::make_shared<HNetworkAccessManager>())
{
    Error::registerMetaType();
    // The install log lives in the private temporary folder, never in a shared one.
    setup_logging(1, 10485760, HCSettings::instance()->tempDir() + QStringLiteral("/harvoinstalllog.log"),
        int(hlog::Level::Trace), hlog::ConsoleAppender | hlog::RollingFileAppender);
}

// The body runs before the members are destroyed, so both shutdowns happen while the store, the
// held records and the other objects used by pending callbacks still exist.
autosetup::~autosetup()
{
    store::shutdown();
    Hftp::shutdown();
}

// Empties the folder rather than removing it, then makes sure that it and its log and db folders
// exist; mkpath() also succeeds for a folder that is already there. Returns 0, or exit code 9 for
// a failure at any point.
int autosetup::reset_data_folder()
{
    const QString folder = data_folder();
    if (folder.isEmpty()) {
        log().debug(QStringLiteral("empty appdatadir: APPDIR not set?"));
        return 9;
    }
    QDir dir(folder);
    if (dir.exists()) {
        // The lock this process holds on the folder stays: removed, it would
        // let a second client in while the set-up fills the folder.
        bool removed = true;
        const QFileInfoList entries
            = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (entry.fileName() == platform::dataFolderLockName())
                continue;
            // A link to a folder goes to QFile::remove(), so the contents it points at are not
            // walked and deleted. With the call on the left of &&, one failure does not stop the
            // remaining entries from being tried.
            if (entry.isDir() && !entry.isSymLink())
                removed = QDir(entry.filePath()).removeRecursively() && removed;
            else
                removed = QFile::remove(entry.filePath()) && removed;
        }
        if (!removed) {
            log().warn(QStringLiteral("unable to remove appdatadir: %1 => %2")
                           .arg(folder, QStringLiteral("not removed")));
            return 9;
        }
        log().debug(QStringLiteral("reset appdatadir: %1").arg(folder));
    }
    log().debug(QStringLiteral("setting up addatadir in %1").arg(folder));
    if (!QDir().mkpath(folder)) {
        log().debug(QStringLiteral("unable to mkpath: %1").arg(folder));
        return 9;
    }
    if (!QDir().mkpath(folder + QStringLiteral("/log"))) {
        log().debug(QStringLiteral("unable to create log dir: %1").arg(folder));
        return 9;
    }
    // Needed for more than holding databases: data_folder() recognizes a local data folder by this
    // one, so later calls keep choosing the same place.
    if (!QDir().mkpath(folder + QStringLiteral("/db"))) {
        log().debug(QStringLiteral("unable to create db dir: %1").arg(folder));
        return 9;
    }
    return 0;
}

int autosetup::run()
{
    // The record is checked before anything is erased: a mistyped installer
    // argument must leave an existing installation alone.
    const QByteArray text = m_argument == "-" ? readRecordFromStdin() : m_argument;
    auto config = std::make_shared<autosetupconfig>();
    if (text.size() > MaxRecordBytes || !autosetupconfig::from_base64(text, config.get())) {
        log().warn(QStringLiteral("set-up record missing or not a JSON object"));
        return 8;
    }
    // Without an account and its token the sign-in can only fail, after the
    // installation would already be gone.
    const QStringList missing = config->missing();
    if (!missing.isEmpty()) {
        log().warn(QStringLiteral("set-up record without %1").arg(missing.join(QStringLiteral(", "))));
        return 8;
    }
    // A sync folder that may never be one fails the record too, before the
    // installation is touched.
    if (!config->sync_folder.isEmpty()) {
        // A relative path would be read against whatever folder the
        // installer runs in; there is no folder the user meant.
        if (QDir::isRelativePath(config->sync_folder)) {
            log().warn(QStringLiteral("set-up record refused: sync-folder %1 is not an absolute path")
                           .arg(config->sync_folder));
            return 8;
        }
        const QString refusal = platform::syncRootRefusal(config->sync_folder, data_folder());
        if (!refusal.isEmpty()) {
            log().warn(QStringLiteral("set-up record refused: sync-folder %1 cannot be a sync folder: %2")
                           .arg(config->sync_folder, refusal));
            return 8;
        }
    }
    // Set only after the checks above and before the first step is queued: the steps use m_config
    // without testing it for null.
    m_config = config;

    HCSettings *settings = HCSettings::instance();
    const QString folder = data_folder();
    if (folder.isEmpty()) {
        log().debug(QStringLiteral("empty appdatadir: APPDIR not set?"));
        return 9;
    }
    // A folder that cannot be made is found before signing in; one that is
    // there is erased only once the sign-in stands.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        log().debug(QStringLiteral("unable to mkpath: %1").arg(folder));
        return 9;
    }

    log().trace(QStringLiteral("Starting setup"));
    const clientcontext context = clientcontext::current();
    // The device name the settings will hold once they are erased: none.
    (void)Hftp::init(context.userAgent(), QByteArray(), context.endpoints().endpoints); // always no error
    Hftp::start_worker();
    log().trace(QStringLiteral("initialization complete"));

    log().trace(QStringLiteral("starting auto setup: %1").arg(QString::fromUtf8(m_config->describe())));
    m_deviceName = m_config->device_name.isEmpty() ? platform::computerName() : m_config->device_name;

    // Signed in first, into memory; the installation is erased only once
    // the sign-in stands.
    m_held = std::make_shared<heldrecords>();
    hauthconfig cfg(context.userAgent(),
        Hftp::server_roots().value(QStringLiteral("api")).value(QStringLiteral("api")), true);
    cfg.device_name = m_deviceName;
    cfg.db_folder = folder + QStringLiteral("/db");
    cfg.brand = WhiteLabel::instance()->brandCode();
    // The callbacks share ownership of the held records instead of reaching them through this
    // object, so the records stay valid for as long as the sign-in keeps the callbacks.
    auto held = m_held;
    register_metatypes([held](const QString &key) { return held->read(key); },
        [held](const QString &key, const QByteArray &bytes) { held->write(key, bytes); },
        [settings, held]() {
            auto c = std::make_shared<credentials>();
            // Not the old installation's user.
            if (held->adopted())
                c->username = settings->uname();
            return c;
        },
        cfg);
    store::initialize();
    install_token_source();

    // Queued so that run() can return 0 first; the step then starts from the event loop the caller
    // enters.
    QMetaObject::invokeMethod(this, &autosetup::startcreatetoken, Qt::QueuedConnection);
    return 0;
}

// The order matters: the settings are cleared and the folder emptied before the new storage is
// created, because records adopted earlier would be wiped with the old ones. If the folder cannot
// be reset, adopt() is not reached and the held records stay in memory.
int autosetup::erase_installation()
{
    HCSettings *settings = HCSettings::instance();
    // The client's choice of data folder is made once per process, and
    // recorded in the settings: here, in those about to be erased.
    app_dir_path();
    {
        QSettings all(settings->filePath(), QSettings::IniFormat);
        all.clear();
        all.sync();
    }
    const int folderResult = reset_data_folder();
    if (folderResult != 0)
        return folderResult;
    clientcontext::setServerUrl(settings->serverUrl());
    m_authstore = authstore::create(settings, data_folder());
    m_held->adopt(m_authstore);
    settings->setRunAtStartUp(true);
    return 0;
}

// Loads the OpenID configuration, asks the store for a token with the record's e-mail and legacy
// token, and takes the result in the callback given to get(). Only a valid token leads on to the
// erase; a failed load ends with 6, a missing or invalid token with 1.
void autosetup::startcreatetoken()
{
    log().trace(QStringLiteral("evenloop started!"));
    const QString brand = WhiteLabel::instance()->brandCode();
    log().trace(QStringLiteral("loading openid config for %1").arg(brand));
    openidcconfigmaintainer::instance()->load(
        m_access.get(), brand,
        [this](std::shared_ptr<openidcconfig> cfg, bool loaded) {
            if (!loaded) {
                log().trace(QStringLiteral("error loading config :("));
                fail(QStringLiteral("unable to get openidtoken"), 6);
                return;
            }
            log().trace(QStringLiteral("loaded openid config"));
            log().trace(QStringLiteral("creating token"));
            m_store = store::create();
            m_store->auto_setup_create_token(m_config->email, m_config->token, cfg);
            m_store->get([this](std::shared_ptr<token> t, std::shared_ptr<error> e) {
                if (t && t->is_valid()) {
                    log().trace(QStringLiteral("token created"));
                    if (erase_installation() != 0) {
                        fail(QStringLiteral("unable to reset the data folder"), 9);
                        return;
                    }
                    setupaccount();
                    return;
                }
                fail(QStringLiteral("could not create token: %1").arg(e ? e->text() : QString()), 1);
            });
        },
        0);
}

void autosetup::setupaccount()
{
    m_stub = Hftp::make_stub();
    const QString base = Hftp::server_roots().value(QStringLiteral("api")).value(QStringLiteral("api"));
    Hftp::QStringHash params;
    params.insert(QStringLiteral("APIKEY"), QStringLiteral(HARVO_SESSION_API_KEY));
    m_stub->get_and_process(
        base + QStringLiteral("/session/v1/customer"),
        [this](QByteArray data, Error err) {
            if (err.code() != Error::NoError) {
                fail(QStringLiteral("could not get customer info: %1").arg(err.message()), 5);
                return;
            }
            // A reply that is not a JSON object, or whose username is absent or not a string,
            // gives an empty string here instead of an error, so the test below covers all of
            // these.
            const QString user
                = QJsonDocument::fromJson(data).object().value(QLatin1String("username")).toString();
            if (user.isEmpty()) {
                fail(
                    QStringLiteral("could not get customer info: %1").arg(QStringLiteral("no user name")), 5);
                return;
            }
            // startsetupsync() reads the name back from the settings, and so does the credentials
            // callback once the records are adopted.
            HCSettings::instance()->setUname(user);
            store::setUsername(user);
            log().trace(QStringLiteral("got customer information ok"));
            // Queued so that the next step runs from this object's own event loop and not inside
            // the reply callback.
            QMetaObject::invokeMethod(this, &autosetup::startsetupbackup, Qt::QueuedConnection);
        },
        params);
}

void autosetup::startsetupbackup()
{
    log().trace(QStringLiteral("connecting device %1").arg(m_deviceName));
    const ServerPath target(m_deviceName, m_deviceName, QStringLiteral("LAPTOP"),
        HCSettings::instance()->clientId(), QString(), QString());
    auto *task = Hftp::start_task<Hftp::CreateDeviceTask>(target, m_access.get());
    // Using this object as the context drops the connection when it is destroyed. The task is
    // freed with deleteLater() because it is still emitting the signal; its error can be read
    // until control returns to the loop.
    connect(task, &Hftp::NetworkRequest::finished, this, [this, task]() {
        task->deleteLater();
        const Error err = task->lastError();
        if (err.code() != Error::NoError) {
            fail(QStringLiteral("could not connect device: %1 => %2").arg(m_deviceName, err.message()), 4);
            return;
        }
        HCSettings::instance()->setDevName(m_deviceName);
        Hftp::set_device_name(m_deviceName.toUtf8());
        // Counts keywords, not folders: with "documents" and "music" it logs 2, although
        // folder_paths() drops the unknown one and yields at most one path.
        log().trace(
            QStringLiteral("pretending to setup %1 default folders").arg(m_config->default_folders.size()));
        startaddbackupfolders();
    });
}

void autosetup::startaddbackupfolders()
{
    const QStringList paths = m_config->folder_paths();
    if (paths.isEmpty()) {
        log().trace(QStringLiteral("no backupfolders to add. skipping step"));
        startsetupsync();
        return;
    }
    QList<defaultfolder> folders;
    // The second field is what follows the last slash: "/home/u/Documents" has it at index 7, so
    // mid(8) gives "Documents". Without a slash lastIndexOf() returns -1 and mid(0) keeps the
    // whole path.
    for (const QString &path : paths)
        folders.append({ 0, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), path, Error() });
    // When no other steps were installed, current() supplies basicsetupsteps, which refuses a
    // non-empty list, and the set-up ends with 7.
    setupsteps::current()->add_backup_folders(m_deviceName, data_folder() + QStringLiteral("/db"), folders,
        default_backup_excludes(), [this](Error err) {
            if (err.code() != Error::NoError) {
                log().trace(QStringLiteral("backupfolder add fail: %1").arg(err.message()));
                fail(err.message(), 7);
                return;
            }
            log().trace(QStringLiteral("added backup folders ok"));
            startsetupsync();
        });
}

void autosetup::startsetupsync()
{
    HCSettings *settings = HCSettings::instance();
    syncsetupdata data;
    data.username = settings->uname();
    // For the user "demo" this gives "/demo/Harvo/Sync". An empty name would give "//Harvo/Sync",
    // which setupaccount() rules out by refusing one.
    data.remote = QLatin1Char('/') + data.username + QStringLiteral("/Harvo/Sync");
    data.local = m_config->sync_folder.isEmpty() ? settings->syncFolderLocation() : m_config->sync_folder;
    data.appdata = data_folder() + QStringLiteral("/db");
    data.databasepath = settings->syncDbPath();
    const Error err = setupsteps::current()->setup_sync(data);
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("unable to setup stuff: %1").arg(err.message()));
        fail(err.message(), 2);
        return;
    }
    // Must follow setup_sync(): basicsetupsteps creates the folder there and deletes an old state
    // file, so a file saved earlier would be lost.
    if (!data.save(syncstate_file_path(data.local))) {
        fail(QStringLiteral("unable to save syncdata :("), 3);
        return;
    }
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    settings->setSyncFolderLocation(data.local);
    const WhiteLabel *brand = WhiteLabel::instance();
    // A failure here is logged and not fatal: the set-up still completes with exit code 0.
    if (!shellutil::setup_windows_shell_folder(
            brand->shellFolderClsid(), shell_folder_icon(), data.local, brand->productName()))
        log().trace(QStringLiteral("unable to setup windows shell folder"));
    log().trace(QStringLiteral("i think thats it!"));
    // Comes after the other settings, so that set-up is not marked completed while the sync values
    // are still being stored.
    settings->setupCompleted();
    log().trace(QStringLiteral("finishing up!"));
    succeed();
}

void autosetup::succeed()
{
    log().trace(QStringLiteral("finished autosetup ok"));
    end(0);
}

// Does not stop the calling step: the caller must return after it, or the following step would
// still start.
void autosetup::fail(const QString &message, int code)
{
    log().trace(QStringLiteral("Ops: something went wrong: %1").arg(message));
    end(code);
}

// Only the first outcome counts: a late callback that fails after the end neither changes the exit
// code nor starts a second timer. The 10 ms timer lets the current call return to the loop before
// exit() is called, and is dropped if this object is destroyed first.
void autosetup::end(int code)
{
    if (m_ended)
        return;
    m_ended = true;
    log().trace(QStringLiteral("exit in 10ms"));
    HNetworkAccessManager::disable_network();
    QTimer::singleShot(10, this, [code]() { QCoreApplication::exit(code); });
}

} // namespace hauth
