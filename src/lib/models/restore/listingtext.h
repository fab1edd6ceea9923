#pragma once

#include "listingreader.h"
#include <QString>

// How the listing readers take an element's text: the one token after the
// start element, when it is character data; else the field keeps its value.
namespace listingtext {

void take(ListingReader &reader, QString *field);
// A compact copy of a piece of the reader's text.
QString copy(const QStringRef &text);
// Decimal text; 0 when absent or not a number.
qint64 number(ListingReader &reader);
// A service date as UTC seconds; FileRevision::kInvalidTime when it does not parse.
qint64 time(ListingReader &reader);

// Runs step on every start element until the end tag of element (or the end
// of the document, or an error of the reader).
template <typename Name, typename Step>
void readUntilEnd(ListingReader &reader, const Name &element, Step step)
{
    while (!reader.atEnd() && !reader.hasError()) {
        reader.next();
        if (reader.isEndElement() && reader.name() == element)
            return;
        if (reader.isStartElement())
            step();
    }
}

} // namespace listingtext
