#pragma once

#include "jobs/downloadjobdescription.h"
#include "revisiondownload.h"

#include <QObject>
#include <functional>

class Jobmanager;

// The restore browser's downloads become restore jobs: each request is made a
// job of one file by the change-log reader in a thread of its own, written to
// the job's database and then handed to the job manager, which restores it
// (and resumes it after a restart).
class RestoreJobStarter : public QObject, public RevisionDownloadSink
{
    Q_OBJECT

public:
    // jobManager is asked for when a job is ready: the manager exists only once
    // the backup engine has started.
    RestoreJobStarter(std::function<Jobmanager *()> jobManager, QString userName, QString dataFolder,
        QObject *parent = nullptr);

    void downloadRevision(const RevisionDownload &request, Outcome outcome) override;

public slots:
    // A job prepared elsewhere (the restore wizard): its database is written.
    void startJob(DownloadJobDescription job);

signals:
    void jobQueued(DownloadJobDescription job);

private:
    void hand(const DownloadJobDescription &job, const Outcome &outcome);

    std::function<Jobmanager *()> m_jobManager;
    QString m_userName;
    QString m_dataFolder;
};
