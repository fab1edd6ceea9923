// The download queue and restore jobs are managers of a higher library: the
// engine parts connect them to the settings and to sync, the models' hooks to
// the models, all of which know their types.
#include "backupengineparts.h"
#include "backupmanager.h"
#include "hcsettings.h"
#include "logger.h"
#include "publishsubscribe.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("BM"));
    return logger;
}

} // namespace

void BackupManager::wireDownloads()
{
    if (m_dlm)
        m_parts->connectDownloadSettings(HCSettings::instance(), m_dlm);
    if (m_dlm && m_models.downloads)
        m_models.downloads(m_dlm);
    if (m_jm && m_models.restoreJobs)
        m_models.restoreJobs(m_jm);
    wireSyncDownloads();
}

void BackupManager::attach_sync_downloads(QObject *sync)
{
    m_syncDownloads = sync;
    if (m_created)
        wireSyncDownloads();
}

void BackupManager::wireSyncDownloads()
{
    QObject *sync = m_syncDownloads.data();
    if (!sync || !m_dlm)
        return;
    const BackupEngineParts::SyncDownloadRelay relay = m_parts->relaySyncDownloads(m_dlm, sync);
    // A sync the parts do not know connects nothing and would wait for its
    // downloads forever: say so where it shows.
    if (!relay.requests || !relay.answers)
        log().error(QStringLiteral("Sync downloads are not relayed (request %1, answer %2)")
                        .arg(relay.requests ? QStringLiteral("wired") : QStringLiteral("missing"),
                            relay.answers ? QStringLiteral("wired") : QStringLiteral("missing")));
}
