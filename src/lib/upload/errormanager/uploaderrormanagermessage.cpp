/*
 * Stores the payload's kind, which decides whether isValid accepts it.
 */
#include "errormanager/uploaderrormanagermessage.h"

UploadErrorManagerMessage::UploadErrorManagerMessage(int kind)
    : kind(kind)
{
}

UploadErrorManagerMessage::~UploadErrorManagerMessage() = default;
