#pragma once

#include <QString>

namespace Crashreporter {

// The kinds of collected files; they double as the selection bits of
// Reporter::load_cache, where SharedLogs adds the helper programs' logs.
enum Kind : int { CrashDump = 1, LogFile = 2, Database = 4, SharedLogs = 8 };

// "crash", "logfile", "database": the folder word of the upload address.
QString kindName(int kind);

// One collected file, and one row of the crash cache.
struct CacheItem
{
    int kind = 0;
    QString path;
    // A private copy uploaded in place of the file; empty when the file itself goes.
    QString copyPath;
    // Identifies the file's version together with the path (seconds since 1970 UTC).
    uint time = 0;
    int attempts = 0;
    // An upload of this version ended with HTTP status 200.
    bool known = false;
    bool valid = false;
    qint64 size = 0;
    QString checksum;

    // The file that is checksummed and sent.
    QString source() const { return copyPath.isEmpty() ? path : copyPath; }
    // Rows are identified by path and time.
    bool operator==(const CacheItem &other) const { return path == other.path && time == other.time; }
    QString describe() const;
};

} // namespace Crashreporter
