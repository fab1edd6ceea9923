#pragma once

#include "filesystem.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>

// Stands in for a network mount whose server is gone: any look at a path below
// /net/dead through pathExists is counted and does not come back until the gate
// opens (or some seconds passed, so that a test of code that does look fails
// instead of hanging).
namespace deadmount {

inline const QString &root()
{
    static const QString path = QStringLiteral("/net/dead/share");
    return path;
}

struct Gate
{
    QMutex mutex;
    QWaitCondition opened;
    bool open = false;
};

inline Gate &gate()
{
    static Gate g;
    return g;
}

inline std::atomic<int> &looks()
{
    static std::atomic<int> count { 0 };
    return count;
}

inline bool isDead(const QString &path)
{
    return path.startsWith(QStringLiteral("/net/dead"));
}

// A stat of the dead share: waits for the gate, at most limitMs.
inline bool hang(int limitMs)
{
    QMutexLocker lock(&gate().mutex);
    const QDeadlineTimer deadline(limitMs);
    while (!gate().open && gate().opened.wait(&gate().mutex, deadline)) {
    }
    return false;
}

inline bool pathExistsHook(const QString &path)
{
    if (isDead(path)) {
        ++looks();
        return hang(8000);
    }
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Installs the hook of pathExists while it lives; opens the gate when it ends.
struct Installed
{
    Installed()
    {
        QMutexLocker lock(&gate().mutex);
        gate().open = false;
        looks() = 0;
        setPathExistsHookForTests(pathExistsHook);
    }
    ~Installed()
    {
        setPathExistsHookForTests(nullptr);
        {
            QMutexLocker lock(&gate().mutex);
            gate().open = true;
        }
        gate().opened.wakeAll();
    }
};

} // namespace deadmount
