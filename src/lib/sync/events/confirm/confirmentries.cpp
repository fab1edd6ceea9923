#include "confirm/confirmentries.h"

#include "db/hsyncfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <cstring>

namespace HSync {

ConfirmSignature ConfirmSignature::of(qint64 size, qint64 number, const QString &text)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray::number(size));
    hash.addData(QByteArray::number(number));
    hash.addData(text.toUtf8());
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
    ConfirmLocalEntry entry;
    entry.size = info.size();
    entry.modified = info.lastModified().toSecsSinceEpoch();
    entry.path = info.absoluteFilePath();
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
