#pragma once

#include "commandmessagecontent.h"
#include "folders/mountpoint.h"

#include <QString>
#include <vector>

// What the server operations manager reports on the bus (type 4). The kind is
// the command of the base; its Error is the outcome.
class NetworkManagerMessage : public CommandMessageContent
{
public:
    enum Kind {
        Created = 0,
        MountpointRemoved = 1,
        EntryRemoved = 2,
        Failure = 5,
        Available = 12,
        Unavailable = 13,
        MaintenanceTasks = 14,
        ReuploadList = 15,
    };
    enum ObjectType { NoObject = 0, BackupFolder = 1, Folder = 2, File = 3 };

    NetworkManagerMessage(int kind, const Error &error);
    ~NetworkManagerMessage() override;

    int kind() const { return command; }
    // Kind 0 is a message of its own, so validity goes by the kinds published.
    bool isValid() const override;

    int id = -3;
    int parentId = -2;
    QString path;
    int mountpointId = -1;
    bool sync = false;
    int objectType = NoObject;
    Mountpoint mountpoint;
    std::vector<QString> texts;
};
