/*
 * Builds a Device, with its mountpoints, from a stream reader that may already stand on the
 * "device" start tag, since the current token is examined before the reader moves on.
 */
#include "hftpdevice.h"

#include "hftpxml.h"

namespace Hftp {

Device::Device(QXmlStreamReader &reader)
{
    QString text;
    while (!reader.atEnd()) {
        if (reader.hasError())
            break;
        if (reader.isStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("name")) {
                xml::readText(reader, name);
            } else if (tag == QLatin1String("type")) {
                xml::readText(reader, type);
            } else if (tag == QLatin1String("sid")) {
                xml::readText(reader, sid);
            } else if (tag == QLatin1String("size")) {
                if (xml::readText(reader, text))
                    size = xml::toLongLong(text);
            } else if (tag == QLatin1String("modified")) {
                if (xml::readText(reader, text))
                    modified = xml::readDate(text);
            } else if (tag == QLatin1String("user")) {
                xml::readText(reader, user);
            } else if (tag == QLatin1String("mountPoint")) {
                // Mountpoint reads up to its own end tag. Its content has "name", "size" and
                // "device" elements too: read here, they would overwrite this device's values, and
                // the inner "device" end tag would stop the loop early.
                mountPoints.append(Mountpoint(reader));
            }
        }
        if (reader.isEndElement() && reader.name() == QLatin1String("device"))
            break;
        reader.readNext();
    }
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

} // namespace Hftp
