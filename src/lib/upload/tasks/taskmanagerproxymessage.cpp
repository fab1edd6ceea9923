/*
 * Stores the folder id and event that a bus message carries.
 */
#include "tasks/taskmanagerproxymessage.h"

TaskManagerProxyMessage::TaskManagerProxyMessage(int folderId, int event)
    : folderId(folderId)
    , event(event)
{
}

TaskManagerProxyMessage::~TaskManagerProxyMessage() = default;
