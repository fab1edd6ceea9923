/*
 * Builds a bus message by passing kind and error to the base.
 */
#include "manager/downloadmanagermessage.h"

DownloadManagerMessage::DownloadManagerMessage(int kind, const Error &error)
    : CommandMessageContent(kind, error)
{
}

DownloadManagerMessage::~DownloadManagerMessage() = default;
