#pragma once

#include "abstractmanager.h"

#include <QPair>
#include <QString>
#include <vector>

class TaskManagerWorker;

// Runs the maintenance tasks the service asks for. It fetches nothing
// itself: it asks the server operations manager over the bus and hands the
// answers to its worker, which runs the tasks.
class Taskmanager : public AbstractManager
{
    Q_OBJECT

public:
    explicit Taskmanager(const QString &dataFolder);
    ~Taskmanager() override;

signals:
    // Sync files to upload again: (checksum, local path).
    void please_reupload(std::vector<QPair<QString, QString>> files);

public slots:
    void start_get_checksum(std::vector<QString> checksums);
    void start_get_checksumlist();
    void get_tasks();
    void get_reupload_checksums();
    void reupload_please(bool sync, std::vector<QPair<QString, QString>> files);

protected slots:
    void handleMessages() override;

private:
    void publishRequest(int request, int folderId = -1);
    TaskManagerWorker *tasks() const;

    std::vector<QString> m_pending;
};
