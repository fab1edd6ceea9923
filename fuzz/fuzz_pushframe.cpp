#include "notificationsummary.h"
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
    // The socket hands frames on as text: read from it in one pass, a frame
    // gives the record the long way (key check, Qt's reader) gives.
    const QString text = QString::fromUtf8(frame);
    if (pushtest::summary(HNote::HNotification::fromText(text))
        != pushtest::summary(HNote::HNotification(text.toUtf8())))
        std::abort();
    // The subscription answer is read from the same kind of frame.
    if (!HNote::repeatsKeys(frame)) {
        const QJsonObject answer
            = QJsonDocument::fromJson(frame).object().value(QLatin1String("SUBSCRIBE")).toObject();
        (void)answer.value(QLatin1String("PATH")).toString();
    }
    return 0;
}
