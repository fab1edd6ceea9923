/*
 * Turns a listing reply into an HCFolder, choosing the kind of listing by the first element name
 * it knows. Each branch lets a nested reader consume its element, and the loop then goes on from
 * where that reader stopped. Files go either to the caller's sink or into the result, and a reader
 * error is recorded after the loop beside whatever was read.
 */
#include "hcfolder.h"

#include "devicerecord.h"
#include "listingtext.h"

namespace {

// With a sink the file is handed over and nothing is stored in the folder, its revisions included.
void addFile(HCFolder &folder, ListingReader &reader, const HCMountPoint::FileSink &sink)
{
    HCFile file = HCFile::readElement(reader);
    if (sink) {
        sink(std::move(file));
        return;
    }
    // The current revision goes in ahead of the older list, and both are copied before the file is
    // moved from below.
    folder.revisions.append(file.currentRevision);
    folder.revisions.append(file.revisions);
    folder.files.append(std::move(file));
}

// The root listing: (name, type) pairs of the devices; the service's own
// device is known by its name and never remembered as the current one.
void readDevices(HCFolder &folder, ListingReader &reader)
{
    // Carries the name from one child element to the next: each type is paired with the last name
    // remembered, so the order of the elements matters.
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

HCFolder HCFolder::fromXml(const QByteArray &body, const HCMountPoint::FileSink &sink)
{
    HCFolder folder;
    ListingReader reader(body);
    while (!reader.atEnd() && !reader.hasError()) {
        reader.next();
        if (!reader.isStartElement())
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("user")) {
            readDevices(folder, reader);
            // The device list is all that is wanted from an account reply, so the rest of the body
            // is not read.
            break;
        } else if (name == QLatin1String("device")) {
            // The loop binds directly to a member of the temporary record, which keeps the whole
            // record alive until the loop ends.
            for (const HCMountPoint &mp : DeviceRecord::read(reader).mountPoints)
                folder.folders.append({ mp.name, mp.deleted });
        } else if (name == QLatin1String("mountPoint")) {
            // Passes on only files whose first valid revision is COMPLETED. A file with no valid
            // revision has an empty state and is dropped too. Unlike addFile(), this leaves the
            // folder's revisions alone.
            const auto completed = [&folder, &sink](HCFile &&file) {
                if (file.state() != QLatin1String("COMPLETED"))
                    return;
                if (sink)
                    sink(std::move(file));
                else
                    folder.files.append(std::move(file));
            };
            const HCMountPoint mp = HCMountPoint::read(reader, completed);
            folder.folders.append(mp.folders);
        } else if (name == QLatin1String("folder")) {
            // Read before the children, since the reader's attributes are then those of the
            // subfolders and files.
            folder.deleted = reader.attributes().hasAttribute(QLatin1String("deleted"));
            listingtext::readUntilEnd(reader, QLatin1String("files"), [&]() {
                if (reader.name() == QLatin1String("folder"))
                    folder.folders.append(
                        { listingtext::copy(reader.attributes().value(QLatin1String("name"))),
                            reader.attributes().hasAttribute(QLatin1String("deleted")) });
                else if (reader.name() == QLatin1String("file"))
                    addFile(folder, reader, sink);
            });
        } else if (name == QLatin1String("file")) {
            // The empty sink makes addFile() store the file and its revisions here even when the
            // caller passed a sink.
            addFile(folder, reader, HCMountPoint::FileSink());
        }
    }
    if (reader.hasError()) {
        folder.error = true;
        folder.errorString = reader.errorString();
    }
    return folder;
}
