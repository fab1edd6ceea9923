/*
 * Builds one backup folder record from the listing's XML. A step runs for each start element and
 * picks the field by tag name, while nested loops read the file and folder lists from the same
 * reader. The reader moves forward only, so each branch must consume what belongs to its element
 * before the outer loop goes on.
 */
#include "hcmountpoint.h"

#include "listingtext.h"

HCMountPoint HCMountPoint::read(ListingReader &reader, const FileSink &sink)
{
    HCMountPoint mp;
    listingtext::readUntilEnd(reader, QLatin1String("mountPoint"), [&]() {
        const QStringRef name = reader.name();
        if (name == QLatin1String("name")) {
            listingtext::take(reader, &mp.name);
        } else if (name == QLatin1String("description")) {
            listingtext::take(reader, &mp.description);
        } else if (name == QLatin1String("device")) {
            listingtext::take(reader, &mp.device);
        } else if (name == QLatin1String("user")) {
            listingtext::take(reader, &mp.user);
        } else if (name == QLatin1String("deleted")) {
            QString text;
            listingtext::take(reader, &text);
            // Text of whatever wording sets the flag; an element without text leaves it as it was.
            mp.deleted = mp.deleted || !text.isEmpty();
        } else if (name == QLatin1String("files")) {
            // The inner loop stops at the files end tag, so the entries are handled here and not
            // by the outer step.
            listingtext::readUntilEnd(reader, QLatin1String("files"), [&]() {
                if (reader.name() != QLatin1String("file"))
                    return;
                HCFile file = HCFile::readElement(reader);
                // With a sink the file is passed on at once and mp.files stays empty.
                if (sink)
                    sink(std::move(file));
                else
                    mp.files.append(std::move(file));
            });
        } else if (name == QLatin1String("folders")) {
            listingtext::readUntilEnd(reader, QLatin1String("folders"), [&]() {
                if (reader.name() == QLatin1String("folder"))
                    mp.folders.append({ listingtext::copy(reader.attributes().value(QLatin1String("name"))),
                        reader.attributes().hasAttribute(QLatin1String("deleted")) });
            });
        }
    });
    return mp;
}
