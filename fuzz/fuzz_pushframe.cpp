#include "push/hnotification.h"
#include "push/jsonkeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>

namespace {

// Everything a receiver can read of a record.
QString summary(const HNote::HNotification &n)
{
    QStringList meta;
    const auto values = n.meta();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        meta << it.key() + QLatin1Char('=') + it.value();
    meta.sort();
    return QStringList { QString::number(n.isValid()), QString::number(n.dataKind()),
        QString::number(n.subtype()), n.subtypeText(), n.uuid().toString(),
        QString::number(n.time().toMSecsSinceEpoch()), n.user(), n.actor(), n.actorName(), n.path(),
        n.destinationPath(), n.md5(), QString::number(n.created()), QString::number(n.modified()),
        QString::number(n.size()), QString::number(n.revision()), n.origin().toString(),
        n.checksums().join(QLatin1Char('|')), meta.join(QLatin1Char('|')), n.message(QStringLiteral("en")),
        n.message(QStringLiteral("de")), n.messageLink(), n.toString() }
        .join(QLatin1Char('\n'));
}

} // namespace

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
    if (summary(HNote::HNotification::fromText(text)) != summary(HNote::HNotification(text.toUtf8())))
        std::abort();
    // The subscription answer is read from the same kind of frame.
    if (!HNote::repeatsKeys(frame)) {
        const QJsonObject answer
            = QJsonDocument::fromJson(frame).object().value(QLatin1String("SUBSCRIBE")).toObject();
        (void)answer.value(QLatin1String("PATH")).toString();
    }
    return 0;
}
