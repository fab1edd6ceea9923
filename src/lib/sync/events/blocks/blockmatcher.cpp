/*
 * Checks a change against the blocks a BlockRegistry holds and answers Blocked, Touches or
 * Proceed, or changes those blocks itself. Local kinds look at upload and capacity blocks, remote
 * kinds at download blocks, so a change on one side leaves the other side's blocks alone.
 * Deletions and remote file changes remove the matching blocks from database and registry, then
 * proceed. A local folder move takes two calls: blockMatcherLocal answers Touches, and
 * blockMatcherModify then rewrites the paths. The overloads without a registry build one from the
 * running context.
 */
#include "blocks/blockmatcher.h"

#include "context/blockindexregistry.h"
#include "context/blockregistry.h"
#include "db/hsyncdatabase.h"
#include "logger.h"
#include "pathcase.h"
#include "session/hsynccontext.h"
#include "textutils.h"

#include <QList>
#include <algorithm>
#include <memory>

namespace HSync {

using namespace BlockMatcher;

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("BlockMatcher"));
    return logger;
}

// Upload entries hold local paths: the platform's case rule, by components.
bool localAtOrBelow(const QString &path, const QString &root)
{
    if (path == root)
        return true;
    // The slash keeps siblings out: with root /a/b, the path /a/b/c matches and /a/bc does not. A
    // root that already ends in a slash gets no second one.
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
    // The loop walks its own list, because takeEntry changes the registry while it runs.
    const QList<Block> held = blocks.heldBlocks();
    for (const Block &block : held) {
        if (!matches(block, path))
            continue;
        HDao::HSyncDatabase *db = blocks.database();
        // A failed delete is only logged; the entry leaves the registry all the same.
        if (!db || !db->deleteBlock(block))
            log().error(QString::fromLatin1(failure).arg(block.toString()));
        blocks.takeEntry(block.path);
    }
}

// The running sync's index, or none while no sync runs.
std::unique_ptr<BlockRegistry> runningBlocks()
{
    const std::shared_ptr<hsynccontext> context = context_instance::get();
    if (!context)
        return nullptr;
    // A new wrapper is built on each call over the context running at that moment, so the
    // overloads below do not hold on to a sync that has ended.
    return std::make_unique<BlockIndexRegistry>(context);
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
                return (block.isUploadBlock() || block.isCapacityBlock()) && localAtOrBelow(block.path, p);
            },
            path, "DeleteLocalPath Failed to remove block from database %1");
        return Proceed;
    }
    const QList<Block> held = blocks.heldBlocks();
    for (const Block &block : held) {
        if (!(block.isUploadBlock() || block.isCapacityBlock()))
            continue;
        // Only a change to the very file that is blocked gets dropped. The two move kinds report
        // Touches and leave the entry as it is.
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
    // Every old entry is taken out before the second loop puts a new one in, so a moved block
    // cannot collide with one still waiting to move.
    for (Block block : held) {
        if (!(block.isUploadBlock() || block.isCapacityBlock()) || !localAtOrBelow(block.path, from))
            continue;
        // The old path is still needed as the key for takeEntry. With from /s/doc and to /s/old,
        // the block /s/doc/doc/x becomes /s/old plus /doc/x, which is /s/old/doc/x.
        const QString oldPath = block.path;
        // Only the leading folder changes, however often its text recurs below.
        block.path = to + block.path.mid(from.size());
        HDao::HSyncDatabase *db = blocks.database();
        if (!db || !db->updateBlock(block)) {
            log().warn(QStringLiteral("Failed to clear old block on MoveRemoteDir %1 >> %2 - %3")
                           .arg(from, to, block.toString()));
        }
        moved.append(block);
        blocks.takeEntry(oldPath);
    }
    for (const Block &block : moved) {
        // An entry already at the new path wins, and the moved block is not put back into the
        // registry. The search in held serves only the message, which falls back to the path when
        // held has no such block.
        if (!blocks.holdsEntry(block.path)) {
            blocks.putEntry(block);
        } else {
            const auto existing = std::find_if(
                held.begin(), held.end(), [&block](const Block &other) { return other.path == block.path; });
            log().warn(
                QStringLiteral("Already L exists %1 >> %2")
                    .arg(block.toString(), existing != held.end() ? existing->toString() : block.path));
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
                return block.isDownloadBlock() && remoteAtOrBelow(block.path, p);
            },
            path, "DeleteRemoteDir Failed to remove block from database %1");
        return Proceed;
    }
    if (kind == RemoteFileChanged) {
        removeEntries(
            blocks,
            [](const Block &block, const QString &p) { return block.isDownloadBlock() && block.path == p; },
            path, "DownloadRemoteFile Failed to remove block from database %1");
        return Proceed;
    }
    // RemoteFolderRestored and RemoteRestore reach this loop but match no test in it, so they end
    // in Proceed.
    const QList<Block> held = blocks.heldBlocks();
    for (const Block &block : held) {
        if (!block.isDownloadBlock())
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
    const std::unique_ptr<BlockRegistry> blocks = runningBlocks();
    return blocks ? blockMatcherLocal(*blocks, kind, path) : Proceed;
}

int blockMatcherModify(int kind, const QString &from, const QString &to)
{
    const std::unique_ptr<BlockRegistry> blocks = runningBlocks();
    return blocks ? blockMatcherModify(*blocks, kind, from, to) : Proceed;
}

int blockMatcherRemote(int kind, const QString &path)
{
    const std::unique_ptr<BlockRegistry> blocks = runningBlocks();
    return blocks ? blockMatcherRemote(*blocks, kind, path) : Proceed;
}

int blockMatcherRename(int kind, const QString &from, const QString &to)
{
    const std::unique_ptr<BlockRegistry> blocks = runningBlocks();
    return blocks ? blockMatcherRename(*blocks, kind, from, to) : Proceed;
}

} // namespace HSync
