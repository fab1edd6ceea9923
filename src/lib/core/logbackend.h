#pragma once

#include "logger.h"

#include <log4cxx/level.h>

// What the logging front end and its set-up share about log4cxx; not for
// components, which only see logger.h.
namespace hlog::backend {

// The log4cxx level of one of our level numbers; numbers between two levels
// take the next higher one.
log4cxx::LevelPtr toLog4cxx(Level level);

// Marks log4cxx as configured with everything off, so that it never reads a
// configuration file of its own and lines logged before the set-up go nowhere.
void ensureInitialised();

} // namespace hlog::backend
