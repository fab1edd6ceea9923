/*
 * Connects the worker that runs the tasks with the message bus: the worker's signals become
 * requests on the bus, and the answers taken from the bus go back to the worker as task lists or
 * checksum lists. A checksum list given locally takes a shorter way: it waits in m_pending until
 * the started task asks for checksums and is then handed over without a request.
 */
#include "tasks/taskmanager.h"

#include "folders/mountpointmessage.h"
#include "message.h"
#include "serverops/networkmanagermessage.h"
#include "tasks/taskmanagermessage.h"
#include "tasks/taskmanagerworker.h"

Taskmanager::Taskmanager(const QString &dataFolder)
    : AbstractManager(new TaskManagerWorker(dataFolder))
{
    // A queued connection can carry this vector only once its type is registered by name.
    qRegisterMetaType<std::vector<QString>>("std::vector<QString>");
    connect(tasks(), &TaskManagerWorker::get_tasks, this, &Taskmanager::get_tasks);
    connect(tasks(), &TaskManagerWorker::get_reupload_checksums, this, &Taskmanager::get_reupload_checksums);
    connect(tasks(), &TaskManagerWorker::reupload_please, this, &Taskmanager::reupload_please);
}

Taskmanager::~Taskmanager() = default;

TaskManagerWorker *Taskmanager::tasks() const
{
    return static_cast<TaskManagerWorker *>(worker());
}

void Taskmanager::publishRequest(int request, int folderId)
{
    // Whatever message publish() hands back is deleted here.
    delete publish(new Message(Message::TaskManager, new TaskManagerMessage(request, folderId)));
}

void Taskmanager::start_get_checksum(std::vector<QString> checksums)
{
    // Stored before the task is queued, because the task's request for checksums looks here first.
    m_pending = std::move(checksums);
    if (tasks())
        tasks()->add_task_list({ QStringLiteral("UPLOAD_CHECKSUMS") }, Error());
}

void Taskmanager::start_get_checksumlist()
{
    if (tasks())
        tasks()->add_task_list({ QStringLiteral("UPLOAD_CHECKSUMS") }, Error());
}

void Taskmanager::get_tasks()
{
    publishRequest(TaskManagerMessage::FetchTasks);
}

void Taskmanager::get_reupload_checksums()
{
    // An empty m_pending means there is no local list, so start_get_checksum() with an empty list
    // also ends in a fetch.
    if (m_pending.empty()) {
        publishRequest(TaskManagerMessage::FetchReuploadList);
        return;
    }
    std::vector<QString> list;
    // The swap empties m_pending, so a local list serves one task and the next one fetches again.
    list.swap(m_pending);
    if (tasks())
        tasks()->add_checksum_list(list, Error());
}

void Taskmanager::reupload_please(bool sync, std::vector<QPair<QString, QString>> files)
{
    if (sync) {
        emit please_reupload(files);
        return;
    }
    auto *content = new TaskManagerMessage(TaskManagerMessage::Reupload);
    content->files = std::move(files);
    delete publish(new Message(Message::TaskManager, content));
}

void Taskmanager::handleMessages()
{
    while (Message *message = takeMessage()) {
        if (message->type == Message::MountpointMessage) {
            const auto *m = dynamic_cast<const MountpointMessage *>(message->content);
            if (!m)
                continue;
            // A non-negative id wins: 5 gives 5, while -1 falls back to the id of the mountpoint.
            const int folder = m->id >= 0 ? m->id : m->mountpoint().id;
            if (m->command == MountpointMessage::Start)
                publishRequest(TaskManagerMessage::FolderStarted, folder);
            else if (m->command == MountpointMessage::Stop)
                publishRequest(TaskManagerMessage::FolderStopped, folder);
            else if (m->command == MountpointMessage::Settled)
                emit tasks()->get_tasks();
        } else if (message->type == Message::NetworkManager) {
            const auto *m = dynamic_cast<const NetworkManagerMessage *>(message->content);
            if (!m || !tasks())
                continue;
            if (m->kind() == NetworkManagerMessage::MaintenanceTasks)
                tasks()->add_task_list(m->texts, m->error);
            else if (m->kind() == NetworkManagerMessage::ReuploadList)
                tasks()->add_checksum_list(m->texts, m->error);
        }
    }
}
