/*
 * Fills one entry from the elements inside a bin or script element, in whatever order they come,
 * and passes over unknown ones.
 */
#include "channelentry.h"

#include "hftpxml.h"

namespace Hftp {

namespace {

// An empty element gives an empty text, as the next token is then its end.
QString nextText(QXmlStreamReader &reader)
{
    reader.readNext();
    return reader.text().toString();
}

} // namespace

ChannelEntry::ChannelEntry(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("url"))
                url = nextText(reader);
            else if (tag == QLatin1String("size"))
                size = xml::toLongLong(nextText(reader));
            else if (tag == QLatin1String("md5"))
                md5 = nextText(reader);
            else if (tag == QLatin1String("name"))
                name = nextText(reader);
        }
        // Stops on the closing element without reading past it. The caller must move on before
        // building the next entry, or this test ends the loop at once and leaves that entry empty.
        if (reader.isEndElement()
            && (reader.name() == QLatin1String("bin") || reader.name() == QLatin1String("script")))
            break;
        reader.readNext();
    }
}

} // namespace Hftp
