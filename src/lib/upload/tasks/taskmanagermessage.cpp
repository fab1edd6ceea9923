/*
 * Stores the request and folder id that a bus message carries.
 */
#include "tasks/taskmanagermessage.h"

TaskManagerMessage::TaskManagerMessage(int request, int folderId)
    : folderId(folderId)
    , request(request)
{
}

TaskManagerMessage::~TaskManagerMessage() = default;
