/*
 * Builds a Revision and its chunks from a stream reader. The same content can come under three
 * element names, so the end of the loop is decided by isRevisionElement() and not by a single tag.
 */
#include "hftprevision.h"

#include "hftpxml.h"

namespace Hftp {

namespace {

bool isRevisionElement(const QStringRef &name)
{
    // A name missing here would let the loop run past that element's end and take in values of
    // whatever follows.
    return name == QLatin1String("currentRevision") || name == QLatin1String("latestRevision")
        || name == QLatin1String("revision");
}

} // namespace

Revision::Revision(QXmlStreamReader &reader)
{
    QString text;
    while (!reader.atEnd()) {
        if (reader.hasError())
            break;
        if (reader.isStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("number")) {
                // One scratch string serves the converted fields; each conversion waits for a
                // successful read, so text left from an earlier element is never taken for this
                // one's.
                if (xml::readText(reader, text))
                    number = xml::toInt(text);
            } else if (name == QLatin1String("state")) {
                xml::readText(reader, state);
            } else if (name == QLatin1String("created")) {
                if (xml::readText(reader, text))
                    created = xml::readDate(text);
            } else if (name == QLatin1String("modified")) {
                if (xml::readText(reader, text))
                    modified = xml::readDate(text);
            } else if (name == QLatin1String("updated")) {
                if (xml::readText(reader, text))
                    updated = xml::readDate(text);
            } else if (name == QLatin1String("mime")) {
                xml::readText(reader, mime);
            } else if (name == QLatin1String("mstyle")) {
                xml::readText(reader, mstyle);
            } else if (name == QLatin1String("size")) {
                if (xml::readText(reader, text))
                    size = xml::toLongLong(text);
            } else if (name == QLatin1String("md5")) {
                xml::readText(reader, md5);
            } else if (name == QLatin1String("chunk")) {
                // Chunk stops on its own end tag, and the readNext() below then moves on to the
                // next sibling, so chunks keep their document order.
                chunks.append(Chunk(reader));
            }
        }
        if (reader.isEndElement() && isRevisionElement(reader.name()))
            break;
        reader.readNext();
    }
}

} // namespace Hftp
