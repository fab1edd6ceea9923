/*
 * Defines the command payload's virtual destructor in one source file.
 */
#include "commandmessagecontent.h"

CommandMessageContent::~CommandMessageContent() = default;
