#include "logbackend.h"

#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/loggerrepository.h>

namespace hlog::backend {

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

void ensureInitialised()
{
    // The repository runs the configurator once, under its own lock.
    const log4cxx::spi::LoggerRepositoryPtr repository = log4cxx::LogManager::getLoggerRepository();
    repository->ensureIsConfigured(
        [repository] { repository->getRootLogger()->setLevel(log4cxx::Level::getOff()); });
}

} // namespace hlog::backend
