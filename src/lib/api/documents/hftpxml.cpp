/*
 * Converts the text of the service's XML fields into strings, numbers and UTC dates. The field
 * readers share one step: move to the token after the start element and touch the field only if it
 * is character data. Converters report bad text through their result, 0 or an invalid date, and
 * raise no reader error.
 */
#include "hftpxml.h"

#include <QDebug>
#include <limits>

namespace Hftp {
namespace xml {

int digits(const QString &text, int pos, int count)
{
    int value = 0;
    for (int i = pos; i < pos + count; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        // "2024" builds up as 2, 20, 202, 2024. Up to nine digits fit in an int.
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

QDateTime readDate(const QString &text)
{
    // 0123456789012345678901
    // yyyy-MM-dd-THH:mm:ssZ
    if (text.size() != 21 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-')
        || text.at(10) != QLatin1Char('-') || text.at(11) != QLatin1Char('T')
        || text.at(14) != QLatin1Char(':') || text.at(17) != QLatin1Char(':')
        || text.at(20) != QLatin1Char('Z'))
        return QDateTime();
    const int year = digits(text, 0, 4);
    const QDate date(year, digits(text, 5, 2), digits(text, 8, 2));
    const QTime time(digits(text, 12, 2), digits(text, 15, 2), digits(text, 18, 2));
    // A -1 for month, day or time part already makes the date or time invalid, but QDate accepts
    // negative years, so the year needs its own test. "2024-02-30-T10:00:00Z" has the right layout
    // and fails here on its day.
    if (year < 0 || !date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

QString writeDate(const QDateTime &time)
{
    // Converting first keeps the literal Z true: 12:00 at UTC+2 is written as 10:00.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'"));
}

int toInt(const QString &text)
{
    // A value outside int also gives 0: "3000000000" is 0 here but is kept by toLongLong.
    return text.toInt(nullptr, 10);
}

qint64 toLongLong(const QString &text)
{
    return text.toLongLong(nullptr, 10);
}

qint64 addBytes(qint64 sum, qint64 value)
{
    qint64 result = 0;
    if (!__builtin_add_overflow(sum, value, &result))
        return result;
    // A sum overflows only when both operands have the same sign, so the sign of value tells which
    // limit was passed.
    return value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

bool readText(QXmlStreamReader &reader, QString &field)
{
    // For an empty element this lands on its end element, which the caller's loop can then
    // examine.
    reader.readNext();
    if (!reader.isCharacters())
        return false;
    // A copy of just the text: toString() may share the reader's whole text
    // buffer, which would keep hundreds of bytes alive per field of a listing.
    const QStringRef text = reader.text();
    field = QString(text.unicode(), text.size());
    return true;
}

void readNumber(QXmlStreamReader &reader, int &field)
{
    QString text;
    if (readText(reader, text))
        field = toInt(text);
}

void readNumber(QXmlStreamReader &reader, qint64 &field)
{
    QString text;
    if (readText(reader, text))
        field = toLongLong(text);
}

void readDate(QXmlStreamReader &reader, QDateTime &field)
{
    QString text;
    // Text in another form still replaces the field, with an invalid date.
    if (readText(reader, text))
        field = readDate(text);
}

void logParseError(const char *signature, const QXmlStreamReader &reader)
{
    qDebug() << signature << "Error during parsing" << reader.errorString();
}

} // namespace xml
} // namespace Hftp
