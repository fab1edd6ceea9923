#include "factory/syncevents.h"

#include "factory/hsynceventfactory.h"

namespace HSync {

void installSyncEvents()
{
    SyncEventFactory::install(std::make_shared<HSyncEventFactory>());
}

} // namespace HSync
