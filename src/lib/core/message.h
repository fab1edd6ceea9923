#pragma once

#include <QString>

class MessageContent;
class PublishSubscribe;

// One record on the manager bus. The publisher creates it with new; from a
// successful publish until its purge it belongs to the publisher's store,
// and it owns its content.
struct Message
{
    enum Type : int {
        None = 0,
        MountpointMessage = 1,
        ScanManager = 2,
        Downloader = 3,
        NetworkManager = 4,
        SyncManager = 5,
        Task = 6,
        TaskManager = 7,
        ExceptionManager = 8,
        UploadError = 9,
        ShellManager = 10,
        JobManager = 11,
    };

    Message() = default;
    Message(Type type, MessageContent *content)
        : content(content)
        , type(type)
    {
    }
    ~Message();
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    int sequence = 0;
    MessageContent *content = nullptr;
    PublishSubscribe *source = nullptr;
    Type type = None;
};

// The name of a type for log lines; unnamed codes give "Message::None".
QString managerMessageTypeName(Message::Type type);
