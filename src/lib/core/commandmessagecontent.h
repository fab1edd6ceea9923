#pragma once

#include "messagecontent.h"

// A payload that carries a command number besides its Error. The download,
// server-operation and exception payloads derive from it, so that a bus node
// of a lower library can read their command (the server operations call it
// their category) without knowing the concrete class.
class CommandMessageContent : public MessageContent
{
public:
    explicit CommandMessageContent(int command = 0, const Error &error = Error())
        : MessageContent(error)
        , command(command)
    {
    }
    ~CommandMessageContent() override;

    bool isValid() const override { return command != 0; }

    int command = 0;
};
