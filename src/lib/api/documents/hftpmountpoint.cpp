/*
 * Fills one backup folder record by walking its XML element and choosing a field by the name of
 * each start tag. A nested folder reads its own content from the same reader, so its path and
 * abspath do not overwrite those of the record.
 */
#include "hftpmountpoint.h"

#include "hftpxml.h"

namespace Hftp {

Mountpoint::Mountpoint(QXmlStreamReader &reader)
{
    // The tag refers to the reader's own buffer, so it must be tested before a branch advances the
    // reader.
    xml::readRecord(reader, QLatin1String("mountPoint"), [this, &reader](const QStringRef &tag) {
        if (tag == QLatin1String("name"))
            xml::readText(reader, name);
        else if (tag == QLatin1String("deleted"))
            deleted = true;
        else if (tag == QLatin1String("path"))
            xml::readText(reader, path);
        else if (tag == QLatin1String("abspath"))
            xml::readText(reader, abspath);
        else if (tag == QLatin1String("size"))
            xml::readNumber(reader, size);
        else if (tag == QLatin1String("modified"))
            xml::readDate(reader, modified);
        else if (tag == QLatin1String("device"))
            xml::readText(reader, device);
        else if (tag == QLatin1String("user"))
            xml::readText(reader, user);
        else if (tag == QLatin1String("folder"))
            folders.append(Folder(reader));
        else if (tag == QLatin1String("file"))
            files.append(File(reader));
    });
    // An error ends the walk early; fields read before it keep their values.
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

} // namespace Hftp
