#include "blocks/blockmatcher.h"

#include "context/blockregistry.h"
#include "context/eventcontext.h"
#include "db/hsyncdatabase.h"
#include "logger.h"
#include "pathcase.h"
#include "textutils.h"

#include <QList>
#include <algorithm>

namespace HSync {

using namespace BlockMatcher;

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("BlockMatcher"));
    return logger;
}

QString describeBlock(const Block &block)
{
    return QStringLiteral("%1 %2 [%3]").arg(blockTypeName(block.type), block.path).arg(block.attempts);
}

// Upload entries hold local paths: the platform's case rule, by components.
bool localAtOrBelow(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.size() > prefix.size() && platform::pathStartsWith(path, prefix);
}

bool remoteAtOrBelow(const QString &path, const QString &root)
{
    return path == root || isSubPath(root, path);
}

void removeEntries(BlockRegistry &blocks, bool (*matches)(const Block &, const QString &),
    const QString &path, const char *failure)
{
    const QList<Block> held = blocks.heldBlocks();
    for (const Block &block : held) {
        if (!matches(block, path))
            continue;
        HDao::HSyncDatabase *db = blocks.database();
        if (!db || !db->deleteBlock(block))
            log().error(QString::fromLatin1(failure).arg(describeBlock(block)));
        blocks.takeEntry(block.path);
    }
}

BlockRegistry *runningBlocks()
{
    const EventContextPtr context = currentEventContext();
    return context ? context->blocks : nullptr;
}

} // namespace

int blockMatcherLocal(BlockRegistry &blocks, int kind, const QString &path)
{
    if (kind == LocalOther)
        return Proceed;
    if (kind == LocalDeleted) {
        removeEntries(
            blocks,
            [](const Block &block, const QString &p) {
                return isUploadBlock(block) && localAtOrBelow(block.path, p);
            },
            path, "DeleteLocalPath Failed to remove block from database %1");
        return Proceed;
    }
    const QList<Block> held = blocks.heldBlocks();
    for (const Block &block : held) {
        if (!isUploadBlock(block))
            continue;
        if (kind == LocalFileChanged && block.path == path)
            return Blocked;
        if (kind == LocalFolderMoved && localAtOrBelow(block.path, path))
            return Touches;
        if (kind == LocalFileMoved && block.path == path)
            return Touches;
    }
    return Proceed;
}

int blockMatcherModify(BlockRegistry &blocks, int kind, const QString &from, const QString &to)
{
    log().trace(QStringLiteral("Modifying local block %1 >> %2").arg(from, to));
    if (kind != LocalFolderMoved)
        return Proceed;
    QList<Block> moved;
    const QList<Block> held = blocks.heldBlocks();
    for (Block block : held) {
        if (!isUploadBlock(block) || !localAtOrBelow(block.path, from))
            continue;
        const QString oldPath = block.path;
        // Only the leading folder changes, however often its text recurs below.
        block.path = to + block.path.mid(from.size());
        HDao::HSyncDatabase *db = blocks.database();
        if (!db || !db->updateBlock(block)) {
            log().warn(QStringLiteral("Failed to clear old block on MoveRemoteDir %1 >> %2 - %3")
                           .arg(from, to, describeBlock(block)));
        }
        moved.append(block);
        blocks.takeEntry(oldPath);
    }
    for (const Block &block : moved) {
        if (!blocks.holdsEntry(block.path)) {
            blocks.putEntry(block);
        } else {
            const auto existing = std::find_if(
                held.begin(), held.end(), [&block](const Block &other) { return other.path == block.path; });
            log().warn(QStringLiteral("Already L exists %1 >> %2")
                           .arg(describeBlock(block),
                               existing != held.end() ? describeBlock(*existing) : block.path));
        }
        blocks.restartChangeClock();
    }
    return Proceed;
}

int blockMatcherRemote(BlockRegistry &blocks, int kind, const QString &path)
{
    if (kind == RemoteOther)
        return Proceed;
    if (kind == RemoteDeleted) {
        removeEntries(
            blocks,
            [](const Block &block, const QString &p) {
                return isDownloadBlock(block) && remoteAtOrBelow(block.path, p);
            },
            path, "DeleteRemoteDir Failed to remove block from database %1");
        return Proceed;
    }
    if (kind == RemoteFileChanged) {
        removeEntries(
            blocks,
            [](const Block &block, const QString &p) { return isDownloadBlock(block) && block.path == p; },
            path, "DownloadRemoteFile Failed to remove block from database %1");
        return Proceed;
    }
    const QList<Block> held = blocks.heldBlocks();
    for (const Block &block : held) {
        if (!isDownloadBlock(block))
            continue;
        if (kind == RemoteFolderMoved && isSubPath(path, block.path))
            return Touches;
        if (kind == RemoteFileMoved && block.path == path)
            return Touches;
    }
    return Proceed;
}

int blockMatcherRename(BlockRegistry &, int, const QString &, const QString &)
{
    return Proceed;
}

int blockMatcherLocal(int kind, const QString &path)
{
    BlockRegistry *blocks = runningBlocks();
    return blocks ? blockMatcherLocal(*blocks, kind, path) : Proceed;
}

int blockMatcherModify(int kind, const QString &from, const QString &to)
{
    BlockRegistry *blocks = runningBlocks();
    return blocks ? blockMatcherModify(*blocks, kind, from, to) : Proceed;
}

int blockMatcherRemote(int kind, const QString &path)
{
    BlockRegistry *blocks = runningBlocks();
    return blocks ? blockMatcherRemote(*blocks, kind, path) : Proceed;
}

int blockMatcherRename(int kind, const QString &from, const QString &to)
{
    BlockRegistry *blocks = runningBlocks();
    return blocks ? blockMatcherRename(*blocks, kind, from, to) : Proceed;
}

} // namespace HSync
