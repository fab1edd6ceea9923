/*
 * Fills a device from its XML record, passing each mountPoint element on to Mountpoint, which
 * reads it from the same reader; a parse error is logged and what was read stays.
 */
#include "hftpdevice.h"

#include "hftpxml.h"

namespace Hftp {

Device::Device(QXmlStreamReader &reader)
{
    // The parameter is not called "name", as that would hide the member filled in the first
    // branch.
    xml::readRecord(reader, QLatin1String("device"), [this, &reader](const QStringRef &tag) {
        if (tag == QLatin1String("name"))
            xml::readText(reader, name);
        else if (tag == QLatin1String("type"))
            xml::readText(reader, type);
        else if (tag == QLatin1String("sid"))
            xml::readText(reader, sid);
        else if (tag == QLatin1String("size"))
            xml::readNumber(reader, size);
        else if (tag == QLatin1String("modified"))
            xml::readDate(reader, modified);
        else if (tag == QLatin1String("user"))
            xml::readText(reader, user);
        else if (tag == QLatin1String("mountPoint"))
            mountPoints.append(Mountpoint(reader));
    });
    if (reader.hasError())
        xml::logParseError(Q_FUNC_INFO, reader);
}

} // namespace Hftp
