/*
 * Ends the program in steps through the event loop: the threads are ended, then after a pause the
 * tray is hidden and the quit hook is called. The m_limit timer doubles as the mark of a running
 * stop, and when it fires the same steps are taken by force.
 */
#include "stop/shutdownsequence.h"

#include "logger.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

} // namespace

ShutdownSequence::ShutdownSequence(Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
{
    m_limit.setInterval(30000);
    m_limit.setSingleShot(false);
    connect(&m_limit, &QTimer::timeout, this, &ShutdownSequence::forceEnd);
}

bool ShutdownSequence::begin()
{
    if (m_limit.isActive()) {
        log().warn(QStringLiteral("Stop already running"));
        return false;
    }
    m_clock.start();
    m_limit.start();
    return true;
}

void ShutdownSequence::closeNow()
{
    if (m_limit.isActive()) {
        log().warn(QStringLiteral("Stop already running"));
        return;
    }
    log().info(QStringLiteral("Close requested from a window"));
    // A clock left from an earlier begin keeps running, and the logged time then counts from
    // there.
    if (!m_clock.isValid())
        m_clock.start();
    finishSoon(0);
}

void ShutdownSequence::finishSoon(int ms)
{
    // Returns before the timer is set, so ms is counted after the hook's own waits.
    m_hooks.quitThreads();
    QTimer::singleShot(ms, this, &ShutdownSequence::finish);
}

void ShutdownSequence::finish()
{
    m_hooks.hideTray();
    m_limit.stop();
    log().info(QStringLiteral("Shutdown completed in %1ms").arg(m_clock.isValid() ? m_clock.elapsed() : 0));
    // Posted, so that finish returns to the event loop before quit is called.
    QTimer::singleShot(0, this, [this] { m_hooks.quit(); });
}

void ShutdownSequence::forceEnd()
{
    m_limit.stop();
    log().trace(QStringLiteral("Forced shutdown"));
    finishSoon(10);
}
