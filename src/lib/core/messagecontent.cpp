/*
 * Gives the payload base's virtual destructor its single out-of-line definition.
 */
#include "messagecontent.h"

MessageContent::~MessageContent() = default;
