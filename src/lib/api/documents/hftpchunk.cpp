/*
 * Fills a chunk from the child elements of its XML record; after a parse error, which is logged,
 * the fields already read keep their values and the others stay at -1 or empty.
 */
#include "hftpchunk.h"

#include "hftpxml.h"

namespace Hftp {

Chunk::Chunk(QXmlStreamReader &reader)
{
    xml::readRecord(reader, QLatin1String("chunk"), [this, &reader](const QStringRef &name) {
        if (name == QLatin1String("checksum"))
            xml::readText(reader, checksum);
        else if (name == QLatin1String("length"))
            xml::readNumber(reader, length);
        else if (name == QLatin1String("start"))
            xml::readNumber(reader, start);
    });
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

} // namespace Hftp
