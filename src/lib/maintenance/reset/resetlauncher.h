#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Starts the reset helper as a process of its own that outlives the client.
// Tests put a recording launcher in place of the real one.
class ResetLauncher
{
public:
    virtual ~ResetLauncher() = default;
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;

    // The process-wide launcher; a detached QProcess unless replaced.
    static std::shared_ptr<ResetLauncher> instance();
    static void setInstance(std::shared_ptr<ResetLauncher> launcher);
};
