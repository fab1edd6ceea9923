#pragma once

#include "db/block.h"

#include <QList>
#include <QString>

namespace HDao {
class HSyncDatabase;
}

namespace HSync {

// What the events need of the process-wide index of blocked operations.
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

    virtual bool addBlock(const Block &block) = 0;
    // Success removes the path's block and row; failure counts an attempt.
    virtual void uploadDone(const QString &path, bool success) = 0;
    virtual int blockTypeOf(const QString &path) const = 0;
    virtual void resetOngoing() = 0;
};

// Kinds of entries as the matcher and the retries see them.
bool isUploadBlock(const Block &block);
bool isDownloadBlock(const Block &block);

} // namespace HSync
