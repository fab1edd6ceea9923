#include "logger.h"

#include "logbackend.h"

#include <QHash>
#include <QMutex>

#include <log4cxx/logger.h>

namespace hlog {

struct Logger::Impl
{
    log4cxx::LoggerPtr logger;
};

namespace {

log4cxx::LoggerPtr backendLogger(const QString &tag)
{
    backend::ensureInitialised();
    return log4cxx::Logger::getLogger(tag.toStdString());
}

} // namespace

Logger::Logger(const QString &tag)
    : m_tag(tag)
    , m_impl(new Impl { backendLogger(tag) })
{
}

Logger::~Logger()
{
    delete m_impl;
}

namespace {

// NULL and OFF are thresholds, not levels a line can carry.
bool isLineLevel(Level level)
{
    return level != Level::Null && level != Level::Off;
}

} // namespace

bool Logger::isEnabled(Level level) const
{
    return isLineLevel(level) && m_impl->logger->isEnabledFor(backend::toLog4cxx(level));
}

void Logger::log(Level level, const QString &message) const
{
    if (!isLineLevel(level))
        return;
    const log4cxx::LevelPtr target = backend::toLog4cxx(level);
    if (!m_impl->logger->isEnabledFor(target))
        return;
    try {
        m_impl->logger->forcedLog(target, message.toStdString());
    } catch (...) {
        // Logging never throws into the program; the file appender reports
        // its own failures, this is any other appender's.
        backend::noteLostLine();
    }
    backend::reportWriteTrouble();
}

const Logger &logger(const QString &tag)
{
    // Never destroyed: components may still log while statics are torn down.
    static auto *mutex = new QMutex;
    static auto *loggers = new QHash<QString, Logger *>;
    QMutexLocker lock(mutex);
    Logger *&entry = (*loggers)[tag];
    if (!entry)
        entry = new Logger(tag);
    return *entry;
}

} // namespace hlog
