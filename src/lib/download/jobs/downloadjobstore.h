#pragma once

#include "jobs/downloadjobdatabase.h"
#include "jobs/downloadjobdescription.h"

#include <QList>

// A restore job under preparation: its description, its database (created at
// the first commit) and the records not written yet.
class DownloadJobStore
{
public:
    explicit DownloadJobStore(const DownloadJobDescription &description);

    void append(const QList<DownloadJobDatabase::File> &files) { m_pending += files; }
    // Writes what is pending; records whose insert failed stay pending.
    Error commit();
    // keep false also deletes the database file.
    void close(bool keep);

    const DownloadJobDescription &description() const { return m_description; }
    const QList<DownloadJobDatabase::File> &pending() const { return m_pending; }
    DownloadJobDatabase &database() { return m_database; }

private:
    DownloadJobDescription m_description;
    DownloadJobDatabase m_database;
    QList<DownloadJobDatabase::File> m_pending;
};
