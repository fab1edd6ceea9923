#pragma once

#include "syncmanagermessage.h"

#include <QMetaType>
#include <QString>

#include <memory>

class QSqlRecord;

namespace HSync {

enum BlockType : int {
    BlockedNone = 0,
    BlockedDeleteFile = 1,
    BlockedDeleteFolder = 2,
    BlockedUploadFile = 3,
    BlockedUploadCapacity = 4,
    BlockedDownload404 = 5,
    BlockedDownload = 6,
    BlockMissingDRoot = 7,
    BlockWriteLock = 8,
    BlockMissingURoot = 9,
    BlockNoSpaceOnDevice = 10,
    // Not stored: sync cannot start because its database would not open.
    BlockSyncDatabase = 11,
};

// The stored name of a type; empty for an unknown one.
QString blockTypeName(int type);
// BlockedNone for a name that is not exactly one of the types.
BlockType blockTypeFromName(const QString &name);

// One blocked operation as hct_blockingevents keeps it.
class Block
{
public:
    Block() = default;
    Block(int type, const QString &path, const QString &detail = QString());
    // A row; an unknown type name makes the block invalid.
    explicit Block(const QSqlRecord &row);

    bool isValid() const { return valid && type != BlockedNone; }

    bool isDeleteBlock() const { return type == BlockedDeleteFile || type == BlockedDeleteFolder; }
    bool isUploadBlock() const { return type == BlockedUploadFile; }
    bool isCapacityBlock() const { return type == BlockedUploadCapacity; }
    bool isDownloadBlock() const
    {
        return type == BlockedDownload404 || type == BlockedDownload || type == BlockNoSpaceOnDevice;
    }
    bool isMissingRootBlock() const { return type == BlockMissingDRoot || type == BlockMissingURoot; }
    // Same type and exactly the same path.
    bool equals(const Block &other) const { return type == other.type && path == other.path; }
    void registerAttempt();
    // -1 when never tried.
    qint64 secondsSinceLastAttempt() const;
    // The block stands in the way of an operation on the path.
    bool matches(const QString &path) const;
    QString toString() const;

    qint64 id = -1;
    int type = BlockedNone;
    QString path;
    qint32 attempts = 0;
    // Seconds since 1970.
    qint64 lastattempt = 0;
    QString detail;
    bool valid = false;
    // A retry of the block is under way.
    bool ongoing = false;
    // Download blocks: the request to repeat, shared by every copy of the block.
    std::shared_ptr<SyncManagerMessage::SyncFile> extra;
};

} // namespace HSync

Q_DECLARE_METATYPE(HSync::Block)
