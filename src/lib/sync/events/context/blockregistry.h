#pragma once

#include "db/block.h"

#include <QList>
#include <QString>

namespace HDao {
class HSyncDatabase;
}

namespace HSync {

// The table of the index of blocked operations as the block matcher edits it.
class BlockRegistry
{
public:
    virtual ~BlockRegistry() = default;

    // The entries as they stand; the block matcher walks a copy.
    virtual QList<Block> heldBlocks() const = 0;
    virtual bool holdsEntry(const QString &path) const = 0;
    // Into and out of the index only; the caller keeps the rows in step.
    virtual void putEntry(const Block &block) = 0;
    virtual void takeEntry(const QString &path) = 0;
    // Where the entries' rows live.
    virtual HDao::HSyncDatabase *database() = 0;
    virtual void restartChangeClock() = 0;
};

} // namespace HSync
