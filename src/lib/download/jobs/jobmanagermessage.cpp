/*
 * Builds a message with only its action set; senders fill the rest.
 */
#include "jobs/jobmanagermessage.h"

JobmanagerMessage::JobmanagerMessage(int action)
    : action(action)
{
}

JobmanagerMessage::~JobmanagerMessage() = default;
