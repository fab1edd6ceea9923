#pragma once

#include "count.h"
#include "databasetemplate.h"
#include "error.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QVariantHash>

// The database of one restore job: one row per file to restore. The job
// committer creates and fills it; the job worker reads it, records every
// outcome and deletes the file when the job is done.
class DownloadJobDatabase : public HDao::DatabaseTemplate
{
public:
    enum FileStatus : qint32 { Pending = 1, Pushed = 2, Completed = 3, Failed = 4 };

    struct File
    {
        qint32 id = 0;
        qint32 jobid = 0; // not stored: set when rows are read for a job
        QString filename;
        QString uri; // unique within a job
        QString relativeuri;
        QString localpath; // empty until the job worker fills it
        QString checksum;
        qint32 status = 0;
        qint64 bytes = 0;
        quint32 modified = 0;
        quint32 created = 0;
        qint32 revision = 0;
        qint32 attempts = 0;
        bool lastattempt = false; // not stored: the last try, download flag 4
    };

    struct Rows
    {
        Error error;
        int count = 0;
        qint64 bytes = 0;
        QList<File> files;
    };

    struct Changed
    {
        Error error;
        int rows = 0;
        int failures = 0;
    };

    using HDao::DatabaseTemplate::DatabaseTemplate;

    // Inserts the records; those inserted leave the list once the transaction
    // is committed. A failed commit keeps every record in the list.
    Rows insertFiles(QList<File> &files);
    Rows pendingFiles(int max, qint32 jobId);
    Error countRemaining(Count *remaining);
    Changed resetStatuses();
    Changed setStatusAndPath(const QList<File> &files, qint32 status);
    Changed setStatusAndAttempts(qint32 fileId, qint32 attempts, qint32 status);
    Error setFileStatus(const File &file);
    // The stored local path of a file, empty when there is no such row.
    QString localPathOf(qint32 fileId);
    // Completed files as relative path and the local path they were restored to.
    QList<QPair<QString, QString>> completedPaths(Error *error);
    // Deletes the closed database's file (never a folder).
    Error removeDatabaseFile();

protected:
    Error create_tables() override;
    Error configure_connection() override;

private:
    bool usable(QSqlDatabase *db) const;
    // One UPDATE with its named values.
    Changed update(const QString &sql, const QVariantHash &values);
};

Q_DECLARE_METATYPE(DownloadJobDatabase::File)
Q_DECLARE_METATYPE(QList<DownloadJobDatabase::File> *)
