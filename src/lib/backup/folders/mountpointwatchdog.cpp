/*
 * Logs missing acknowledgements after a delay: arm schedules a check, and check arms again as long
 * as the callback returns lines, so the chain ends at the first empty answer.
 */
#include "mountpointwatchdog.h"

#include "logger.h"

#include <QTimer>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("MPM"));
    return logger;
}

} // namespace

MountpointWatchdog::MountpointWatchdog(QObject *context, std::function<QStringList()> missing)
    : m_context(context)
    , m_missing(std::move(missing))
{
}

void MountpointWatchdog::arm()
{
    ++m_armed;
    // The context's: no look is left once the owner is gone.
    QTimer::singleShot(m_intervalMs, m_context, [this] {
        // Counted down before the check, so that a look armed by check itself is the one left in
        // the count.
        --m_armed;
        check();
    });
}

bool MountpointWatchdog::check()
{
    const QStringList missing = m_missing();
    if (missing.isEmpty())
        return false;
    log().trace(QStringLiteral("-----------------------------"));
    for (const QString &line : missing)
        log().trace(line);
    arm();
    return true;
}
