#pragma once

// A reference tool (curl, md5sum) run to its end, with its wall and CPU time.
#include "benchusage.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

struct ToolRun
{
    double seconds = 0;
    double cpu = 0; // of the child, user + system
    QByteArray output; // its standard output
    bool ok = false; // it ran and exited with 0
    int exitCode = -1;
};

inline ToolRun runTool(const QString &program, const QStringList &arguments)
{
    ToolRun run;
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(program, arguments);
    const bool ended = p.waitForFinished(-1);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    run.output = p.readAllStandardOutput();
    run.exitCode = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.ok = run.exitCode == 0;
    return run;
}

// Adds one reason a run did not measure to the others.
inline void addFailure(QString &failures, const QString &why)
{
    failures += (failures.isEmpty() ? QString() : QStringLiteral("; ")) + why;
}

// md5sum(1) of a file: the rate of one MD5 stream on this machine, in the same minutes.
inline ToolRun md5sum(const QString &path)
{
    return runTool(QStringLiteral("md5sum"), { path });
}
