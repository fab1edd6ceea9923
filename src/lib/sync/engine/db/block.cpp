/*
 * Models an operation that sync could not carry out, with its count and time of attempts, and
 * converts it between database rows, type numbers and log text. Rows hold the type as a name and
 * the object holds it as a number; both conversions use one table indexed by that number. A name
 * not in the table becomes BlockedNone, which isValid rejects even though the row constructor sets
 * valid.
 */
#include "db/block.h"

#include "db/rowreader.h"

#include "textutils.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlRecord>
#include <QVariant>

namespace HSync {

namespace {

// The position is the BlockType value, so a new type needs its name in the same place. Changing a
// name would make rows already stored under it load as BlockedNone.
const char *const kTypeNames[] = { "", "BlockedDeleteFile", "BlockedDeleteFolder", "BlockedUploadFile",
    "BlockedUploadCapacity", "BlockedDownload404", "BlockedDownload", "BlockMissingDRoot", "BlockWriteLock",
    "BlockMissingURoot", "BlockNoSpaceOnDevice" };

} // namespace

QString blockTypeName(int type)
{
    // Keeps the index inside the table: 0 and BlockSyncDatabase (11), which has no entry, both
    // give a null name.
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

// Fills just the stored fields; detail, ongoing and extra keep their defaults, so a block read
// back carries no request to repeat.
Block::Block(const QSqlRecord &row)
    : valid(true)
{
    readColumn(row, "hcc_id", [this](const QVariant &v) { id = v.toLongLong(); });
    readColumn(row, "hcc_type", [this](const QVariant &v) { type = blockTypeFromName(v.toString()); });
    readColumn(row, "hcc_path", [this](const QVariant &v) { path = v.toString(); });
    readColumn(row, "hcc_attempts", [this](const QVariant &v) { attempts = v.toInt(); });
    readColumn(row, "hcc_lastattempt", [this](const QVariant &v) { lastattempt = v.toLongLong(); });
}

// Changes this object alone; the stored row is not updated here.
void Block::registerAttempt()
{
    ++attempts;
    lastattempt = QDateTime::currentSecsSinceEpoch();
}

qint64 Block::secondsSinceLastAttempt() const
{
    if (lastattempt == 0)
        return -1;
    return QDateTime::currentSecsSinceEpoch() - lastattempt;
}

bool Block::matches(const QString &other) const
{
    switch (type) {
    case BlockedDeleteFile:
    case BlockedUploadFile:
    case BlockedUploadCapacity:
        return other == path;
    case BlockedDeleteFolder:
        // The one type that reaches past its own path: a blocked folder delete also covers paths
        // that isSubPath places under it.
        return other == path || isSubPath(path, other);
    case BlockedDownload404:
    case BlockedDownload:
        if (other != path)
            return false;
        qDebug().noquote() << "Blocked download blocks" << other;
        return true;
    // Missing roots, the write lock and a full disk are not matched by path here, although
    // isDownloadBlock counts BlockNoSpaceOnDevice as a download block.
    default:
        return false;
    }
}

QString Block::toString() const
{
    switch (type) {
    case BlockedDeleteFile:
    case BlockedDeleteFolder: {
        const QString what = type == BlockedDeleteFile ? QStringLiteral("Delete file %1")
                                                       : QStringLiteral("Delete folder %1");
        // The last number is elapsed seconds, not a point in time: three tries, the latest 40
        // seconds ago, end in "Attempts:3 LastAttempt:40".
        if (lastattempt > 0)
            return (what + QStringLiteral(" - Attempts:%2 LastAttempt:%3"))
                .arg(path)
                .arg(attempts)
                .arg(secondsSinceLastAttempt());
        return (what + QStringLiteral(" - Not attempted yet")).arg(path);
    }
    case BlockWriteLock:
    case BlockedNone:
        return QStringLiteral("NO BLOCK?");
    default:
        break;
    }
    // Indexed by type like kTypeNames. The null slots 0, 1, 2 and 8 are the types answered in the
    // switch above.
    static const char *const kWhat[] = { nullptr, nullptr, nullptr, "Upload file %1",
        "Capacity missing file %1", "Download 404 file %1", "Download file %1",
        "Download root missing file %1", nullptr, "Upload root missing file %1", "Download space fail %1" };
    // type is a plain int, so a value such as 11 gets this far and must be stopped before it is
    // used as an index.
    if (type < 0 || type > BlockNoSpaceOnDevice || !kWhat[type])
        return QStringLiteral("NO BLOCK?");
    const QString what = QLatin1String(kWhat[type]);
    return (
        what + (ongoing ? QStringLiteral(" - Attempt %2 ongoing") : QStringLiteral(" - Attempted %2 times")))
        .arg(path)
        .arg(attempts);
}

} // namespace HSync
