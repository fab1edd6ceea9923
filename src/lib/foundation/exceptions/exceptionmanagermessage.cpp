/*
 * Gives the payload class's virtual destructor its one out-of-line definition.
 */
#include "exceptionmanagermessage.h"

ExceptionManagerMessage::~ExceptionManagerMessage() = default;
