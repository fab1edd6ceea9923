#pragma once

#include "commandmessagecontent.h"

// The exception manager's bus payload: command 3 when the account became
// locked, 4 when the lock was lifted; the base's Error carries the lock error.
class ExceptionManagerMessage : public CommandMessageContent
{
public:
    enum Command { AccountLocked = 3, AccountUnlocked = 4 };

    ExceptionManagerMessage(int command, const Error &lockError)
        : CommandMessageContent(command, lockError)
    {
    }
    ~ExceptionManagerMessage() override;

    bool isValid() const override { return true; }

    Error secondError; // never set
};
