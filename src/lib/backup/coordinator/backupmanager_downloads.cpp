// The download queue and restore jobs are managers of a higher library: they
// are wired by their signatures, so this library needs none of their types.
#include "backupmanager.h"
#include "hcsettings.h"
#include "logger.h"
#include "publishsubscribe.h"

#include <QMetaMethod>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("BM"));
    return logger;
}

// Connects when both ends have the method; a part of another build may lack it.
bool wireIfPresent(QObject *from, const char *signal, QObject *to, const char *method,
    Qt::ConnectionType type = Qt::AutoConnection)
{
    if (!from || !to)
        return false;
    const QByteArray s = QMetaObject::normalizedSignature(signal + 1);
    const QByteArray t = QMetaObject::normalizedSignature(method + 1);
    // A SIGNAL() target must be a signal there, not a slot of that name.
    const bool toSignal = method[0] == '0' + QSIGNAL_CODE;
    const QMetaObject *target = to->metaObject();
    if (from->metaObject()->indexOfSignal(s.constData()) < 0
        || (toSignal ? target->indexOfSignal(t.constData()) : target->indexOfMethod(t.constData())) < 0)
        return false;
    return bool(QObject::connect(from, signal, to, method, type));
}

} // namespace

void BackupManager::wireDownloads()
{
    HCSettings *settings = HCSettings::instance();
    wireIfPresent(settings, SIGNAL(maxDownloadsChanged(int)), m_dlm, SLOT(set_max_downloads(int)));
    wireIfPresent(settings, SIGNAL(downloadRateChanged(qlonglong)), m_dlm, SLOT(set_rate(qint64)));
    if (QObject *model = m_models.downloadModel) {
        wireIfPresent(m_dlm, SIGNAL(added(DownloadRow)), model, SLOT(addDownload(DownloadRow)));
        wireIfPresent(m_dlm, SIGNAL(update(DownloadRow)), model, SLOT(updateDownload(DownloadRow)));
        wireIfPresent(m_dlm, SIGNAL(progress(int, qlonglong, qlonglong)), model,
            SLOT(addProgress(int, qlonglong, qlonglong)));
        wireIfPresent(m_dlm, SIGNAL(removed(int)), model, SLOT(removeDownload(int)));
        wireIfPresent(m_dlm, SIGNAL(progress(Count, Count)), model, SLOT(setGlobalProgress(Count, Count)));
    }
    if (QObject *model = m_models.downloadQueueModel) {
        wireIfPresent(m_jm, SIGNAL(started_download_queue(int, DownloadJobDescription, CountPair)), model,
            SLOT(queue_started(int, DownloadJobDescription, CountPair)));
        wireIfPresent(
            m_jm, SIGNAL(updated_download_queue(int, CountPair)), model, SLOT(queue_updated(int, CountPair)));
        wireIfPresent(m_jm, SIGNAL(completed_download_queue(int)), model, SLOT(queue_completed(int)));
        wireIfPresent(
            m_jm, SIGNAL(retrying_download_queue(int, QString)), model, SLOT(queue_retrying(int, QString)));
        wireIfPresent(m_jm, SIGNAL(ended_download_queue(int, RestoreJobResult)), model,
            SLOT(queue_ended(int, RestoreJobResult)));
        wireIfPresent(model, SIGNAL(abort_please(int)), m_jm, SLOT(abortDownloadJob(int)));
    }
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
    // Queued both ways: sync runs on its own thread, the queue on this one.
    const bool out = wireIfPresent(sync, SIGNAL(download_please(SyncManagerMessage::SyncFile)), m_dlm,
        SLOT(download_please(SyncManagerMessage::SyncFile)), Qt::UniqueConnection);
    bool back = wireIfPresent(m_dlm, SIGNAL(download_completed(SyncManagerMessage::SyncFile, Error)), sync,
        SIGNAL(download_completed(SyncManagerMessage::SyncFile, Error)), Qt::UniqueConnection);
    if (!back)
        back = wireIfPresent(m_dlm, SIGNAL(download_completed(SyncManagerMessage::SyncFile, Error)), sync,
            SLOT(download_completed(SyncManagerMessage::SyncFile, Error)), Qt::UniqueConnection);
    // A signature that drifted apart connects nothing and sync would wait
    // for its downloads forever: say so where it shows.
    if (!out || !back)
        log().error(QStringLiteral("Sync downloads are not relayed (request %1, answer %2)")
                        .arg(out ? QStringLiteral("wired") : QStringLiteral("missing"),
                            back ? QStringLiteral("wired") : QStringLiteral("missing")));
}
