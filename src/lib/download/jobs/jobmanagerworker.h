#pragma once

#include "abstractmanagerworker.h"
#include "count.h"
#include "error.h"
#include "jobs/countpair.h"
#include "jobs/downloadjobdatabase.h"
#include "jobs/downloadjobdescription.h"
#include "jobs/restoredbeside.h"
#include "jobs/restorejobresult.h"
#include "worker/openbackoff.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <functional>
#include <memory>

class JobDatabase;

// Runs the restore jobs of jobs.db: opens each job's database, hands its
// files to the download queue in batches (download), applies each outcome,
// pushes failed files again up to the fifth attempt, creates empty files
// itself and removes a job once every file is settled, telling how it ended
// (ended_job: done, partly failed, failed with the reason, aborted). The
// queue writes each file under a temporary name; a finished one is placed
// under its own name, or beside a file already there (restored_beside tells
// which, before the job's completed_job; the result carries them too).
//
//   inactive --activate (every stored job reset and reopened)--> active
//   active --deactivate (jobs closed, rows kept)--> inactive
//   job: row --> waiting to open --> active --all settled or aborted--> removed
//   file: Pending --> Pushed --> Completed | Failed --(30 s, < 5 tries)--> Pushed
class JobmanagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    struct JobError
    {
        qint64 time = 0;
        Error error;
        DownloadJobDatabase::File file;
    };

    struct FileResult
    {
        Error error;
        DownloadJobDatabase::File file;
    };

    struct ActiveJob
    {
        Count total;
        Count pushed;
        Count completed;
        Count assumedOk;
        Count errors;
        // Why the last file given up failed.
        QString reason;
        bool aborted = false;
        // Files put beside an existing file of their name, read at completion.
        RestoredBesideList beside;
        qint32 id = 0;
        DownloadJobDescription description;
        std::shared_ptr<DownloadJobDatabase> database;

        QString describe() const;
        RestoreJobResult result() const;
    };

    static constexpr int FilesPerStep = 10;
    static constexpr int RetryDelaySecs = 30;
    static constexpr int LastAttempt = 4;

    explicit JobmanagerWorker(const QString &folder);
    ~JobmanagerWorker() override;

    void queueJob(const DownloadJobDescription &description);
    void activate();
    void deactivate();
    void abortJob(qint32 id);
    void addResult(const FileResult &result);

    // Seconds since 1970 for the retry delay (tests move it on).
    void setClock(std::function<qint64()> now);
    // How a jobs.db that cannot be opened is retried.
    void setOpenBackoff(const OpenBackoff &backoff);

signals:
    void updated_queue(int id, CountPair total);
    void startedQueue(int id, DownloadJobDescription desc, CountPair total);
    void activated(bool active);
    void completed_job(int id, Count completed, Count errors, DownloadJobDescription desc);
    void restored_beside(int id, RestoredBesideList files, DownloadJobDescription desc);
    void download(QList<DownloadJobDatabase::File> *files);
    void failure(Error err);
    // With completed_job: how the job ended, for what the user sees.
    void ended_job(int id, RestoreJobResult result);
    // A file failed and waits for another attempt.
    void retrying_job(int id, QString reason);

protected:
    void work() override;
    bool isDrained() override;
    void onThreadExit() override;

private:
    bool prepare();
    void processActivation();
    void resetJobs();
    void processAborts();
    void addJobs();
    void processResults();
    void applyResult(const FileResult &result);
    void openJobs();
    void pushFiles();
    void pushJob(ActiveJob &job);
    bool createEmptyFile(ActiveJob &job, DownloadJobDatabase::File &file);
    // Hands files to the download queue, each under its temporary name.
    void handOut(QList<DownloadJobDatabase::File> *files);
    void reportBeside(ActiveJob &job);
    void requeueFailed(ActiveJob &job);
    void checkComplete(const ActiveJob &job);
    void completeJobs();
    std::shared_ptr<ActiveJob> nextJobToPush();
    void emitStarted(const ActiveJob &job, const Count &done);
    qint64 now() const;

    QString m_folder;
    QString m_jobsPath;
    std::unique_ptr<JobDatabase> m_jobDatabase;
    QList<FileResult> m_results;
    QHash<qint32, QList<std::shared_ptr<JobError>>> m_failedFiles;
    QHash<qint32, QHash<qint32, std::shared_ptr<JobError>>> m_retryingFiles;
    QHash<qint32, std::shared_ptr<ActiveJob>> m_activeJobs;
    QList<qint32> m_jobsToOpen;
    QSet<qint32> m_recountJobs;
    QList<qint32> m_completedJobs;
    QList<bool> m_activation;
    QList<qint32> m_aborts;
    QSet<qint32> m_abortedJobs;
    // Jobs whose database could not be opened, told as failed.
    QSet<qint32> m_lostJobs;
    bool m_active = false;
    QList<DownloadJobDescription> m_newJobs;
    // The job pushed last: jobs take turns, so one stuck job starves none.
    qint32 m_lastPushed = 0;
    std::function<qint64()> m_now;
    OpenBackoff m_openBackoff;
};
