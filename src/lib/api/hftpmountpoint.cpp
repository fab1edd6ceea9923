/*
 * Builds a Mountpoint from a stream reader, handing nested folders and files to their own
 * constructors. The loop looks at the current token first and advances last, and it leaves the
 * reader on the "mountPoint" end tag for the caller.
 */
#include "hftpmountpoint.h"

#include "hftpxml.h"

namespace Hftp {

Mountpoint::Mountpoint(QXmlStreamReader &reader)
{
    QString text;
    while (!reader.atEnd()) {
        if (reader.hasError())
            break;
        if (reader.isStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("name")) {
                xml::readText(reader, name);
            } else if (tag == QLatin1String("deleted")) {
                // The element's presence alone sets the flag; its text isn't read.
                deleted = true;
            } else if (tag == QLatin1String("path")) {
                xml::readText(reader, path);
            } else if (tag == QLatin1String("abspath")) {
                xml::readText(reader, abspath);
            } else if (tag == QLatin1String("size")) {
                // The number is converted only after a successful read, so a failed one leaves the
                // field as it was.
                if (xml::readText(reader, text))
                    size = xml::toLongLong(text);
            } else if (tag == QLatin1String("modified")) {
                if (xml::readText(reader, text))
                    modified = xml::readDate(text);
            } else if (tag == QLatin1String("device")) {
                // Here "device" is plain text, unlike in a user document, where it is a nested
                // object.
                xml::readText(reader, device);
            } else if (tag == QLatin1String("user")) {
                xml::readText(reader, user);
            } else if (tag == QLatin1String("folder")) {
                folders.append(Folder(reader));
            } else if (tag == QLatin1String("file")) {
                files.append(File(reader));
            }
        }
        if (reader.isEndElement() && reader.name() == QLatin1String("mountPoint"))
            break;
        reader.readNext();
    }
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

} // namespace Hftp
