/*
 * Carries out the wizard's requests for a device, backup folders and a sync folder, refusing bad
 * input before anything is changed. The outcome goes to the answer callback as one Error, either
 * before the function returns or when the task behind it completes. The steps share clientstate:
 * create_device records the device name that add_backup_folders reads, and setup_sync reads the
 * user name, so sign-in and device creation have to come first.
 */
#include "login/setuprequests.h"

#include "createdevicetask.h"
#include "hcsettings.h"
#include "hnetworkaccessmanager.h"
#include "logger.h"
#include "login/clientstate.h"
#include "requestsettings.h"
#include "serverpath.h"
#include "setup/setupsteps.h"
#include "shellfolder.h"
#include "taskfactory.h"
#include "whitelabel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace hauth::setuprequests {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("LOGIN"));
    return l;
}

QString slashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The slash added to the root keeps siblings apart: with root /data/app, /data/app/db is inside
// and /data/app2 is not. Only the root is cleaned here, so path has to arrive clean.
bool inside(const QString &path, const QString &root)
{
    const QString r = QDir::cleanPath(root);
    return path == r || path.startsWith(r + QLatin1Char('/'));
}

} // namespace

// Writes *why on refusal and leaves it alone on success; setup_sync relies on that to tell which
// of its two checks failed.
bool acceptable_path(const QString &raw, bool mustExist, QString *why)
{
    // Cleaning resolves ".." in the text first, so /data/x/../app is judged as /data/app by the
    // tests below.
    const QString path = QDir::cleanPath(slashes(raw));
    if (raw.isEmpty() || !QDir::isAbsolutePath(path)) {
        *why = QStringLiteral("not an absolute path: %1").arg(raw);
        return false;
    }
    if (QDir(path).isRoot()) {
        *why = QStringLiteral("the whole file system: %1").arg(raw);
        return false;
    }
    const QFileInfo info(path);
    // canonicalFilePath follows links but is empty for a missing file, hence the fallback. Both
    // spellings are tested below: real catches a link elsewhere that leads into the data folder,
    // path catches a link that lies in it and leads out.
    const QString real = info.exists() ? info.canonicalFilePath() : path;
    if (inside(real, app_dir_path()) || inside(path, app_dir_path())) {
        *why = QStringLiteral("inside the program's data folder: %1").arg(raw);
        return false;
    }
    if (mustExist && !info.isDir()) {
        *why = QStringLiteral("no such folder: %1").arg(raw);
        return false;
    }
    return true;
}

void create_device(const login_ipc::create_device_request_data &request,
    std::shared_ptr<HNetworkAccessManager> access, answer_fn answer)
{
    log().debug(QStringLiteral("connecting device"));
    if (request.devicename.trimmed().isEmpty()) {
        answer(Error(Error::InvalidRequest, QStringLiteral("No device name")));
        return;
    }
    const ServerPath target(request.devicename, request.displayname, QStringLiteral("LAPTOP"),
        HCSettings::instance()->clientId(), QString(), QString());
    auto *task = Hftp::start_task<Hftp::CreateDeviceTask>(target, access.get());
    const QString name = request.devicename;
    // The lambda holds access, so the network manager outlives the request even if the caller lets
    // go of it. The device name is recorded after the server has accepted it, so a failed attempt
    // leaves the old one.
    QObject::connect(task, &Hftp::NetworkRequest::finished, task, [task, access, name, answer]() {
        task->deleteLater();
        const Error err = task->lastError();
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("device connect error: %1").arg(err.message()));
            answer(err);
            return;
        }
        log().debug(QStringLiteral("device connected: %1").arg(name));
        clientstate::instance()->setDeviceName(name);
        Hftp::set_device_name(name.toUtf8());
        answer(Error());
    });
}

void add_backup_folders(const login_ipc::add_backup_folders_request_data &request, answer_fn answer)
{
    QList<defaultfolder> folders;
    // The paths are checked before any folder is added: one refused folder ends the whole request
    // with nothing set up. The position in the request becomes the first field of the entry.
    for (int i = 0; i < request.folders.size(); ++i) {
        const auto &pair = request.folders.at(i);
        QString why;
        if (!acceptable_path(pair.second, true, &why)) {
            log().warn(QStringLiteral("refused backup folder: %1").arg(why));
            answer(Error(Error::InvalidRequest, why));
            return;
        }
        folders.append({ i, pair.first, slashes(pair.second), Error() });
    }
    log().debug(QStringLiteral("adding %1 backup folders").arg(folders.size()));
    const int count = folders.size();
    setupsteps::current()->add_backup_folders(clientstate::instance()->deviceName(),
        app_dir_path() + QStringLiteral("/db"), folders, default_backup_excludes(),
        [answer, count](Error err) {
            if (err.code() != Error::NoError)
                log().warn(QStringLiteral("error adding backup folders: %1").arg(err.message()));
            else
                log().debug(QStringLiteral("added %1 backup folders").arg(count));
            answer(err);
        });
}

void setup_sync(const login_ipc::setup_sync_request_data &request, answer_fn answer)
{
    QString why;
    // The sync folder itself may be missing, but its parent has to be a folder: /home/u/Sync
    // passes when /home/u exists. If just the parent test fails, why is still empty and the
    // message is made from the request instead.
    if (!acceptable_path(request.local, false, &why)
        || !QFileInfo(QFileInfo(QDir::cleanPath(slashes(request.local))).absolutePath()).isDir()) {
        log().warn(QStringLiteral("refused sync folder: %1").arg(why.isEmpty() ? request.local : why));
        answer(Error(Error::InvalidRequest,
            why.isEmpty() ? QStringLiteral("no such folder: %1").arg(request.local) : why));
        return;
    }
    HCSettings *settings = HCSettings::instance();
    syncsetupdata data;
    data.username = clientstate::instance()->username();
    data.remote = QLatin1Char('/') + data.username + QStringLiteral("/Harvo/Sync");
    data.local = QDir::cleanPath(slashes(request.local));
    data.appdata = app_dir_path() + QStringLiteral("/db");
    data.databasepath = settings->syncDbPath();
    log().debug(QStringLiteral("setting up sync in %1").arg(data.local));
    const Error err = setupsteps::current()->setup_sync(data);
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("sync setup error: %1").arg(err.message()));
        answer(err);
        return;
    }
    const QString state = syncstate_file_path(data.local);
    if (!data.save(state)) {
        log().warn(QStringLiteral("sync setup save error %1").arg(state));
        answer(
            Error(Error::UnkownError, QCoreApplication::translate("login", "Unable to persist syncdata.")));
        return;
    }
    // Sync is switched on after both the set-up and the saved state file have succeeded, so a
    // failure above leaves these settings as they were.
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    settings->setSyncFolderLocation(data.local);
    log().trace(QStringLiteral("sync setup completed! %1").arg(QString::fromUtf8(data.toJson())));
    const WhiteLabel *brand = WhiteLabel::instance();
    // The shell entry is a convenience: its failure is logged and the answer stays a success.
    if (!shellutil::setup_windows_shell_folder(
            brand->shellFolderClsid(), shell_folder_icon(), data.local, brand->syncFolderName()))
        log().warn(QStringLiteral("Unable to add sync folder to quick access"));
    log().debug(QStringLiteral("sync setup in %1").arg(data.local));
    answer(Error());
}

} // namespace hauth::setuprequests
