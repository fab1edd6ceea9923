#include "filerevision.h"

#include "listingtext.h"

#include <QDateTime>
#include <QXmlStreamReader>

qint64 FileRevision::parseTime(const QString &text)
{
    // The text ends in "Z": it is UTC, which also spares the local DST gap.
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'"));
    if (!time.isValid())
        return kInvalidTime;
    time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

FileRevision FileRevision::read(QXmlStreamReader &reader)
{
    FileRevision revision;
    const QString element = reader.name().toString();
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == element)
            break;
        if (!reader.isStartElement())
            continue;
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
    }
    return revision;
}
