#pragma once

#include <QString>

// File times in seconds since 1970 UTC.
namespace platform {

// The birth time where the file system records one, else the modification
// time (never the change time, which moves on chmod and rename); -1 when
// the path cannot be read.
qint64 creationTime(const QString &path);
qint64 modificationTime(const QString &path);
// The birth time in nanoseconds since 1970 where the file system records
// one, else 0. A folder made anew, or the root of a file system made anew,
// has another one; a device number alone does not tell that (a new file
// system often gets the number of the one unmounted before it).
qint64 birthTimeNs(const QString &path);

// A plain file's size and times from one look at the path, a link not
// followed: false for anything else or when the path cannot be read.
struct PlainFile
{
    qint64 size = 0;
    qint64 modified = 0;
    // Nanoseconds past modified, for a time to the millisecond.
    qint64 modifiedNs = 0;
    // The birth time where the file system records one, else modified.
    qint64 created = 0;
};
bool plainFile(const QString &path, PlainFile *file);

// Sets the modification time and keeps the access time.
bool setModificationTime(const QString &path, qint64 seconds);
bool setModificationTime(int fileDescriptor, qint64 seconds);

} // namespace platform
