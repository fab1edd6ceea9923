#pragma once

#include "engine/downloadengineparts.h"

#include <atomic>

class ShellManager;

// The parts of the backup engine that live above it in this build: the
// scans' hand-off to the uploader, the uploader's reports to the backup
// folders, the upload-error manager, the download queue, the restore jobs and
// the shell extension's link. Parts this build lacks (server tasks) stay absent.
class ShellEngineParts : public DownloadEngineParts
{
public:
    ScanManagerWorker::UploaderFactory scanUploaders() override;
    void attachUploadObserver(FolderUploadReports *reports) override;
    PublishSubscribe *createUploadErrorManager() override;
    void retryCapacityErrors(PublishSubscribe *uploadErrors) override;
    PublishSubscribe *createShellManager(const QString &deviceName, const QString &userName) override;
    void relaySignals(PublishSubscribe *manager, BackupManager *coordinator) override;
    SyncDownloadRelay relaySyncDownloads(PublishSubscribe *downloads, QObject *sync) override;
    void setSyncMountpoint(PublishSubscribe *shell, const QString &path) override;
    void answerPathQuery(
        PublishSubscribe *shell, const QString &path, shellext::net::PathState state) override;

    ShellManager *shellManager() const { return m_shell; }

private:
    // Set in the backup thread, read in others.
    std::atomic<ShellManager *> m_shell { nullptr };
};
