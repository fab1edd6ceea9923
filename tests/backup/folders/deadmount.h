#pragma once

#include "filesystem.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
    std::mutex mutex;
    std::condition_variable opened;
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
    std::unique_lock<std::mutex> lock(gate().mutex);
    gate().opened.wait_for(lock, std::chrono::milliseconds(limitMs), [] { return gate().open; });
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
        std::lock_guard<std::mutex> lock(gate().mutex);
        gate().open = false;
        looks() = 0;
        setPathExistsHookForTests(pathExistsHook);
    }
    ~Installed()
    {
        setPathExistsHookForTests(nullptr);
        {
            std::lock_guard<std::mutex> lock(gate().mutex);
            gate().open = true;
        }
        gate().opened.notify_all();
    }
};

} // namespace deadmount
