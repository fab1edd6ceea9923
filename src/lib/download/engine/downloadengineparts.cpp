/*
 * Creates the download queue and the job manager for the backup engine, keeps each in an atomic
 * member for other threads and returns it as the base type. The settings and abort calls take such
 * a base pointer and act only if it proves to be the download queue.
 */
#include "engine/downloadengineparts.h"

#include "hcsettings.h"
#include "jobs/jobmanager.h"
#include "manager/downloadmanager.h"

PublishSubscribe *DownloadEngineParts::createDownloadManager(
    int maxDownloads, qint64 rate, const QString &folder, const QPair<QString, QString> &)
{
    auto *manager = new Downloadmanager(maxDownloads, rate, folder);
    m_downloads = manager;
    return manager;
}

PublishSubscribe *DownloadEngineParts::createJobManager(const QString &folder)
{
    auto *manager = new Jobmanager(folder);
    m_jobs = manager;
    return manager;
}

void DownloadEngineParts::connectDownloadSettings(HCSettings *settings, PublishSubscribe *downloads)
{
    auto *queue = qobject_cast<Downloadmanager *>(downloads);
    if (!settings || !queue)
        return;
    // The constructor gets the starting values; these connections carry later changes.
    QObject::connect(settings, &HCSettings::maxDownloadsChanged, queue, &Downloadmanager::set_max_downloads);
    QObject::connect(settings, &HCSettings::downloadRateChanged, queue, &Downloadmanager::set_rate);
}

void DownloadEngineParts::abortSyncDownloads(PublishSubscribe *downloads)
{
    // Direct: the coordinator calls it on the queue's own thread.
    if (auto *queue = qobject_cast<Downloadmanager *>(downloads))
        queue->abort_sync_downloads();
}
