#pragma once

// What the benchmarks read of their own resource use.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <sys/resource.h>
#include <unistd.h>

// The process's peak resident memory so far, in KiB.
inline long peakRssKb()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User and system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpuSeconds(int who)
{
    struct rusage usage = {};
    getrusage(who, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ThreadCpu
{
    QString name;
    double user = 0;
    double system = 0;
};

// CPU seconds of each live thread of a process (this one unless given), by thread id.
inline QMap<int, ThreadCpu> threadCpu(qint64 pid = 0)
{
    QMap<int, ThreadCpu> threads;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(pid > 0 ? QStringLiteral("/proc/%1/task").arg(pid) : QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        // After the name: state, ppid, ... utime (12th), stime (13th).
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        threads.insert(tid.toInt(),
            { QString::fromUtf8(line.mid(open + 1, close - open - 1)), fields.value(11).toLongLong() / tick,
                fields.value(12).toLongLong() / tick });
    }
    return threads;
}

// "name user+system" of every thread that used CPU between two snapshots.
inline QString threadCpuSince(const QMap<int, ThreadCpu> &before, double perUnit = 1)
{
    QString text;
    const QMap<int, ThreadCpu> now = threadCpu();
    for (auto it = now.begin(); it != now.end(); ++it) {
        const ThreadCpu was = before.value(it.key(), { it->name, 0, 0 });
        const double user = (it->user - was.user) / perUnit;
        const double system = (it->system - was.system) / perUnit;
        if (user + system >= 0.01)
            text += QStringLiteral("  %1 %2+%3 s").arg(it->name).arg(user, 0, 'f', 2).arg(system, 0, 'f', 2);
    }
    return text;
}

// User and system CPU seconds of another process so far (a server child).
inline double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}
