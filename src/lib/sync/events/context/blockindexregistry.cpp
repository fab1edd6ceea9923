/*
 * Forwards the block matcher's calls to the process-wide BlockIndex, while the database comes from
 * the context given at construction.
 */
#include "context/blockindexregistry.h"

#include "blocks/blockindex.h"
#include "session/hsynccontext.h"

namespace HSync {

BlockIndexRegistry::BlockIndexRegistry(std::shared_ptr<hsynccontext> context)
    : m_context(std::move(context))
{
}

QList<Block> BlockIndexRegistry::heldBlocks() const
{
    return BlockIndex::instance()->heldBlocks();
}

bool BlockIndexRegistry::holdsEntry(const QString &path) const
{
    return BlockIndex::blockTypeOf(path) != BlockedNone;
}

void BlockIndexRegistry::putEntry(const Block &block)
{
    BlockIndex::instance()->putHeld(block);
}

void BlockIndexRegistry::takeEntry(const QString &path)
{
    BlockIndex::instance()->takeHeld(path);
}

HDao::HSyncDatabase *BlockIndexRegistry::database()
{
    // Null without a context or without its database; the context keeps ownership, so the raw
    // pointer must not outlive its hold on the database.
    return m_context ? m_context->database.get() : nullptr;
}

void BlockIndexRegistry::restartChangeClock()
{
    BlockIndex::instance()->restartUploadClock();
}

} // namespace HSync
