#pragma once

#include "blocks/blockerror.h"

namespace HSync {

// Where the blocked operations of sync show, one row each: a block the first
// time a session announces it, and its end by the row's id. The front end
// calls it queued, on the thread of the object that implements it.
class BlockProblems
{
public:
    virtual ~BlockProblems() = default;

    virtual void added_block(transforms::blockerror_ptr record) = 0;
    virtual void removed_block(int id) = 0;
};

} // namespace HSync
