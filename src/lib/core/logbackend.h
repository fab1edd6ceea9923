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

// What the log file's appender records of its failed writes (a full disk):
// it may not log or call out itself, since it runs under log4cxx's locks.
// errorNumber is the errno of the failed write.
void noteWriteFailure(int errorNumber, const QString &path);
void noteWriteSuccess();
// A new log file starts without the old one's failures.
void forgetWriteTrouble();
// Lines that no appender took because one of them threw.
void noteLostLine();
// Runs after every line, outside log4cxx's locks: hands a new failure to the
// handler of logging.h and logs how many lines a spell of failures cost.
void reportWriteTrouble();

} // namespace hlog::backend
