#pragma once

#include "jobs/downloadjobdatabase.h"

#include <QList>
#include <QObject>

#include <memory>

class DownloadJobStore;

// Writes a restore job's records into its database, batch by batch, in a
// thread of its own while the change-log reader reads on.
//
//   add* (each batch committed) --stop(keep)--> final commit, close
//       (file deleted unless kept and written whole) --> [failure(err)] --> finished()
class DownloadJobComitter : public QObject
{
    Q_OBJECT

public:
    explicit DownloadJobComitter(std::unique_ptr<DownloadJobStore> store, QObject *parent = nullptr);
    ~DownloadJobComitter() override;

signals:
    void failure(Error err);
    void finished();

public slots:
    void add(QList<DownloadJobDatabase::File> files);
    void stop(bool keep);

private:
    std::unique_ptr<DownloadJobStore> m_store;
};
