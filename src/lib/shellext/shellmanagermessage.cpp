#include "shellmanagermessage.h"

ShellmanagerMessage::ShellmanagerMessage(int kind, int command, const QString &path)
    : ShellCommandContent(kind, command, path)
{
}

ShellmanagerMessage::~ShellmanagerMessage() = default;

QString ShellmanagerMessage::pathToQuery() const
{
    // A command names a path too, but asks nothing of the scans.
    return kind == PathQuery ? path : QString();
}
