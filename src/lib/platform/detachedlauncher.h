#pragma once

#include "programlauncher.h"

namespace platform {

// Linux: QProcess::startDetached, which execs the program directly with
// the argument vector, in a session of its own so it outlives the client.
class DetachedLauncher : public ProgramLauncher
{
public:
    bool launch(const QString &program, const QStringList &arguments, const QString &workingFolder,
        QString *problem) override;
};

} // namespace platform
