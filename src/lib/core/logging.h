#pragma once

#include <QString>
#include <QtGlobal>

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
