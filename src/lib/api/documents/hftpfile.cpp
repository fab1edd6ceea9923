/*
 * Fills a file from its XML record and answers questions about its revisions and full path. All
 * three revision elements go into one list in document order, told apart by their flags.
 */
#include "hftpfile.h"

#include "hftpxml.h"

namespace Hftp {

File::File(QXmlStreamReader &reader)
{
    xml::readRecord(reader, QLatin1String("file"), [this, &reader](const QStringRef &tag) {
        if (tag == QLatin1String("file")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            // The presence of the attribute decides, whatever its value.
            deleted = attributes.hasAttribute(QLatin1String("deleted"));
            name = attributes.value(QLatin1String("name")).toString();
            uuid = attributes.value(QLatin1String("uuid")).toString();
        } else if (tag == QLatin1String("abspath")) {
            xml::readText(reader, abspath);
        } else if (tag == QLatin1String("path")) {
            xml::readText(reader, path);
        } else if (tag == QLatin1String("currentRevision")) {
            revisions.append(Revision(reader));
            // Set here because the element name, not the Revision constructor's argument, tells
            // which kind it is.
            revisions.last().current = true;
        } else if (tag == QLatin1String("latestRevision")) {
            revisions.append(Revision(reader));
            revisions.last().latest = true;
        } else if (tag == QLatin1String("revision")) {
            revisions.append(Revision(reader));
        }
    });
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

Revision File::currentRevision() const
{
    for (const Revision &revision : revisions) {
        if (revision.current)
            return revision;
    }
    // Without a flagged revision the caller gets a default-constructed one.
    return Revision();
}

QString File::fullPath() const
{
    // An empty path gives "/" followed by the name.
    return path + QLatin1Char('/') + name;
}

} // namespace Hftp
