#pragma once

#include <QString>

// Stand-in for the unhandled-exception filter: a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) writes "minidump_<seconds>.dmp" into the
// log folder and the process then dies of that signal. The dump holds the
// signal, a backtrace and the memory map, which is what a crash report needs.
//
// The folder is fixed when the handler is installed: the handler itself only
// makes async-signal-safe calls (no allocation, no locks, no Qt).
namespace platform {

// Installs the handler for the whole process, with an alternate stack so a
// stack overflow is caught too. A second call replaces the folder. Answers
// false when the folder cannot be made or is too long to keep.
bool install_crash_handler(const QString &logFolder);

// "minidump_<seconds>.dmp".
QString crash_dump_name(qint64 secondsSinceEpoch);

} // namespace platform
