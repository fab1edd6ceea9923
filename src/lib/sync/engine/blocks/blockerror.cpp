/*
 * Copies a block into a numbered, read-only problem entry held by shared pointer.
 */
#include "blocks/blockerror.h"

#include "db/block.h"
#include "transforms/transform.h"

namespace transforms {

// Types outside the range BlockedDeleteFile to BlockSyncDatabase become 0, and blockId keeps the
// low 32 bits of block.id.
blockerror::blockerror(const HSync::Block &block)
    : id(next_id())
    , type(block.type >= HSync::BlockedDeleteFile && block.type <= HSync::BlockSyncDatabase ? block.type
                                                                                               : 0)
    , blockId(int(block.id & 0xffffffff))
    , path(block.path)
    , lastattempt(block.lastattempt)
    , detail(block.detail)
{
}

blockerror_ptr make_blockerror(const HSync::Block &block)
{
    return std::make_shared<blockerror>(block);
}

} // namespace transforms
