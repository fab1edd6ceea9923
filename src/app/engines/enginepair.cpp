/*
 * Starts and stops the backup and sync engines together and reports one completion to the caller.
 * The work is split into halves counted by afterAll; an engine's callback completes its half, or
 * start does so itself where there is nothing to start. A start that arrives while backup is
 * stopping waits in m_restartQueue until the stop callback drains it.
 */
#include "engines/enginepair.h"

#include "logger.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

// Runs after once it has been called count times.
std::function<void()> afterAll(int count, std::function<void()> after)
{
    // Copies of the returned function share this counter, so with a count of 2 the first call
    // leaves 1 and the second runs after. It is a plain int, so the calls must not race.
    auto pending = std::make_shared<int>(count);
    return [pending, after = std::move(after)] {
        if (--*pending == 0)
            after();
    };
}

} // namespace

void EnginePair::start(std::function<void()> after)
{
    const std::function<void()> half = afterAll(2, std::move(after));
    if (!m_backup) {
        log().info(QStringLiteral("no backup engine in this build"));
        half();
    } else if (!m_backup->isRunning() && m_backup->isStopping()) {
        log().trace(QStringLiteral("backup is stopping... queue restart after stop"));
        // The queued restart keeps its half open, so the caller's after also waits for the stop to
        // finish.
        m_restartQueue.push_back([this, half] {
            m_backup->start([half](Error) {
                log().info(QStringLiteral("backup started"));
                half();
            });
        });
    } else if (!m_backup->isRunning()) {
        log().info(QStringLiteral("starting backup"));
        m_backup->start([half](Error err) {
            // A start error is logged but still completes the half, so after tells the caller that
            // both attempts ended, not that both succeeded.
            if (err.code() != Error::NoError && err.code() != Error::AlreadyStarted)
                log().warn(QStringLiteral("backup start error: %1").arg(err.message()));
            else
                log().info(QStringLiteral("backup started"));
            half();
        });
    } else {
        half();
    }
    if (m_sync)
        m_sync->start([half](Error) { half(); });
    else
        half();
}

void EnginePair::stop(std::function<void()> after)
{
    // Both states are read once, up front, so the count given to afterAll matches the stops issued
    // below even if one stop changes a state at once.
    const bool backupRunning = m_backup && m_backup->isRunning();
    const bool syncRunning = m_sync && m_sync->isRunning();
    if (!backupRunning && !syncRunning) {
        log().trace(QStringLiteral("sync already stopped"));
        log().info(QStringLiteral("neither sync nor backup was started"));
        after();
        return;
    }
    const std::function<void()> half = afterAll(int(backupRunning) + int(syncRunning), std::move(after));
    if (backupRunning) {
        log().info(QStringLiteral("stopping backup"));
        m_backup->stop([this, half](Error err) {
            if (err.code() == Error::NoError)
                log().info(QStringLiteral("backup stopped"));
            else if (err.code() != Error::InvalidState)
                log().warn(QStringLiteral("backup stop error: %1").arg(err.message()));
            half();
            // The queue is swapped out before it runs, because a restart can lead to another start
            // that appends to m_restartQueue during the loop.
            std::vector<std::function<void()>> queue;
            queue.swap(m_restartQueue);
            for (auto &restart : queue)
                restart();
        });
    }
    if (syncRunning)
        m_sync->stop([half](Error) { half(); });
    else
        log().trace(QStringLiteral("sync already stopped"));
}
