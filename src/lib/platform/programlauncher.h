#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

// Starts a program detached from this process: the program and every
// argument are separate words, never a command line that a shell parses.
// The installer of an update goes through it, so tests can substitute a
// recording one and a Windows one can sit beside the Linux one.
class ProgramLauncher
{
public:
    virtual ~ProgramLauncher() = default;

    // True when the program was started; on failure *problem says why.
    virtual bool launch(
        const QString &program, const QStringList &arguments, const QString &workingFolder, QString *problem)
        = 0;

    // The launcher of this platform.
    static std::shared_ptr<ProgramLauncher> system();
};

} // namespace platform
