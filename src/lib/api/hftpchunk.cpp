/*
 * Fills a Chunk from the reader's current position up to the chunk's end tag; elements with other
 * names are passed over.
 */
#include "hftpchunk.h"

#include "hftpxml.h"

namespace Hftp {

Chunk::Chunk(QXmlStreamReader &reader)
{
    QString text;
    while (!reader.atEnd()) {
        if (reader.hasError())
            break;
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("checksum"))
                xml::readText(reader, checksum);
            else if (name == QLatin1String("length") && xml::readText(reader, text))
                length = xml::toLongLong(text);
            else if (name == QLatin1String("start") && xml::readText(reader, text))
                start = xml::toLongLong(text);
        }
        // Stops on the end tag without stepping past it: the caller's loop makes the next
        // readNext() itself.
        if (reader.isEndElement() && reader.name() == QLatin1String("chunk"))
            break;
        reader.readNext();
    }
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

} // namespace Hftp
