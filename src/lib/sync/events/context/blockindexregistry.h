#pragma once

#include "context/blockregistry.h"

#include <memory>

namespace HSync {

struct hsynccontext;

// The process-wide block index as the block matcher sees it.
class BlockIndexRegistry : public BlockRegistry
{
public:
    explicit BlockIndexRegistry(std::shared_ptr<hsynccontext> context);

    QList<Block> heldBlocks() const override;
    bool holdsEntry(const QString &path) const override;
    void putEntry(const Block &block) override;
    void takeEntry(const QString &path) override;
    HDao::HSyncDatabase *database() override;
    void restartChangeClock() override;

private:
    std::shared_ptr<hsynccontext> m_context;
};

} // namespace HSync
