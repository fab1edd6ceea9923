// The main window's sync controls: sync on and off, and moving the sync
// folder into another folder.
#include "harvoclient.h"

#include "config/syncdata.h"
#include "config/syncrootchoice.h"
#include "filesystem.h"
#include "folders/backupwrapper.h"
#include "folders/mountpoint.h"
#include "front/sync.h"
#include "hcsettings.h"
#include "logger.h"
#include "main/windowmanager.h"
#include "mountpointmodel.h"
#include "pathcase.h"
#include "push/hnote.h"
#include "textutils.h"
#include "tray/errorstation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {

// Answers the main window's two sync requests, on or off and move, and reports the outcome through
// sync_toggle_result or sync_move_result. Both requests first have m_sync load the state of the
// current folder, which may be rebuilt from the settings. A move is checked against forbidden
// places, stops a running sync, moves the folder, stores the new paths and starts sync again. The
// backup side's sync root is emptied for the move and given back if sync had been running.
// Callbacks use m_windows unchecked, so it must outlive them.
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

#define HC_TRACE_SELF() log().trace(QString::fromLatin1(Q_FUNC_INFO))

QString stateFile(const QString &folder)
{
    return folder + QStringLiteral("/.harvoboxsyncstate");
}

// The path as the file system resolves it where it exists, else as given.
QString resolved(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath follows links but is empty for a path that does not exist. The fallback
    // just tidies the text, so /a/../b becomes /b with no link followed.
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

// The order of the arguments does not matter: /u/docs and /u/docs/box match either way round,
// while the siblings /u/docs and /u/pics do not.
bool sameOrWithin(const QString &a, const QString &b)
{
    return platform::samePath(a, b) || isSubPath(a, b, platform::pathCaseSensitivity())
        || isSubPath(b, a, platform::pathCaseSensitivity());
}

} // namespace

void HarvoClient::connect_sync_controls()
{
    // Direct connections run the handlers inside the emit, so an early refusal reaches the window
    // before its signal call returns.
    connect(
        m_windows.get(), &WindowManager::sync_toggled, this, [this](bool on) { on_sync_toggled(on); },
        Qt::DirectConnection);
    connect(
        m_windows.get(), &WindowManager::move_sync_to, this,
        [this](const QString &parent) { on_move_sync_to(parent); }, Qt::DirectConnection);
}

void HarvoClient::set_backup_sync_root(const QString &root)
{
    // Does nothing without a backup facade, so callers need no check. They pass an empty root
    // while sync is off or its folder is being moved.
    if (backupwrapper *facade = backupFacade())
        facade->set_sync_root(root);
}

// The front end takes the state file of root; where it has none it can use,
// the settings' configuration is written there again. A state file of
// another folder, account or remote is never replaced: that folder is not
// this sync folder.
Error HarvoClient::reload_sync_state(const QString &root)
{
    const HSync::syncdata record = sync_settings_record(root);
    if (m_sync->loadState(record))
        return Error();
    // Judged before anything is deleted or written, so a refused folder keeps its state file as it
    // was.
    const HSync::SyncRootChoice choice = HSync::SyncRootChoice::judge(record);
    if (choice.verdict == HSync::SyncRootChoice::Refused) {
        log().warn(QStringLiteral("Not recreating the sync config in %1: %2").arg(root, choice.reason));
        return Error(
            Error::InvalidState, tr("%1 is not this computer's sync folder: %2.").arg(root, choice.reason));
    }
    if (pathExists(stateFile(root))) {
        log().warn(QStringLiteral("recreating sync config file"));
        deletePath(stateFile(root), false);
    } else {
        log().warn(QStringLiteral("sync config file does not exist. recreating"));
    }
    // A failed save is not an error by itself: the second load below decides whether the folder
    // can be used.
    if (!record.save(stateFile(root)))
        log().warn(QStringLiteral("Unable to save syncdata"));
    if (!m_sync->loadState(record))
        return Error(Error::NotSetup, QString());
    // A folder that lost its state file may be another folder at the same
    // place: the engine checks it before it compares.
    m_sync->currentConfiguration()->state_file_lost = true;
    return Error();
}

void HarvoClient::on_sync_toggled(bool on)
{
    HC_TRACE_SELF();
    if (!m_sync) {
        m_windows->sync_toggle_result(Error(Error::NotSetup, QString()));
        return;
    }
    // Just switching on is refused while an error stands; sync can still be switched off.
    if (on && m_errorStation && m_errorStation->error().code() != Error::NoError) {
        log().warn(QStringLiteral("cannot start sync when locked"));
        m_windows->sync_toggle_result(m_errorStation->error());
        return;
    }
    HCSettings *settings = HCSettings::instance();
    const QString root = settings->syncFolderLocation();
    // If the settings do not say that sync is set up, a failed load is not repaired and the toggle
    // goes on, leaving it to start or stop to report an error.
    if (!m_sync->loadState(sync_settings_record(root))) {
        log().warn(QStringLiteral("sync is suddenly not setup @ %1").arg(root));
        if (settings->isSyncSetup()) {
            const Error err = reload_sync_state(root);
            if (err.code() != Error::NoError) {
                m_windows->sync_toggle_result(err);
                return;
            }
        }
    }
    if (on) {
        log().debug(QStringLiteral("Toggling sync ON %1").arg(root));
        HNote::setup_ok();
        // The enabled setting changes after a start that worked, so a failed one leaves the
        // earlier value. The folder is read from the settings again because the callback may run
        // later.
        m_sync->start([this](Error err) {
            if (err.code() != Error::NoError) {
                log().warn(QStringLiteral("Sync not toggled ON : %1").arg(err.message()));
            } else {
                HCSettings::instance()->setSyncEnabled(true);
                log().debug(QStringLiteral("Toggled sync ON"));
            }
            m_windows->sync_toggle_result(err);
            set_backup_sync_root(HCSettings::instance()->syncFolderLocation());
        });
        return;
    }
    log().debug(QStringLiteral("Toggling sync OFF %1").arg(root));
    // As with the start, the setting waits for the answer: after a failed stop it still says that
    // sync is on.
    m_sync->stop([this](Error err) {
        set_backup_sync_root(QString());
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("Sync not toggled OFF : %1").arg(err.message()));
        } else {
            HCSettings::instance()->setSyncEnabled(false);
            log().debug(QStringLiteral("Toggled sync OFF"));
        }
        m_windows->sync_toggle_result(err);
    });
}

// What the user is told before anything stops: the places the sync folder
// may never go.
Error HarvoClient::sync_move_refusal(const QString &root, const QString &parent) const
{
    // A relative path would depend on the working directory of the process, so it is refused like
    // an empty one.
    if (parent.isEmpty() || !QDir::isAbsolutePath(parent))
        return Error(Error::InvalidRequest, tr("Choose the folder to move the sync folder into."));
    const QString name = QFileInfo(root).fileName();
    const QString source = resolved(root);
    const QString into = resolved(parent);
    // The folder keeps its name: /home/u/Box moved into /data/x is to become /data/x/Box. The
    // checks below use the resolved paths, so a link that leads back into the sync folder is
    // noticed too.
    const QString target = into + QLatin1Char('/') + name;
    if (platform::samePath(source, into) || isSubPath(source, into, platform::pathCaseSensitivity()))
        return Error(Error::InvalidRequest, tr("The sync folder cannot be moved into itself."));
    // Choosing /home/u for /home/u/Box gives the source itself as target. This is tested before
    // the check for existing names, which would otherwise tell the user to move the sync folder
    // away.
    if (platform::samePath(source, target))
        return Error(Error::AlreadyExists, tr("The sync folder is already in %1.").arg(parent));
    // exists() follows links and says no for a link whose goal is gone, so isSymLink is asked as
    // well: such a link still occupies the name.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return Error(Error::AlreadyExists,
            tr("%1 already holds a file or folder named %2. Choose another folder, or move that one away "
               "first.")
                .arg(parent, name));
    if (m_mountpoints) {
        for (const Mountpoint &folder : m_mountpoints->mountpoints()) {
            if (folder.type != Mountpoint::BackupFolder || folder.path.isEmpty())
                continue;
            // The target is tested, not the chosen parent. With a backup folder /data/docs, moving
            // Box into /data passes, as /data/Box lies beside it, but moving it into /data/docs is
            // refused.
            if (sameOrWithin(resolved(folder.path), target))
                return Error(Error::ConflictError,
                    tr("The sync folder cannot be moved into the backup folder %1, nor around it: its files "
                       "would be backed up and synced twice.")
                        .arg(folder.path));
        }
    }
    // The deepest folder of the chosen path that exists is where the new
    // folders are made.
    QString existing = into;
    // If just /data exists, /data/new/deep is shortened to /data/new and then to /data. The test
    // for the root makes sure that the loop ends.
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).absolutePath();
    // Making an entry in a folder takes both write and search permission. errno is copied at once,
    // before another call can change it. Errors other than these three are let through, so the
    // move itself has to report them.
    if (::access(QFile::encodeName(existing).constData(), W_OK | X_OK) != 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS)
            return Error(Error::PermissionDenied,
                tr("%1 cannot be written to. Choose a folder you may write to.").arg(parent));
    }
    return Error();
}

void HarvoClient::on_move_sync_to(const QString &parent)
{
    HC_TRACE_SELF();
    HCSettings *settings = HCSettings::instance();
    const QString root = settings->syncFolderLocation();
    log().debug(QStringLiteral("Moving sync [%1] => [%2]").arg(root, parent));
    if (!m_sync) {
        m_windows->sync_move_result(Error(Error::NotSetup, QString()));
        return;
    }
    const Error refused = sync_move_refusal(root, parent);
    if (refused.code() != Error::NoError) {
        log().warn(QStringLiteral("Not moving sync: %1").arg(refused.message()));
        m_windows->sync_move_result(refused);
        return;
    }
    if (reload_sync_state(root).code() != Error::NoError) {
        m_windows->sync_move_result(Error(Error::InvalidState,
            tr("Sync configuration error.\n\nSetup was probably not completed successfully.")));
        return;
    }
    // Emptied before the folder moves, so that the backup side does not go on using the old path
    // meanwhile. From here on, the branches for a sync that was running have to set it again.
    set_backup_sync_root(QString());
    if (!m_sync->isRunning()) {
        // root is captured by value: the callback may run after this method has returned, and it
        // needs the old place to tell whether the folder moved. The false says that sync was not
        // running, so it is not started afterwards.
        m_sync->move(parent, [this, root](Error err, std::shared_ptr<HSync::syncdata> data) {
            sync_moved(err, data, root, false);
        });
        return;
    }
    log().trace(QStringLiteral("Stopping sync before move"));
    m_sync->stop([this, root, parent](Error err) {
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("Could not stop sync before move: %1").arg(err.message()));
            // The window is told why the stop failed; the result of the resume is dropped.
            resume_sync(root, [this, err](Error) { m_windows->sync_move_result(err); });
            return;
        }
        log().trace(QStringLiteral("Stopped sync"));
        m_sync->move(parent, [this, root](Error err, std::shared_ptr<HSync::syncdata> data) {
            sync_moved(err, data, root, true);
        });
    });
}

// Sync goes on where its folder now is, and the backup engine is told.
void HarvoClient::resume_sync(const QString &root, std::function<void(Error)> done)
{
    // After a failed stop sync may still be running. Then no second start is made and the caller
    // gets success at once.
    if (m_sync->isRunning()) {
        set_backup_sync_root(root);
        done(Error());
        return;
    }
    m_sync->start([this, root, done](Error err) {
        if (err.code() != Error::NoError)
            log().warn(QStringLiteral("Could not start sync again in %1: %2").arg(root, err.message()));
        set_backup_sync_root(HCSettings::instance()->syncFolderLocation());
        done(err);
    });
}

void HarvoClient::sync_moved(
    Error err, std::shared_ptr<HSync::syncdata> data, const QString &oldRoot, bool wasRunning)
{
    HCSettings *settings = HCSettings::instance();
    // The folder can have moved although the answer is an error (its new
    // state file could not be written): the settings follow the folder, or
    // the next start would look for it where it no longer is.
    const bool moved = data && !data->local.isEmpty() && !platform::samePath(data->local, oldRoot)
        && isDirectory(data->local) && !isDirectory(oldRoot);
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Could not move sync: %1").arg(err.message()));
        // For a move from /a/Box to /b/Box this holds if /b/Box is a folder and /a/Box no longer
        // is. If both are there, as after a copy that broke off, the settings stay with the old
        // one.
        if (moved) {
            settings->setSyncDbPath(data->databasepath);
            settings->setSyncFolderLocation(data->local);
        }
        // Sync was stopped for the move, not by the user.
        if (!wasRunning) {
            m_windows->sync_move_result(err);
            return;
        }
        // The location is read after the settings may have changed, so sync resumes where the
        // folder now is. The window still gets the error of the move, not the result of the
        // resume.
        resume_sync(settings->syncFolderLocation(), [this, err](Error) { m_windows->sync_move_result(err); });
        return;
    }
    log().debug(wasRunning ? QStringLiteral("Moved sync") : QStringLiteral("Moved sync while not started"));
    // An answer without error must bring data, as it is used here unchecked.
    settings->setSyncDbPath(data->databasepath);
    settings->setSyncFolderLocation(data->local);
    if (!wasRunning) {
        m_windows->sync_move_result(err);
        return;
    }
    // With push not ready no start is made here, and the window is told that the move succeeded.
    // Otherwise it hears the result of the start, so a failed start is shown even though the
    // folder has moved.
    if (push_ready())
        m_sync->start([this](Error started) { m_windows->sync_move_result(started); });
    else
        m_windows->sync_move_result(err);
    // Kept outside the start's callback, so the backup side learns the new root also when no start
    // was made.
    set_backup_sync_root(settings->syncFolderLocation());
}
