#pragma once

#include "abstractmanager.h"
#include "count.h"
#include "error.h"
#include "filemetadata.h"
#include "syncmanagermessage.h"
#include "worker/downloadrow.h"

class DownloadManagerMessage;
class DownloadmanagerWorker;
class Message;

// The download queue's member of the manager bus, in the backup thread. Sync
// asks for files with download_please and hears back through
// download_completed; restore jobs hand over their files on the bus
// (JobmanagerMessage) and get each result back as a DownloadManagerMessage.
class Downloadmanager : public AbstractManager
{
    Q_OBJECT

public:
    Downloadmanager(int maxDownloads, qint64 rate, const QString &databaseFolder, QObject *parent = nullptr);
    ~Downloadmanager() override;

    DownloadmanagerWorker *downloadWorker() const { return m_worker; }
    bool isAvailable() const { return m_available; }

signals:
    void download_completed(SyncManagerMessage::SyncFile file, Error err);
    void added(DownloadRow data);
    void update(DownloadRow data);
    void progress(int id, qlonglong bytes, qlonglong total);
    void progress(Count completed, Count total);
    void all_downloads_completed(Count downloaded, Count errors);
    void removed(int id);

public slots:
    void abort_sync_downloads();
    void download_please(SyncManagerMessage::SyncFile file);
    void set_max_downloads(int maxDownloads);
    void set_rate(qint64 rate);
    void start() override;
    void stop(int hard) override;

private slots:
    void failure(Error err);
    void availiable(bool a);
    void downloaded(Hftp::FileMetaData fmd, QString remotePath, Error err);
    void publishMessage(DownloadManagerMessage *m);

protected slots:
    void handleMessages() override;

private:
    void handleJobMessage(const Message &message);

    DownloadmanagerWorker *m_worker;
    qint32 m_mountpoint = -1;
    bool m_available = false;
};
