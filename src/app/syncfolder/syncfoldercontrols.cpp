/*
 * Turns sync on and off and moves its folder, keeping three parties in step: the sync engine, the
 * settings and the backup engine, which is told the sync root through a hook. Both requests first
 * load the engine's state for the folder named in the settings, writing the state file anew where
 * that is allowed. A move then passes through refusal checks, an optional stop, the engine's move
 * and moved(), which updates the settings and starts sync again if it ran before. The steps are
 * chained through callbacks, so a result often arrives after the call has returned.
 */
#include "syncfolder/syncfoldercontrols.h"

#include "config/syncdata.h"
#include "config/syncrootchoice.h"
#include "filesystem.h"
#include "front/sync.h"
#include "hcsettings.h"
#include "logger.h"
#include "pathcase.h"
#include "push/hnote.h"
#include "syncfolder/syncsettings.h"
#include "textutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

#define HC_TRACE_SELF() log().trace(QString::fromLatin1(Q_FUNC_INFO))

// The application's own texts: translated as they were before these controls had a class.
QString text(const char *source)
{
    return QCoreApplication::translate("HarvoClient", source);
}

// The path as the file system resolves it where it exists, else as given.
QString resolved(const QString &path)
{
    // canonicalFilePath follows symbolic links but is empty for a path that does not exist. Such a
    // path is only tidied, so /data/x/../y becomes /data/y.
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

bool sameOrWithin(const QString &a, const QString &b)
{
    // Overlap counts in both directions: /data and /data/Sync match whichever of them is a and
    // whichever is b.
    return platform::samePath(a, b) || isSubPath(a, b, platform::pathCaseSensitivity())
        || isSubPath(b, a, platform::pathCaseSensitivity());
}

} // namespace

SyncFolderControls::SyncFolderControls(std::shared_ptr<HSync::Sync> sync, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_sync(std::move(sync))
    , m_hooks(std::move(hooks))
{
}

// The front end takes the state file of root; where it has none it can use,
// the settings' configuration is written there again. A state file of
// another folder, account or remote is never replaced: that folder is not
// this sync folder.
Error SyncFolderControls::reloadState(const QString &root)
{
    // The usual case ends here: the engine accepts the state file and nothing is written.
    const HSync::syncdata record = syncsettings::record(root);
    if (m_sync->loadState(record))
        return Error();
    // Judged before anything is deleted or saved, since the steps below replace the file for good.
    const HSync::SyncRootChoice choice = HSync::SyncRootChoice::judge(record);
    if (choice.verdict == HSync::SyncRootChoice::Refused) {
        log().warn(QStringLiteral("Not recreating the sync config in %1: %2").arg(root, choice.reason));
        return Error(
            Error::InvalidState, text("%1 is not this computer's sync folder: %2.").arg(root, choice.reason));
    }
    const QString stateFile = syncsettings::stateFile(root);
    if (pathExists(stateFile)) {
        log().warn(QStringLiteral("recreating sync config file"));
        deletePath(stateFile, false);
    } else {
        log().warn(QStringLiteral("sync config file does not exist. recreating"));
    }
    // A failed save is not an error by itself; whether the engine can load the state afterwards
    // decides.
    if (!record.save(stateFile))
        log().warn(QStringLiteral("Unable to save syncdata"));
    if (!m_sync->loadState(record))
        return Error(Error::NotSetup, QString());
    // A folder that lost its state file may be another folder at the same
    // place: the engine checks it before it compares.
    m_sync->currentConfiguration()->state_file_lost = true;
    return Error();
}

void SyncFolderControls::toggle(bool on, std::function<void(Error)> done)
{
    HC_TRACE_SELF();
    if (!m_sync) {
        done(Error(Error::NotSetup, QString()));
        return;
    }
    // Matters only for turning on. Sync can still be turned off while the account has an error.
    const Error accountError = m_hooks.accountError();
    if (on && accountError.code() != Error::NoError) {
        log().warn(QStringLiteral("cannot start sync when locked"));
        done(accountError);
        return;
    }
    HCSettings *settings = HCSettings::instance();
    const QString root = settings->syncFolderLocation();
    // The state is rebuilt only if the settings say sync was set up. Otherwise the request goes on
    // to the engine, whose own answer is reported.
    if (!m_sync->loadState(syncsettings::record(root))) {
        log().warn(QStringLiteral("sync is suddenly not setup @ %1").arg(root));
        if (settings->isSyncSetup()) {
            const Error err = reloadState(root);
            if (err.code() != Error::NoError) {
                done(err);
                return;
            }
        }
    }
    if (on) {
        log().debug(QStringLiteral("Toggling sync ON %1").arg(root));
        HNote::setup_ok();
        // The enabled setting is written in the callback, after the engine has confirmed the
        // start, so a failed start leaves the stored choice as it was.
        m_sync->start([this, done](Error err) {
            if (err.code() != Error::NoError) {
                log().warn(QStringLiteral("Sync not toggled ON : %1").arg(err.message()));
            } else {
                HCSettings::instance()->setSyncEnabled(true);
                log().debug(QStringLiteral("Toggled sync ON"));
            }
            done(err);
            m_hooks.setBackupSyncRoot(HCSettings::instance()->syncFolderLocation());
        });
        return;
    }
    log().debug(QStringLiteral("Toggling sync OFF %1").arg(root));
    // As with the start, the setting changes only on success: if the engine cannot stop, sync
    // stays marked as enabled.
    m_sync->stop([this, done](Error err) {
        m_hooks.setBackupSyncRoot(QString());
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("Sync not toggled OFF : %1").arg(err.message()));
        } else {
            HCSettings::instance()->setSyncEnabled(false);
            log().debug(QStringLiteral("Toggled sync OFF"));
        }
        done(err);
    });
}

// Works on paths and the file system alone and changes nothing, so it can run before sync is
// stopped. The checks go from the cheapest to the most specific, and the first that applies gives
// the message.
Error SyncFolderControls::moveRefusal(
    const QString &root, const QString &parent, const QStringList &backupFolders)
{
    // A relative path would be resolved against the process's working directory, which the user
    // does not see.
    if (parent.isEmpty() || !QDir::isAbsolutePath(parent))
        return Error(Error::InvalidRequest, text("Choose the folder to move the sync folder into."));
    // Taken from root as given, not as resolved: if root is a link, the link's name is kept. With
    // root /home/u/Sync and parent /data the target is /data/Sync.
    const QString name = QFileInfo(root).fileName();
    // Source and destination are both resolved, so a link leading back into the sync folder is
    // recognised by the comparisons below.
    const QString source = resolved(root);
    const QString into = resolved(parent);
    const QString target = into + QLatin1Char('/') + name;
    if (platform::samePath(source, into) || isSubPath(source, into, platform::pathCaseSensitivity()))
        return Error(Error::InvalidRequest, text("The sync folder cannot be moved into itself."));
    // Has to come before the existence test, which would otherwise find the sync folder itself and
    // report its own place as taken.
    if (platform::samePath(source, target))
        return Error(Error::AlreadyExists, text("The sync folder is already in %1.").arg(parent));
    // exists() follows links and is false for one that points nowhere; isSymLink() finds that one
    // too, as its name is taken all the same.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return Error(Error::AlreadyExists,
            text("%1 already holds a file or folder named %2. Choose another folder, or move that one away "
                 "first.")
                .arg(parent, name));
    for (const QString &folder : backupFolders) {
        // With a backup folder /data, the target /data/Sync is refused; so is a target that would
        // contain a backup folder. Empty entries are skipped, as they name no folder.
        if (!folder.isEmpty() && sameOrWithin(resolved(folder), target))
            return Error(Error::ConflictError,
                text("The sync folder cannot be moved into the backup folder %1, nor around it: its files "
                     "would be backed up and synced twice.")
                    .arg(folder));
    }
    // The deepest folder of the chosen path that exists is where the new
    // folders are made.
    QString existing = into;
    // For /mnt/a/b with only /mnt present, this climbs to /mnt/a and then to /mnt. The file system
    // root ends the climb in any case.
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).absolutePath();
    // Making an entry in a folder takes both write and search permission on it.
    if (::access(QFile::encodeName(existing).constData(), W_OK | X_OK) != 0) {
        // Saved at once, because later calls may overwrite errno.
        const int error = errno;
        // Other failures of the test do not refuse the move; they are left for the move itself to
        // meet.
        if (error == EACCES || error == EPERM || error == EROFS)
            return Error(Error::PermissionDenied,
                text("%1 cannot be written to. Choose a folder you may write to.").arg(parent));
    }
    return Error();
}

void SyncFolderControls::move(const QString &parent, std::function<void(Error)> done)
{
    HC_TRACE_SELF();
    // Read once and handed through the callbacks as the old root, because moved() compares the
    // result with it after the move.
    const QString root = HCSettings::instance()->syncFolderLocation();
    log().debug(QStringLiteral("Moving sync [%1] => [%2]").arg(root, parent));
    if (!m_sync) {
        done(Error(Error::NotSetup, QString()));
        return;
    }
    // Comes before reloadState, which may write a state file, so a refused move leaves the folder
    // untouched.
    const Error refused = moveRefusal(root, parent, m_hooks.backupFolders());
    if (refused.code() != Error::NoError) {
        log().warn(QStringLiteral("Not moving sync: %1").arg(refused.message()));
        done(refused);
        return;
    }
    // The details of the failure are replaced by one general message for the user.
    if (reloadState(root).code() != Error::NoError) {
        done(Error(Error::InvalidState,
            text("Sync configuration error.\n\nSetup was probably not completed successfully.")));
        return;
    }
    // The backup engine has no sync root while the folder is on its way. It is told again once
    // sync resumes or is restarted; if sync was not running, the root stays empty.
    m_hooks.setBackupSyncRoot(QString());
    // Nothing to stop, and the false handed to moved() keeps it from starting a sync that was off.
    if (!m_sync->isRunning()) {
        m_sync->move(parent, [this, root, done](Error err, std::shared_ptr<HSync::syncdata> data) {
            moved(err, data, root, false, done);
        });
        return;
    }
    log().trace(QStringLiteral("Stopping sync before move"));
    m_sync->stop([this, root, parent, done](Error err) {
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("Could not stop sync before move: %1").arg(err.message()));
            // The folder has not moved, so sync goes on at the old root. The caller gets the error
            // of the stop, whatever comes of the restart.
            resume(root, [err, done](Error) { done(err); });
            return;
        }
        log().trace(QStringLiteral("Stopped sync"));
        m_sync->move(parent, [this, root, done](Error err, std::shared_ptr<HSync::syncdata> data) {
            moved(err, data, root, true, done);
        });
    });
}

// Sync goes on where its folder now is, and the backup engine is told.
void SyncFolderControls::resume(const QString &root, std::function<void(Error)> done)
{
    // A stop that failed may have left the engine running; then only the backup engine needs
    // telling.
    if (m_sync->isRunning()) {
        m_hooks.setBackupSyncRoot(root);
        done(Error());
        return;
    }
    m_sync->start([this, root, done](Error err) {
        if (err.code() != Error::NoError)
            log().warn(QStringLiteral("Could not start sync again in %1: %2").arg(root, err.message()));
        // Told even after a failed start, and read from the settings, not from root.
        m_hooks.setBackupSyncRoot(HCSettings::instance()->syncFolderLocation());
        done(err);
    });
}

void SyncFolderControls::moved(Error err, std::shared_ptr<HSync::syncdata> data, const QString &oldRoot,
    bool wasRunning, std::function<void(Error)> done)
{
    HCSettings *settings = HCSettings::instance();
    // The folder can have moved although the answer is an error (its new
    // state file could not be written): the settings follow the folder, or
    // the next start would look for it where it no longer is.
    const bool movedAway = data && !data->local.isEmpty() && !platform::samePath(data->local, oldRoot)
        && isDirectory(data->local) && !isDirectory(oldRoot);
    if (err.code() != Error::NoError) {
        log().warn(QStringLiteral("Could not move sync: %1").arg(err.message()));
        // True only if the engine names a different folder that exists while the old one is gone,
        // as when /home/u/Sync has become /data/Sync. In a half-finished move with both folders
        // present the settings stay on the old one.
        if (movedAway) {
            settings->setSyncDbPath(data->databasepath);
            settings->setSyncFolderLocation(data->local);
        }
        // Sync was stopped for the move, not by the user.
        if (!wasRunning) {
            done(err);
            return;
        }
        // The settings name the new folder or the old one by now, depending on the branch above.
        // The error of the move is passed on, not the result of the restart.
        resume(settings->syncFolderLocation(), [err, done](Error) { done(err); });
        return;
    }
    log().debug(wasRunning ? QStringLiteral("Moved sync") : QStringLiteral("Moved sync while not started"));
    // Stored before the restart, because what follows reads the folder from the settings.
    settings->setSyncDbPath(data->databasepath);
    settings->setSyncFolderLocation(data->local);
    if (!wasRunning) {
        done(err);
        return;
    }
    // With the push channel ready, done gets the result of the start, so a move that worked can
    // still answer with an error. Otherwise the successful move is the answer.
    if (m_hooks.pushReady())
        m_sync->start([done](Error started) { done(started); });
    else
        done(err);
    m_hooks.setBackupSyncRoot(settings->syncFolderLocation());
}
