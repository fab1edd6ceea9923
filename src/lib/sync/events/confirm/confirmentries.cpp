#include "confirm/confirmentries.h"

#include "db/hsyncfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QVarLengthArray>
#include <charconv>
#include <cstring>

namespace HSync {

ConfirmSignature ConfirmSignature::of(qint64 size, qint64 number, const QString &text)
{
    // Made several times for every file of a tree: the pieces go into one
    // buffer (most paths are ASCII, whose UTF-8 is their Latin-1) and one
    // hash object per thread digests it.
    QVarLengthArray<char, 512> data;
    char digits[24];
    for (const qint64 value : { size, number }) {
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
        data.append(digits, int(written.ptr - digits));
    }
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        const int at = data.size();
        data.resize(at + text.size());
        for (int i = 0; i < text.size(); ++i)
            data[at + i] = char(text.at(i).unicode());
    } else {
        const QByteArray utf8 = text.toUtf8();
        data.append(utf8.constData(), utf8.size());
    }
    thread_local QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.reset();
    hash.addData(data.constData(), data.size());
    const QByteArray digest = hash.result();
    ConfirmSignature signature;
    std::memcpy(signature.bytes.data(), digest.constData(), signature.bytes.size());
    return signature;
}

uint qHash(const ConfirmSignature &signature, uint seed)
{
    uint value;
    std::memcpy(&value, signature.bytes.data(), sizeof value);
    return value ^ seed;
}

uint qHash(const ConfirmLocalEntry &entry, uint seed)
{
    return qHash(entry.signature, seed);
}

uint qHash(const ConfirmRemoteEntry &entry, uint seed)
{
    return qHash(entry.signature, seed);
}

ConfirmLocalEntry ConfirmLocalEntry::fromRow(const HSyncFile &row)
{
    ConfirmLocalEntry entry;
    entry.size = row.localSize();
    entry.modified = row.modified();
    entry.path = row.localPath();
    if (row.state() == MovingFileState)
        entry.newPath = row.newPath();
    entry.state = row.state();
    entry.signature = ConfirmSignature::of(entry.size, entry.modified, entry.path);
    return entry;
}

ConfirmLocalEntry ConfirmLocalEntry::fromDisk(const QFileInfo &info)
{
    return fromDisk(info.absoluteFilePath(), info.size(), info.lastModified().toSecsSinceEpoch());
}

ConfirmLocalEntry ConfirmLocalEntry::fromDisk(const QString &path, qint64 size, qint64 modified)
{
    ConfirmLocalEntry entry;
    entry.size = size;
    entry.modified = modified;
    entry.path = path;
    entry.signature = ConfirmSignature::of(entry.size, entry.modified, entry.path);
    return entry;
}

ConfirmLocalEntry ConfirmLocalEntry::fromListing(const SyncManagerMessage::SyncFile &file)
{
    ConfirmLocalEntry entry;
    entry.size = file.size;
    entry.modified = file.modified;
    entry.path = file.localPath;
    entry.signature = ConfirmSignature::of(entry.size, entry.modified, entry.path);
    return entry;
}

ConfirmRemoteEntry ConfirmRemoteEntry::fromRow(const HSyncFile &row)
{
    ConfirmRemoteEntry entry;
    entry.size = row.localSize();
    entry.remotePath = row.remotePath();
    entry.localPath = row.localPath();
    entry.checksum = row.checksum();
    entry.signature = ConfirmSignature::of(entry.size, 0, entry.remotePath + entry.checksum);
    return entry;
}

ConfirmRemoteEntry ConfirmRemoteEntry::fromListing(const SyncManagerMessage::SyncFile &file)
{
    ConfirmRemoteEntry entry;
    entry.size = file.size;
    entry.remotePath = file.remotePath;
    entry.localPath = file.localPath;
    entry.checksum = file.checksum;
    entry.modified = file.modified;
    entry.created = file.created;
    entry.revision = file.revision;
    entry.signature = ConfirmSignature::of(entry.size, 0, entry.remotePath + entry.checksum);
    return entry;
}

} // namespace HSync
