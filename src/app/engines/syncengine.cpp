#include "engines/syncengine.h"

#include "applicationstate.h"
#include "config/syncdata.h"
#include "config/syncrootchoice.h"
#include "front/sync.h"
#include "hcsettings.h"
#include "logger.h"
#include "push/hnote.h"
#include "syncfolder/syncsettings.h"
#include "whitelabel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

// A folder that was never this account's sync folder is left as it is: a
// start there would rename and upload everything in it.
void refuse_sync_root(const QString &root, const QString &reason)
{
    log().warn(QStringLiteral("Not starting sync in %1: %2").arg(root, reason));
    const QString product = WhiteLabel::instance()->productName();
    Harvo::ApplicationState::postTrayMessage(
        Harvo::TrayMessage(QCoreApplication::translate("HarvoClient", "Sync is not set up"),
            QCoreApplication::translate("HarvoClient",
                "%1 did not start sync in %2: %3. Nothing in that folder was changed. To set sync up "
                "again, reset %1 in its settings and choose the sync folder in the set-up.")
                .arg(product, root, reason),
            {}, Harvo::TrayMessage::Notice));
}

// A sync folder missing at start (its drive not connected yet) is looked for
// again: sync starts by itself once it is back.
void tell_sync_root_missing(const QString &root)
{
    log().warn(QStringLiteral("The sync folder %1 is missing. Looking for it again in %2 s")
                   .arg(root)
                   .arg(HSync::Sync::StartRetryFirstMs / 1000));
    static QString told;
    if (told == root)
        return;
    told = root;
    Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(
        QCoreApplication::translate("HarvoClient", "Sync has stopped"),
        QCoreApplication::translate("HarvoClient",
            "Sync has stopped: the sync folder %1 is missing. Nothing is deleted. Put the folder back, or "
            "connect its drive again, and sync starts again by itself.")
            .arg(root),
        {}, Harvo::TrayMessage::Notice));
}

} // namespace

SyncEngine::SyncEngine(Hooks hooks)
    : m_hooks(std::move(hooks))
{
}

bool SyncEngine::isRunning() const
{
    return m_sync && m_sync->isRunning();
}

void SyncEngine::start(std::function<void(Error)> done)
{
    if (!m_sync) {
        // Nothing syncs: tell the listeners so.
        Harvo::ApplicationState::setSynching(true);
        Harvo::ApplicationState::setSynching(false);
    }
    startSync([done] { done(Error()); });
}

void SyncEngine::startSync(std::function<void()> done)
{
    HCSettings *settings = HCSettings::instance();
    if (!m_sync || !settings->isSyncEnabled()) {
        log().info(QStringLiteral("sync is not setup."));
        done();
        return;
    }
    if (m_sync->isRunning()) {
        log().info(QStringLiteral("sync already started"));
        done();
        return;
    }
    const QString root = settings->syncFolderLocation();
    if (!root.isEmpty() && !QFileInfo(root).isDir()) {
        tell_sync_root_missing(root);
        const int stops = m_stops;
        QTimer::singleShot(HSync::Sync::StartRetryFirstMs, this, [this, done, stops] {
            // Not behind a pause: the components stopped meanwhile stay stopped.
            if (stops == m_stops && m_hooks.backupRunning())
                startSync(done);
        });
        return;
    }
    const HSync::syncdata record = syncsettings::record(root);
    const HSync::SyncRootChoice choice = HSync::SyncRootChoice::judge(record);
    if (choice.verdict == HSync::SyncRootChoice::Refused) {
        refuse_sync_root(root, choice.reason);
        done();
        return;
    }
    if (!m_sync->loadState(record)) {
        if (!record.save(syncsettings::stateFile(root)))
            log().warn(QStringLiteral("Unable to save syncdata"));
        if (!m_sync->loadState(record)) {
            log().warn(QStringLiteral("Sync still not setup. Aborting"));
            done();
            return;
        }
        // A folder that lost its state file may be another folder (a new
        // drive at the same place): the engine checks it before it compares.
        m_sync->currentConfiguration()->state_file_lost = true;
        log().debug(QStringLiteral("(re)setup sync in %1").arg(root));
    }
    m_hooks.setBackupSyncRoot(root);
    // Sync is set up, so the push channel may connect.
    HNote::setup_ok();
    log().info(QStringLiteral("starting sync"));
    m_sync->start([done](Error err) {
        if (err.code() != Error::NoError) {
            log().warn(QStringLiteral("sync start error: %1").arg(err.message()));
            return;
        }
        log().info(QStringLiteral("sync started"));
        done();
    });
}

void SyncEngine::stop(std::function<void(Error)> done)
{
    if (!m_sync) {
        done(Error());
        return;
    }
    log().info(QStringLiteral("stopping sync"));
    ++m_stops;
    m_sync->stop([done](Error err) {
        if (err.code() == Error::NoError)
            log().info(QStringLiteral("sync stopped"));
        else if (err.code() != Error::InvalidState)
            log().warn(QStringLiteral("sync stop error: %1").arg(err.message()));
        done(err);
    });
}
