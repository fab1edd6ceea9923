/*
 * Gathers a listing's fields as bytes in one buffer and hashes them all when the result is asked
 * for. The order of the calls is part of the digest, and asking for it leaves the buffer as it
 * was.
 */
#include "listingdigest.h"

#include <QCryptographicHash>

ListingDigest::ListingDigest()
{
    m_bytes.reserve(4096);
}

// The pointer holds only until the next call, since resizing may move the buffer.
char *ListingDigest::grow(int bytes)
{
    const int at = m_bytes.size();
    m_bytes.resize(at + bytes);
    return m_bytes.data() + at;
}

void ListingDigest::addName(const QString &name)
{
    // A null string is its own mark; any other is its UTF-16 length in bytes
    // and its code units, high byte first.
    if (name.isNull()) {
        addUInt32(0xffffffffu);
        return;
    }
    addUInt32(quint32(name.size()) * 2);
    char *out = grow(name.size() * 2);
    for (const QChar c : name) {
        *out++ = char(c.unicode() >> 8);
        *out++ = char(c.unicode() & 0xff);
    }
}

// Must give the same bytes as the QString overload: "ab" is length 4, then 00 61 00 62.
void ListingDigest::addName(QLatin1String name)
{
    addUInt32(quint32(name.size()) * 2);
    char *out = grow(name.size() * 2);
    for (const char c : name) {
        *out++ = '\0';
        *out++ = c;
    }
}

void ListingDigest::addUInt32(quint32 value)
{
    char *out = grow(4);
    for (int shift = 24; shift >= 0; shift -= 8)
        *out++ = char((value >> shift) & 0xff);
}

void ListingDigest::addInt64(qint64 value)
{
    // Unsigned, so that a negative value shifts as its plain bit pattern.
    const quint64 bits = quint64(value);
    char *out = grow(8);
    for (int shift = 56; shift >= 0; shift -= 8)
        *out++ = char((bits >> shift) & 0xff);
}

QByteArray ListingDigest::result() const
{
    return QCryptographicHash::hash(m_bytes, QCryptographicHash::Md5);
}
