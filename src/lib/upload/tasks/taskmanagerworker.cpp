/*
 * Runs the checksum task in repeated work steps. A step makes a task if none runs and a list names
 * it, or else hands a waiting checksum list to the running one; then it calls start() on what runs
 * and collects what has finished. The add methods only append to the lists under the request
 * mutex. Found files leave through signals when the lookups end, before the task itself is
 * finished.
 */
#include "tasks/taskmanagerworker.h"

#include "logger.h"
#include "tasks/reuploadtask.h"

#include <QMetaType>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("TMW"));
    return l;
}

const QString UploadChecksums = QStringLiteral("UPLOAD_CHECKSUMS");

} // namespace

TaskManagerWorker::TaskManagerWorker(QString dataFolder)
    : m_dataFolder(std::move(dataFolder))
{
    qRegisterMetaType<std::vector<QPair<QString, QString>>>("std::vector<QPair<QString,QString>>");
}

TaskManagerWorker::~TaskManagerWorker() = default;

void TaskManagerWorker::onRunStart()
{
    // Cleared for each run, since a flag left from an earlier stop would cancel the new run's
    // check.
    m_stopping.storeRelease(0);
}

void TaskManagerWorker::onSoftStop()
{
    m_stopping.storeRelease(1);
}

void TaskManagerWorker::onHardStop()
{
    m_stopping.storeRelease(1);
}

void TaskManagerWorker::add_task_list(const std::vector<QString> &names, const Error &error)
{
    QMutexLocker lock(&requestMutex());
    m_taskLists.append({ error, names });
}

void TaskManagerWorker::add_checksum_list(const std::vector<QString> &checksums, const Error &error)
{
    QMutexLocker lock(&requestMutex());
    m_checksumLists.append({ error, checksums });
}

bool TaskManagerWorker::isDrained()
{
    QMutexLocker lock(&requestMutex());
    // Only a running task holds up the drain; lists still waiting do not.
    return m_running.isEmpty();
}

void TaskManagerWorker::work()
{
    std::shared_ptr<reuploadtask> toCheck;
    QPair<Error, std::vector<QString>> list;
    {
        QMutexLocker lock(&requestMutex());
        // A new task needs an empty m_running, which keeps it to one at a time; until then the
        // task lists wait.
        if (m_running.isEmpty() && !m_taskLists.isEmpty()) {
            // Every name of the list counts, not only the first.
            const auto names = m_taskLists.takeLast().second;
            if (std::find(names.begin(), names.end(), UploadChecksums) != names.end()) {
                auto task = std::make_shared<reuploadtask>(
                    m_dataFolder + QStringLiteral("/db/sm.db"), m_dataFolder + QStringLiteral("/db/dlsq.db"));
                // The task stores this callback itself, so a shared pointer in it would keep the
                // task alive for good.
                std::weak_ptr<abstracetask> weak = task;
                task->on_start = [this] { emit get_reupload_checksums(); };
                task->finished = [this, weak](Error error) {
                    if (auto t = weak.lock()) {
                        t->set_error(error);
                        QMutexLocker lock(&requestMutex());
                        m_finished.append(t);
                    }
                };
                // The check runs inside a work step, so the stop's own step
                // cannot run before it ends: a hard stop is read directly.
                task->cancelled = [this] { return m_stopping.loadAcquire() != 0 || stopRequested(); };
                task->checked = [this](const QList<reuploadtask::result> &results) { release(results); };
                m_running.insert(task->type, task);
                // Each task gets one checksum list: m_checking stays set from the hand-over until
                // the next task is made.
                m_checking = false;
            }
        } else if (!m_checksumLists.isEmpty() && m_running.contains(1) && !m_checking) {
            list = m_checksumLists.takeFirst();
            // One list is used per task, so the others waiting are dropped.
            m_checksumLists.clear();
            toCheck = std::static_pointer_cast<reuploadtask>(m_running.value(1));
            m_checking = true;
        }
    }
    // Done outside the lock, because the finished callback takes the same mutex.
    if (toCheck) {
        toCheck->set_error(list.first);
        toCheck->check(list.second);
    }
    QList<std::shared_ptr<abstracetask>> running;
    {
        QMutexLocker lock(&requestMutex());
        // The copy keeps the tasks alive through start(), which runs without the mutex.
        running = m_running.values();
    }
    for (const auto &task : qAsConst(running))
        task->start();
    collect();
}

void TaskManagerWorker::collect()
{
    QList<std::shared_ptr<abstracetask>> done;
    {
        QMutexLocker lock(&requestMutex());
        done.swap(m_finished);
        for (const auto &task : qAsConst(done))
            m_running.remove(task->type);
    }
    // The results went out when the check ended.
    for (int i = done.size() - 1; i >= 0; --i) {
        if (done.at(i)->type == 1)
            log().trace(QStringLiteral("Completed reupload task"));
    }
}

void TaskManagerWorker::release(const QList<reuploadtask::result> &results)
{
    // Whatever is not marked "sync" counts as backup, and an empty group sends no signal.
    std::vector<QPair<QString, QString>> sync;
    std::vector<QPair<QString, QString>> backup;
    for (const auto &r : results)
        (r.kind == QLatin1String("sync") ? sync : backup).push_back({ r.checksum, r.path });
    if (!sync.empty())
        emit reupload_please(true, sync);
    if (!backup.empty())
        emit reupload_please(false, backup);
}
