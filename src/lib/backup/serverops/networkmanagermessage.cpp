/*
 * Adds nothing to the base's command and error but the validity test, where a number between the
 * listed kinds, such as 3, is rejected.
 */
#include "networkmanagermessage.h"

NetworkManagerMessage::NetworkManagerMessage(int kind, const Error &error)
    : CommandMessageContent(kind, error)
{
}

NetworkManagerMessage::~NetworkManagerMessage() = default;

bool NetworkManagerMessage::isValid() const
{
    switch (command) {
    case Created:
    case MountpointRemoved:
    case EntryRemoved:
    case Failure:
    case Available:
    case Unavailable:
    case MaintenanceTasks:
    case ReuploadList:
        return true;
    default:
        return false;
    }
}
