#pragma once

#include "count.h"
#include "databasetemplate.h"
#include "error.h"
#include "jobs/downloadjobdescription.h"

#include <QList>
#include <QString>

// jobs.db: one row per restore job, so that jobs survive a restart. Opened
// once by the job worker and kept open for its life.
class JobDatabase : public HDao::DatabaseTemplate
{
public:
    struct Job
    {
        qint32 id = 0;
        QString uri;
        QString name;
        QString path;
        QString databasepath;
        qint32 reserved = 0; // not stored
        qint32 maxpathlength = 0; // not stored
        Count total;
        qint32 status = 0;

        DownloadJobDescription description() const;
        static Job from(const DownloadJobDescription &description);
    };

    struct Jobs
    {
        Error error;
        QList<Job> jobs;
    };

    explicit JobDatabase(const QString &path);

    Error addJob(Job &job);
    Jobs allJobs();
    // An empty record (id 0) when there is no such row.
    Job jobById(qint32 id);
    Error removeJob(qint32 id);

protected:
    Error create_tables() override;
};
