#pragma once

#include "abstractmanager.h"
#include "count.h"
#include "error.h"
#include "jobs/countpair.h"
#include "jobs/downloadjobdatabase.h"
#include "jobs/downloadjobdescription.h"
#include "jobs/restoredbeside.h"
#include "jobs/restorejobresult.h"

class JobmanagerMessage;
class JobmanagerWorker;
class Message;

// The restore jobs' member of the manager bus, in the backup thread: hands
// its worker's batches to the download queue (JobmanagerMessage), the queue's
// results back to the worker, and the backup-folder manager's stop and start
// to the worker's activation.
class Jobmanager : public AbstractManager
{
    Q_OBJECT

public:
    explicit Jobmanager(const QString &folder, QObject *parent = nullptr);
    ~Jobmanager() override;

    JobmanagerWorker *jobWorker() const { return m_worker; }

signals:
    void started_download_queue(int id, DownloadJobDescription description, CountPair total);
    void updated_download_queue(int id, CountPair total);
    void completed_download_queue(int id);
    void download_job_completed(Count completed, Count errors, DownloadJobDescription description);
    // Before a job's completion: its files that were put beside an existing
    // file of their name (never over it), with the names they got.
    void download_job_restored_beside(int id, RestoredBesideList files, DownloadJobDescription description);
    // After completed_download_queue: how the job ended.
    void ended_download_queue(int id, RestoreJobResult result);
    // A file of the job failed and is tried again.
    void retrying_download_queue(int id, QString reason);

public slots:
    void addDownloadJob(DownloadJobDescription job);
    void abortDownloadJob(int id);
    void start() override;
    void stop(int hard) override;

private slots:
    void startedQueue(int id, DownloadJobDescription description, CountPair total);
    void activated(bool active);
    void failure(Error err);
    void download(QList<DownloadJobDatabase::File> *files);
    void completed_job(int id, Count completed, Count errors, DownloadJobDescription desc);
    void publishJobMessage(JobmanagerMessage *msg);

protected slots:
    void handleMessages() override;

private:
    void handleMountpointMessage(const Message &message);
    void handleDownloadMessage(const Message &message);
    // Runs a work step soon instead of at the next tick.
    void kick();

    JobmanagerWorker *m_worker;
};
