#pragma once

#include <QString>

// Small file helpers of the application's start.
namespace hauth {

// The time stamp in a crash-dump name "<...>minidump_<seconds>.dmp"; 0 for
// any other name.
qint64 minidump_time(const QString &fileName);
// Deletes a database file that is rebuilt at every start.
void reset_database_file(const QString &folder, const QString &fileName);
// Deletes a helper program's log under the shared program-data folder
// (PROGRAMDATA) once it is bigger than limit bytes.
void trim_program_data_log(const QString &fileName, qint64 limit);

} // namespace hauth
