#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>

// The digest of one folder's listing: the bytes a QDataStream (big-endian,
// the library's current version) writes for its names, times and sizes,
// hashed with MD5. Written here byte by byte, so that an ASCII name goes in
// without a string made of it.
class ListingDigest
{
public:
    ListingDigest();

    void addName(const QString &name);
    void addName(QLatin1String name);
    void addUInt32(quint32 value);
    void addInt64(qint64 value);
    // The raw MD5 of everything added.
    QByteArray result() const;

private:
    // Room for this many more bytes at the end; where they go.
    char *grow(int bytes);

    QByteArray m_bytes;
};
