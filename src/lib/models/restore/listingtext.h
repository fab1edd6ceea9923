#pragma once

#include <QString>
#include <QXmlStreamReader>

// How the listing readers take an element's text: the one token after the
// start element, when it is character data; else the field keeps its value.
namespace listingtext {

void take(QXmlStreamReader &reader, QString *field);
// A compact copy of a piece of the reader's text.
QString copy(const QStringRef &text);
// Decimal text; 0 when absent or not a number.
qint64 number(QXmlStreamReader &reader);
// A service date as UTC seconds; FileRevision::kInvalidTime when it does not parse.
qint64 time(QXmlStreamReader &reader);

// Runs step on every start element until the end tag of element (or the end
// of the document, or an error of the reader).
template <typename Step> void readUntilEnd(QXmlStreamReader &reader, QLatin1String element, Step step)
{
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == element)
            return;
        if (reader.isStartElement())
            step();
    }
}

} // namespace listingtext
