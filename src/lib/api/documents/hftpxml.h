#pragma once

#include <QDateTime>
#include <QString>
#include <QXmlStreamReader>

// Helpers shared by the readers of the service's XML replies.
namespace Hftp {
namespace xml {

// Folders within folders deeper than this make the reader fail instead of
// recursing on (a hostile or broken reply must not exhaust the stack).
constexpr int kMaxFolderDepth = 256;

// Bodies of single-record replies (errors, links) above this size are refused.
constexpr int kMaxRecordBody = 1 << 20;

// Listings (file lists, folder listings, share lists) above this size are refused.
constexpr qint64 kMaxListingBody = qint64(1) << 30;

// No element of the service has more than a handful of attributes.
constexpr int kMaxAttributes = 64;

// Bodies go to a reader in slices of this size: handed a whole body at once,
// the reader would first decode all of it to UTF-16, twice its size. Small,
// because the reader holds a slice raw and decoded while the records grow;
// larger slices read no faster.
constexpr int kReadSlice = 1 << 16;

template <typename Read> void forEachSlice(const QByteArray &data, Read read)
{
    if (data.size() <= kReadSlice) {
        read(data);
        return;
    }
    for (int at = 0; at < data.size(); at += kReadSlice)
        read(data.mid(at, kReadSlice));
}

// A service date "yyyy-MM-dd-'T'HH:mm:ss'Z'". The Z means UTC, so the result
// is a UTC time whatever the local time zone; invalid when the text differs.
QDateTime readDate(const QString &text);
// The same form for a UTC time, for writers of such documents (tests, fakes).
QString writeDate(const QDateTime &time);

// The count digits at pos (all within text) as a number; -1 when any of them
// is not a digit.
int digits(const QString &text, int pos, int count);

// Decimal text; 0 when the text is not a number.
int toInt(const QString &text);
qint64 toLongLong(const QString &text);

// sum + value, held at the qint64 limits instead of overflowing (sizes in a
// reply are outside input).
qint64 addBytes(qint64 sum, qint64 value);

// On a field's start element: advances one token and, when that token is
// character data, stores its text in field and returns true. Any other token
// leaves field as it was.
bool readText(QXmlStreamReader &reader, QString &field);

// readText for a number or a service date: the field changes only when the
// element has text.
void readNumber(QXmlStreamReader &reader, int &field);
void readNumber(QXmlStreamReader &reader, qint64 &field);
void readDate(QXmlStreamReader &reader, QDateTime &field);

// Walks from the current token to the first end element that isEnd accepts,
// the end of the data or a reader error, handing the name of every start
// element on the way to onStart, which may read that element's content.
template <typename IsEnd, typename OnStart>
void readRecordUntil(QXmlStreamReader &reader, IsEnd isEnd, OnStart onStart)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement())
            onStart(reader.name());
        if (reader.isEndElement() && isEnd(reader.name()))
            break;
        reader.readNext();
    }
}

// The same up to the end element named end.
template <typename OnStart> void readRecord(QXmlStreamReader &reader, QLatin1String end, OnStart onStart)
{
    readRecordUntil(
        reader, [end](const QStringRef &name) { return name == end; }, onStart);
}

// The debug line of a record reader that stopped at a reader error.
void logParseError(const char *signature, const QXmlStreamReader &reader);

} // namespace xml
} // namespace Hftp
