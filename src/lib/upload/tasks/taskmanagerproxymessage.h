#pragma once

#include "messagecontent.h"

// Bus payload of the task manager proxy (type 6): a backup folder started or stopped.
class TaskManagerProxyMessage : public MessageContent
{
public:
    enum Event { Stopped = 2, Started = 3 };

    TaskManagerProxyMessage(int folderId, int event);
    ~TaskManagerProxyMessage() override;

    bool isValid() const override { return true; }

    int folderId = -1;
    int event = 0;
};
