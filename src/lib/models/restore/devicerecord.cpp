/*
 * Reads a device element into a record: first its time attribute, then its text children, with
 * each backup folder handed to HCMountPoint::read().
 */
#include "devicerecord.h"

#include "listingtext.h"

DeviceRecord DeviceRecord::read(ListingReader &reader)
{
    DeviceRecord device;
    // Attributes belong to the start element, so they are taken before the reader moves on to the
    // children.
    const QString time = reader.attributes().value(QLatin1String("time")).toString();
    if (!time.isEmpty()) {
        const qint64 seconds = FileRevision::parseTime(time);
        // A date that does not parse becomes 0, the same as an absent one, so kInvalidTime does
        // not end up in the record.
        device.time = seconds == FileRevision::kInvalidTime ? 0 : quint32(seconds);
    }
    listingtext::readUntilEnd(reader, QLatin1String("device"), [&]() {
        const QStringRef name = reader.name();
        if (name == QLatin1String("name"))
            listingtext::take(reader, &device.name);
        else if (name == QLatin1String("type"))
            listingtext::take(reader, &device.type);
        else if (name == QLatin1String("sid"))
            listingtext::take(reader, &device.sid);
        else if (name == QLatin1String("user"))
            listingtext::take(reader, &device.user);
        else if (name == QLatin1String("mountPoint"))
            device.mountPoints.append(HCMountPoint::read(reader));
    });
    return device;
}
