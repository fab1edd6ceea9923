#include "listingtext.h"

#include "filerevision.h"

namespace listingtext {

QString copy(const QStringRef &text)
{
    // toString() may share the reader's whole buffer, capacity and all, with
    // every record: a listing of many files would keep each one alive.
    return QString(text.unicode(), text.size());
}

void take(ListingReader &reader, QString *field)
{
    reader.next();
    if (reader.isCharacters())
        *field = copy(reader.text());
}

qint64 number(ListingReader &reader)
{
    QString text;
    take(reader, &text);
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

qint64 time(ListingReader &reader)
{
    QString text;
    reader.next();
    if (!reader.isCharacters())
        return FileRevision::kInvalidTime;
    text = copy(reader.text());
    return FileRevision::parseTime(text);
}

} // namespace listingtext
