/*
 * Takes messages from the bus and passes them on in two ways: shell commands to view or share
 * become signals carrying the path, and folder starts and stops are published again as task
 * messages. All of it happens in handleMessages(), which empties the queue on each call.
 */
#include "tasks/taskmanagerproxy.h"

#include "errormanager/uploaderrormanagerworker.h"
#include "folders/mountpointmessage.h"
#include "logger.h"
#include "message.h"
#include "shellcommandcontent.h"
#include "tasks/taskmanagerproxymessage.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("TMPr"));
    return l;
}

} // namespace

// Its worker has nothing to do, like the upload error manager's.
TaskManagerProxy::TaskManagerProxy()
    : AbstractManager(new UploadErrorManagerWorker)
{
}

TaskManagerProxy::~TaskManagerProxy() = default;

void TaskManagerProxy::announce(int folderId, int event)
{
    delete publish(new Message(Message::Task, new TaskManagerProxyMessage(folderId, event)));
}

void TaskManagerProxy::handleMessages()
{
    while (Message *message = takeMessage()) {
        if (message->type == Message::ShellManager) {
            const auto *m = dynamic_cast<const ShellCommandContent *>(message->content);
            // Content of another type or kind is skipped, and the loop goes on with the next
            // message.
            if (!m || m->kind != ShellCommandContent::Command)
                continue;
            if (m->command == ShellCommandContent::View) {
                log().trace(QStringLiteral("View online %1").arg(m->path));
                emit RequestOpenViewOnline(m->path);
            } else if (m->command == ShellCommandContent::Share) {
                log().trace(QStringLiteral("Share %1").arg(m->path));
                emit RequestShareFolder(m->path);
            }
        } else if (message->type == Message::MountpointMessage) {
            const auto *m = dynamic_cast<const MountpointMessage *>(message->content);
            if (!m)
                continue;
            // The explicit id counts when it is not negative; with -1 the id is read from the
            // mountpoint in the message.
            if (m->command == MountpointMessage::Start)
                announce(m->id >= 0 ? m->id : m->mountpoint().id, TaskManagerProxyMessage::Started);
            else if (m->command == MountpointMessage::Stop)
                announce(m->id >= 0 ? m->id : m->mountpoint().id, TaskManagerProxyMessage::Stopped);
            else if (m->command == MountpointMessage::StartAll) {
                // One announcement goes out per folder, so a StartAll with three folders gives
                // three Started messages.
                for (const Mountpoint &folder : m->mountpoints())
                    announce(folder.id, TaskManagerProxyMessage::Started);
            }
        }
    }
}
