#include "push/hnotification.h"
#include "push/jsonkeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), int(size));
    const HNote::HNotification note(frame);
    if (note.isValid()) {
        // A record is only ever read from a frame that names no key twice.
        if (HNote::repeatsKeys(frame))
            std::abort();
        (void)note.toString();
        (void)note.path();
        (void)note.destinationPath();
        (void)note.meta();
        (void)note.checksums();
    }
    // The subscription answer is read from the same kind of frame.
    if (!HNote::repeatsKeys(frame)) {
        const QJsonObject answer
            = QJsonDocument::fromJson(frame).object().value(QLatin1String("SUBSCRIBE")).toObject();
        (void)answer.value(QLatin1String("PATH")).toString();
    }
    return 0;
}
