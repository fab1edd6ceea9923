#pragma once

#include "syncmanagermessage.h"

#include <QString>
#include <array>

class HSyncFile;
class QFileInfo;

namespace HSync {

// What identifies one picture of a file in the comparisons: a SHA-1 digest of
// its size, a number and a text. The text is hashed as UTF-8, so names that
// differ only outside Latin-1 stay two files.
struct ConfirmSignature
{
    std::array<char, 20> bytes {};

    static ConfirmSignature of(qint64 size, qint64 number, const QString &text);
    // The same for the text more directly after text.
    static ConfirmSignature of(qint64 size, qint64 number, const QString &text, const QString &more);
    bool operator==(const ConfirmSignature &other) const { return bytes == other.bytes; }
    bool operator!=(const ConfirmSignature &other) const { return bytes != other.bytes; }
};

uint qHash(const ConfirmSignature &signature, uint seed = 0);

// A file as the disk, the sync database or the listing places it locally.
struct ConfirmLocalEntry
{
    qint64 size = 0;
    qint64 modified = 0;
    QString path;
    QString newPath;
    int state = 0;
    ConfirmSignature signature;

    static ConfirmLocalEntry fromRow(const HSyncFile &row);
    static ConfirmLocalEntry fromDisk(const QFileInfo &info);
    // A file a walk found: its absolute path, size and modification time in
    // whole seconds.
    static ConfirmLocalEntry fromDisk(const QString &path, qint64 size, qint64 modified);
    static ConfirmLocalEntry fromListing(const SyncManagerMessage::SyncFile &file);

    // Set members are told apart by their signature alone.
    bool operator==(const ConfirmLocalEntry &other) const { return signature == other.signature; }
};

// A file as the listing or the sync database names it on the service.
struct ConfirmRemoteEntry
{
    qint64 size = 0;
    QString remotePath;
    QString localPath;
    QString checksum;
    qint64 modified = 0;
    qint64 created = 0;
    int revision = 0;
    ConfirmSignature signature;

    static ConfirmRemoteEntry fromRow(const HSyncFile &row);
    static ConfirmRemoteEntry fromListing(const SyncManagerMessage::SyncFile &file);

    bool operator==(const ConfirmRemoteEntry &other) const { return signature == other.signature; }
};

uint qHash(const ConfirmLocalEntry &entry, uint seed = 0);
uint qHash(const ConfirmRemoteEntry &entry, uint seed = 0);

} // namespace HSync
