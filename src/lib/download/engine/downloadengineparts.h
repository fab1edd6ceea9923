#pragma once

#include "coordinator/backupengineparts.h"

#include <atomic>

class Downloadmanager;
class Jobmanager;

// The download queue's and the restore jobs' parts of the backup engine; a
// build's parts derive from it. The managers are made in the backup thread; the
// pointers stay valid for the process's life (the coordinator never deletes them).
class DownloadEngineParts : public BackupEngineParts
{
public:
    PublishSubscribe *createDownloadManager(int maxDownloads, qint64 rate, const QString &folder,
        const QPair<QString, QString> &credentials) override;
    PublishSubscribe *createJobManager(const QString &folder) override;
    void connectDownloadSettings(HCSettings *settings, PublishSubscribe *downloads) override;
    void abortSyncDownloads(PublishSubscribe *downloads) override;

    Downloadmanager *downloadManager() const { return m_downloads; }
    Jobmanager *jobManager() const { return m_jobs; }

private:
    // Set in the backup thread, read in others.
    std::atomic<Downloadmanager *> m_downloads { nullptr };
    std::atomic<Jobmanager *> m_jobs { nullptr };
};
