/*
 * Reads one revision element of a listing and turns its dates into UTC seconds. read() dispatches
 * on the child's name and leaves the default in each field whose child is absent. parseTime()
 * checks the text against a fixed pattern, collects the digits and builds the date and time from
 * them.
 */
#include "filerevision.h"

#include "listingtext.h"

#include <QDateTime>

qint64 FileRevision::parseTime(const QString &text)
{
    // "yyyy-MM-dd-'T'HH:mm:ss'Z'": read by hand, as a listing holds three per file
    // and a format string costs more than the rest of the reading. The text ends
    // in "Z": it is UTC, which also spares the local DST gap.
    static const char pattern[] = "dddd-dd-dd-Tdd:dd:ddZ";
    // sizeof counts the closing null, hence the minus one: a text must have exactly 21 characters.
    // That also keeps the pattern index in range and the digit count at 14.
    if (text.size() != int(sizeof(pattern)) - 1)
        return kInvalidTime;
    int digits[14];
    int n = 0;
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (pattern[i] == 'd') {
            // Only ASCII digits pass; digits of other scripts would give wrong values in the
            // subtraction below.
            if (c < '0' || c > '9')
                return kInvalidTime;
            digits[n++] = c - '0';
        } else if (c != ushort(pattern[i])) {
            return kInvalidTime;
        }
    }
    // Joins digits by position: for a text starting 2015-07, number(4, 2) takes 0 and 7 and gives
    // 7.
    const auto number = [&digits](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i)
            value = value * 10 + digits[i];
        return value;
    };
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2));
    // The pattern checks only the shape, so month 13 or hour 24 gets this far and is refused here.
    if (!date.isValid() || !time.isValid())
        return kInvalidTime;
    // Whole days since 1970 plus the seconds of the day: 1970-01-02-T00:01:00Z gives 1 * 86400 +
    // 60 = 86460. Julian days are 64-bit, so the product does not overflow an int.
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400
        + time.msecsSinceStartOfDay() / 1000;
}

FileRevision FileRevision::read(ListingReader &reader)
{
    FileRevision revision;
    // The element's name varies with the caller, such as currentRevision or revision, and is
    // copied because the reader's own name changes as it advances.
    const QString element = reader.name().toString();
    listingtext::readUntilEnd(reader, element, [&]() {
        const QStringRef name = reader.name();
        if (name == QLatin1String("redirectpath")) {
            listingtext::take(reader, &revision.redirectPath);
            revision.hasRedirect = !revision.redirectPath.isEmpty();
        } else if (name == QLatin1String("number")) {
            revision.number = listingtext::number(reader);
        } else if (name == QLatin1String("state")) {
            listingtext::take(reader, &revision.state);
        } else if (name == QLatin1String("mime")) {
            listingtext::take(reader, &revision.mime);
        } else if (name == QLatin1String("size")) {
            revision.size = listingtext::number(reader);
        } else if (name == QLatin1String("md5")) {
            listingtext::take(reader, &revision.md5);
        } else if (name == QLatin1String("created")) {
            revision.created = listingtext::time(reader);
        } else if (name == QLatin1String("updated")) {
            revision.updated = listingtext::time(reader);
        } else if (name == QLatin1String("modified")) {
            revision.modified = listingtext::time(reader);
        }
    });
    return revision;
}
