/*
 * Starts a program as a detached process, but only from an absolute path, and supplies that
 * launcher through the ProgramLauncher factory. A refusal or a failed start comes back as false,
 * with the reason in problem when that pointer is not null.
 */
#include "detachedlauncher.h"

#include <QFileInfo>
#include <QProcess>

namespace platform {

bool DetachedLauncher::launch(
    const QString &program, const QStringList &arguments, const QString &workingFolder, QString *problem)
{
    if (!QFileInfo(program).isAbsolute()) {
        // A bare name would be looked up on PATH: never run what PATH finds.
        if (problem)
            *problem = QStringLiteral("Not an absolute program path");
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    // With the null device as standard input, a program that reads it meets end of file at once.
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        if (problem)
            *problem = process.errorString();
        return false;
    }
    return true;
}

std::shared_ptr<ProgramLauncher> ProgramLauncher::system()
{
    return std::make_shared<DetachedLauncher>();
}

} // namespace platform
