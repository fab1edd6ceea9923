/*
 * Keeps the launcher that starts the reset helper in a shared pointer behind a mutex, created on
 * first use as a detached QProcess starter.
 */
#include "resetlauncher.h"

#include <QMutex>
#include <QProcess>

namespace {

class ProcessLauncher : public ResetLauncher
{
public:
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        return QProcess::startDetached(program, arguments);
    }
};

QMutex &launcherMutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<ResetLauncher> &current()
{
    static std::shared_ptr<ResetLauncher> launcher = std::make_shared<ProcessLauncher>();
    return launcher;
}

} // namespace

std::shared_ptr<ResetLauncher> ResetLauncher::instance()
{
    // The caller gets its own shared pointer, so its launcher stays alive when setInstance() swaps
    // in another.
    QMutexLocker lock(&launcherMutex());
    return current();
}

void ResetLauncher::setInstance(std::shared_ptr<ResetLauncher> launcher)
{
    QMutexLocker lock(&launcherMutex());
    // A null argument brings the real process launcher back.
    current() = launcher ? std::move(launcher) : std::make_shared<ProcessLauncher>();
}
