#pragma once

#include "error.h"

// Base of every payload that travels on the manager bus. The bus owns a
// published payload and deletes it through the virtual destructor once every
// subscriber has read it.
class MessageContent
{
public:
    MessageContent() = default;
    explicit MessageContent(const Error &error)
        : error(error)
    {
    }
    virtual ~MessageContent();

    // Whether the payload carries anything worth handling.
    virtual bool isValid() const = 0;

    Error error;
};
