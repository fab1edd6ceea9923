#include "db/block.h"

#include "db/rowreader.h"

#include <QSqlRecord>
#include <QVariant>

namespace HSync {

namespace {

const char *const kTypeNames[] = { "", "BlockedDeleteFile", "BlockedDeleteFolder", "BlockedUploadFile",
    "BlockedUploadCapacity", "BlockedDownload404", "BlockedDownload", "BlockMissingDRoot", "BlockWriteLock",
    "BlockMissingURoot", "BlockNoSpaceOnDevice" };

} // namespace

QString blockTypeName(int type)
{
    if (type <= BlockedNone || type > BlockNoSpaceOnDevice)
        return QString();
    return QLatin1String(kTypeNames[type]);
}

BlockType blockTypeFromName(const QString &name)
{
    for (int type = BlockedDeleteFile; type <= BlockNoSpaceOnDevice; ++type) {
        if (name == QLatin1String(kTypeNames[type]))
            return BlockType(type);
    }
    return BlockedNone;
}

Block::Block(int type, const QString &path, const QString &detail)
    : type(type)
    , path(path)
    , detail(detail)
    , valid(true)
{
}

Block::Block(const QSqlRecord &row)
    : valid(true)
{
    readColumn(row, "hcc_id", [this](const QVariant &v) { id = v.toLongLong(); });
    readColumn(row, "hcc_type", [this](const QVariant &v) { type = blockTypeFromName(v.toString()); });
    readColumn(row, "hcc_path", [this](const QVariant &v) { path = v.toString(); });
    readColumn(row, "hcc_attempts", [this](const QVariant &v) { attempts = v.toInt(); });
    readColumn(row, "hcc_lastattempt", [this](const QVariant &v) { lastattempt = v.toLongLong(); });
}

} // namespace HSync
