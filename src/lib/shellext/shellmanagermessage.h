#pragma once

#include "scan/scanworkrequest.h"
#include "shellcommandcontent.h"

// The shell manager's bus payload (type 10): a path-state question for a path
// inside a backup folder, or a command of the file manager's menu. The scan
// manager reads the question through ScanWorkRequest, the other managers the
// command through ShellCommandContent.
class ShellmanagerMessage : public ShellCommandContent, public ScanWorkRequest
{
public:
    ShellmanagerMessage(int kind, int command, const QString &path);
    ~ShellmanagerMessage() override;

    QString pathToQuery() const override;
};
