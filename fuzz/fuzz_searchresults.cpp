#include "fuzzinput.h"
#include "hcfile.h"
#include "listingreader.h"
#include "listingtext.h"

#include <QList>

// Read as the restore search reads a page of results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    QList<HCFile> files;
    ListingReader reader(body, 512);
    int steps = 0;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.next();
        // Every step reads a token: the loop ends within the document.
        FUZZ_CHECK(++steps <= body.size() + 2);
        if (reader.isStartElement() && reader.name() == QLatin1String("file")) {
            const QString name = listingtext::copy(reader.attributes().value(QLatin1String("name")));
            HCFile file = HCFile::read(reader);
            file.name = name;
            files.append(std::move(file));
        }
    }
    return 0;
}
