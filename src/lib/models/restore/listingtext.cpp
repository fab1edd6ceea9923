#include "listingtext.h"

#include "filerevision.h"

#include <QXmlStreamReader>

namespace listingtext {

void take(QXmlStreamReader &reader, QString *field)
{
    reader.readNext();
    if (reader.isCharacters())
        *field = reader.text().toString();
}

qint64 number(QXmlStreamReader &reader)
{
    QString text;
    take(reader, &text);
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

qint64 time(QXmlStreamReader &reader)
{
    QString text;
    reader.readNext();
    if (!reader.isCharacters())
        return FileRevision::kInvalidTime;
    text = reader.text().toString();
    return FileRevision::parseTime(text);
}

} // namespace listingtext
