#include "hcfolder.h"

#include "devicerecord.h"
#include "guardedxmlreader.h"
#include "hftpxml.h"
#include "listingtext.h"

namespace {

void addFile(HCFolder &folder, QXmlStreamReader &reader)
{
    HCFile file = HCFile::readElement(reader);
    folder.revisions.append(file.currentRevision);
    folder.revisions.append(file.revisions);
    folder.files.append(std::move(file));
}

// The root listing: (name, type) pairs of the devices; the service's own
// device is known by its name and never remembered as the current one.
void readDevices(HCFolder &folder, QXmlStreamReader &reader)
{
    QString current;
    listingtext::readUntilEnd(reader, QLatin1String("devices"), [&]() {
        if (reader.name() == QLatin1String("name")) {
            QString name;
            listingtext::take(reader, &name);
            if (name.compare(QLatin1String("Harvo"), Qt::CaseInsensitive) != 0)
                current = name;
        } else if (reader.name() == QLatin1String("type")) {
            QString type;
            listingtext::take(reader, &type);
            folder.devices.append({ current, type });
        }
    });
}

} // namespace

HCFolder HCFolder::fromXml(const QByteArray &body)
{
    HCFolder folder;
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxListingBody);
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("user")) {
            readDevices(folder, reader);
            break;
        } else if (name == QLatin1String("device")) {
            for (const HCMountPoint &mp : DeviceRecord::read(reader).mountPoints)
                folder.folders.append({ mp.name, mp.deleted });
        } else if (name == QLatin1String("mountPoint")) {
            const HCMountPoint mp = HCMountPoint::read(reader);
            for (const HCFile &file : mp.files) {
                if (file.state() == QLatin1String("COMPLETED"))
                    folder.files.append(file);
            }
            folder.folders.append(mp.folders);
        } else if (name == QLatin1String("folder")) {
            folder.deleted = reader.attributes().hasAttribute(QLatin1String("deleted"));
            listingtext::readUntilEnd(reader, QLatin1String("files"), [&]() {
                if (reader.name() == QLatin1String("folder"))
                    folder.folders.append(
                        { listingtext::copy(reader.attributes().value(QLatin1String("name"))),
                            reader.attributes().hasAttribute(QLatin1String("deleted")) });
                else if (reader.name() == QLatin1String("file"))
                    addFile(folder, reader);
            });
        } else if (name == QLatin1String("file")) {
            addFile(folder, reader);
        }
    }
    if (reader.hasError()) {
        folder.error = true;
        folder.errorString = reader.errorString();
    }
    return folder;
}
