#pragma once

#include <QMetaType>
#include <QString>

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

    qint64 id = -1;
    int type = BlockedNone;
    QString path;
    qint32 attempts = 0;
    // Seconds since 1970.
    qint64 lastattempt = 0;
    QString detail;
    bool valid = false;
};

} // namespace HSync

Q_DECLARE_METATYPE(HSync::Block)
