/*
 * Reads one file revision from the stream, matching child elements to fields and appending chunks
 * in document order. It does not record which of the three element names opened it, so current and
 * latest stay false here. A reader error is not logged but stays in the reader for the caller to
 * test.
 */
#include "hftprevision.h"

#include "hftpxml.h"

namespace Hftp {

namespace {

bool isRevisionElement(const QStringRef &name)
{
    return name == QLatin1String("currentRevision") || name == QLatin1String("latestRevision")
        || name == QLatin1String("revision");
}

} // namespace

Revision::Revision(QXmlStreamReader &reader)
{
    // The opening element, when it is the current token, matches no branch and is passed over. A
    // field whose element is absent keeps its default.
    xml::readRecordUntil(reader, isRevisionElement, [this, &reader](const QStringRef &name) {
        if (name == QLatin1String("number"))
            xml::readNumber(reader, number);
        else if (name == QLatin1String("state"))
            xml::readText(reader, state);
        else if (name == QLatin1String("created"))
            xml::readDate(reader, created);
        else if (name == QLatin1String("modified"))
            xml::readDate(reader, modified);
        else if (name == QLatin1String("updated"))
            xml::readDate(reader, updated);
        else if (name == QLatin1String("mime"))
            xml::readText(reader, mime);
        else if (name == QLatin1String("mstyle"))
            xml::readText(reader, mstyle);
        else if (name == QLatin1String("size"))
            xml::readNumber(reader, size);
        else if (name == QLatin1String("md5"))
            xml::readText(reader, md5);
        else if (name == QLatin1String("chunk"))
            chunks.append(Chunk(reader));
    });
}

} // namespace Hftp
