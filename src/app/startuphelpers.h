#pragma once

#include <QString>
#include <QtGlobal>

// Housekeeping of the data folder at every start.

// Crash dumps kept together at most.
constexpr qint64 MaxCrashDumpBytes = 500000000;

// The time stamp of "minidump_<seconds>.dmp"; 0 for any other name.
qint64 minidump_time(const QString &fileName);

// Keeps the newest crash dumps of folder while they fit into limit bytes
// together and deletes every older one from the first that does not fit.
// Answers how many were deleted.
int prune_crash_dumps(const QString &folder, qint64 limit);

// Deletes a database file that is rebuilt at every start.
void reset_database_file(const QString &folder, const QString &fileName);

// Deletes an oversized log of a helper program in the shared program-data
// folder ($PROGRAMDATA/Harvo); nothing when that folder is not configured.
void trim_program_data_log(const QString &fileName, qint64 limit);
