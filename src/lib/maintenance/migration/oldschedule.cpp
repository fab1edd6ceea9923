/*
 * Reads the older client's schedule.xml into a Schedule and renders it as one line of log text.
 * parse() walks the XML tokens and stores the day names and times as they come, without judging
 * them. A time that is absent or unreadable stays an invalid QTime, so a caller has to test start
 * and maxDuration before it computes with them.
 */
#include "oldschedule.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace Old {

namespace {

// The file is local, but of another program's making: never read without bound.
constexpr qint64 MaxScheduleBytes = 1 << 20;

QTime timeOfDay(const QString &text)
{
    // "22:00:00" fits the first format and "22:00" only the second; text that fits neither comes
    // back as an invalid QTime.
    const QTime withSeconds = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    return withSeconds.isValid() ? withSeconds : QTime::fromString(text, QStringLiteral("HH:mm"));
}

} // namespace

Error Schedule::parse(const QString &path)
{
    if (!QFileInfo::exists(path))
        return Error(Error::DoesNotExist, QString());
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return Error(Error::NotOpen, QString());
    QXmlStreamReader reader(file.read(MaxScheduleBytes));
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name != QLatin1String("days") && name != QLatin1String("start")
            && name != QLatin1String("maxduration"))
            continue;
        // The name is copied because reader.name() refers to data that the next readNext()
        // replaces.
        const QString key = name.toString();
        // An empty element such as <start/> has no Characters token, so its field keeps the value
        // it had.
        if (reader.readNext() != QXmlStreamReader::Characters)
            continue;
        const QString text = reader.text().toString();
        if (key == QLatin1String("days")) {
            daysText = text;
            // Entries are neither trimmed nor dropped: "Monday,,Friday" gives three, the middle
            // one empty.
            days = text.split(QLatin1Char(','));
        } else if (key == QLatin1String("start")) {
            start = timeOfDay(text);
        } else {
            maxDuration = timeOfDay(text);
        }
    }
    return Error();
}

QString Schedule::describe() const
{
    if (!maxDuration.isValid())
        return QStringLiteral("%1 days (%2) - Start @ '%3'")
            .arg(days.size())
            .arg(daysText, start.toString(QStringLiteral("HH:mm:ss")));
    return QStringLiteral("%1 days (%2) - Start @ %3 , run for %4")
        .arg(days.size())
        .arg(daysText, start.toString(QStringLiteral("HH:mm:ss")),
            maxDuration.toString(QStringLiteral("HH:mm:ss")));
}

} // namespace Old
