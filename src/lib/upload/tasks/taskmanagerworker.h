#pragma once

#include "abstractmanagerworker.h"
#include "error.h"

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

#include "tasks/reuploadtask.h"

class abstracetask;

// Runs the service's tasks on its own thread: at most one at a time. The
// manager hands over task lists and checksum lists under the request mutex;
// a check runs outside it, so a hand-over never waits for a check.
//
//   idle --task list naming UPLOAD_CHECKSUMS--> started (asks for checksums)
//   started --checksum list--> checking --found files out--> reporting
//   reporting --statistics posted, or the report timed out--> finished --collected--> idle
class TaskManagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    explicit TaskManagerWorker(QString dataFolder);
    ~TaskManagerWorker() override;

    void add_task_list(const std::vector<QString> &names, const Error &error);
    void add_checksum_list(const std::vector<QString> &checksums, const Error &error);

signals:
    void get_tasks();
    void get_reupload_checksums();
    void reupload_please(bool sync, std::vector<QPair<QString, QString>> files);

protected:
    void work() override;
    bool isDrained() override;
    void onSoftStop() override;
    void onHardStop() override;
    void onRunStart() override;

private:
    void collect();
    // Hands the files found on to the scan and sync engines.
    void release(const QList<reuploadtask::result> &results);

    QString m_dataFolder;
    QList<QPair<Error, std::vector<QString>>> m_taskLists;
    QList<QPair<Error, std::vector<QString>>> m_checksumLists;
    QHash<int, std::shared_ptr<abstracetask>> m_running;
    QList<std::shared_ptr<abstracetask>> m_finished;
    bool m_checking = false;
    QAtomicInt m_stopping;
};
