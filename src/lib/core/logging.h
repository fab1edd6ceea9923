#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Process-wide logging configuration; components log through logger.h.
//
// setup_logging replaces whatever an earlier call attached, so calling it
// again (tests, a changed level) never doubles a line. Qt's own messages
// (qDebug, qWarning, ...) are logged under their category name, or "Qt" for
// the default category, once an appender is attached.

namespace hlog {
// Appender flags of setup_logging.
constexpr int ConsoleAppender = 1; // standard error
constexpr int RollingFileAppender = 2;

// A log file that stops taking lines (a full disk) never stops the program:
// its lines are dropped and counted, and the handler hears of it once, with
// the errno of the failed write and the file's path; again only after lines
// were written in between. It runs in the thread that logged, after the
// line and outside the logging locks, so it may log itself.
using WriteFailureHandler = std::function<void(int errorNumber, const QString &path)>;
void setWriteFailureHandler(WriteFailureHandler handler);
// Lines that the log file could not take in this process.
quint64 droppedLines();
} // namespace hlog

// Configures the root logger: the level (valid_log_level of level), the line
// layout, the appenders named by the flags, then the start-up lines under
// "Startup". The file rolls over beyond maxFileSize bytes and keeps
// maxBackupIndex older files beside it. Returns false when the log file's
// folder cannot be created or the file cannot be opened for appending.
bool setup_logging(int maxBackupIndex, qint64 maxFileSize, const QString &path, int level, int appenders);

// The number itself when it is a known level number, else 128 (INFO).
int valid_log_level(int level);

// The level number of a "loglevel" setting text: the first of TRACE, DEBUG,
// INFO, WARN and ERROR that the text contains (case-sensitive), else TRACE.
int log_level_from_text(const QString &text);
