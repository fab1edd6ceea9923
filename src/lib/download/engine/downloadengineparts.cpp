#include "engine/downloadengineparts.h"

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

void DownloadEngineParts::abortSyncDownloads(PublishSubscribe *downloads)
{
    // Direct: the coordinator calls it on the queue's own thread.
    if (auto *queue = qobject_cast<Downloadmanager *>(downloads))
        queue->abort_sync_downloads();
}
