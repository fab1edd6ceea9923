#pragma once

#include <QString>

class ListingReader;

// One stored revision of a file as the service's listings describe it. Times
// are seconds since 1970 (UTC); a date the service wrote but that does not
// parse is kept as kInvalidTime, an absent one as 0.
struct FileRevision
{
    static constexpr qint64 kInvalidTime = 4294967295LL;

    qint64 number = 0;
    QString state;
    qint64 created = 0;
    qint64 modified = 0;
    QString mime;
    qint64 size = 0;
    QString md5;
    qint64 updated = 0;
    QString redirectPath;
    bool hasRedirect = false;

    // A number, an MD5 and a state: what a revision the service completed carries.
    bool isValid() const { return number != 0 && !md5.isEmpty() && !state.isEmpty(); }

    // Reads from the reader positioned on a revision's start element up to
    // that element's own end tag.
    static FileRevision read(ListingReader &reader);
    // "yyyy-MM-dd-'T'HH:mm:ss'Z'" as UTC seconds; kInvalidTime when it does not parse.
    static qint64 parseTime(const QString &text);
};
