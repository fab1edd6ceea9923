#include "logger.h"

#include <QHash>
#include <QMutex>

#include <log4cxx/logger.h>

#include <memory>

namespace hlog {

namespace {

log4cxx::LevelPtr toLog4cxx(Level level)
{
    const int value = static_cast<int>(level);
    if (value <= static_cast<int>(Level::All))
        return log4cxx::Level::getAll();
    if (value <= static_cast<int>(Level::Trace))
        return log4cxx::Level::getTrace();
    if (value <= static_cast<int>(Level::Debug))
        return log4cxx::Level::getDebug();
    if (value <= static_cast<int>(Level::Info))
        return log4cxx::Level::getInfo();
    if (value <= static_cast<int>(Level::Warn))
        return log4cxx::Level::getWarn();
    if (value <= static_cast<int>(Level::Error))
        return log4cxx::Level::getError();
    if (value <= static_cast<int>(Level::Fatal))
        return log4cxx::Level::getFatal();
    return log4cxx::Level::getOff();
}

} // namespace

struct Logger::Impl {
    log4cxx::LoggerPtr logger;
};

Logger::Logger(const QString &tag) : m_tag(tag), m_impl(new Impl { log4cxx::Logger::getLogger(tag.toStdString()) })
{
}

Logger::~Logger()
{
    delete m_impl;
}

bool Logger::isEnabled(Level level) const
{
    return m_impl->logger->isEnabledFor(toLog4cxx(level));
}

void Logger::log(Level level, const QString &message) const
{
    const log4cxx::LevelPtr target = toLog4cxx(level);
    if (m_impl->logger->isEnabledFor(target))
        m_impl->logger->forcedLog(target, message.toStdString());
}

const Logger &logger(const QString &tag)
{
    static QMutex mutex;
    static QHash<QString, Logger *> loggers;
    QMutexLocker lock(&mutex);
    Logger *&entry = loggers[tag];
    if (!entry)
        entry = new Logger(tag);
    return *entry;
}

} // namespace hlog
