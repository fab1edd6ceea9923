#pragma once

#include "messagecontent.h"

#include <QString>

// What the backup engine's managers read of the shell manager's bus payload
// (type 10). The shell integration's message derives from it, so that the
// managers below it can read a path query or an Explorer command.
class ShellCommandContent : public MessageContent
{
public:
    enum Kind { PathQuery = 0, Command = 2 };
    enum Commands { View = 1, Share = 2, Remove = 5, Add = 6, Exclude = 8, Unexclude = 9 };

    ShellCommandContent(int kind, int command, const QString &path)
        : path(path)
        , kind(kind)
        , command(command)
    {
    }
    ~ShellCommandContent() override = default;

    bool isValid() const override { return !path.isEmpty(); }

    QString path;
    int kind = PathQuery;
    int command = 0;
};
