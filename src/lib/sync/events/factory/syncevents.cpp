#include "factory/syncevents.h"

#include "factory/hsynceventfactory.h"
#include "shares/sharedfoldermanager.h"

namespace HSync {

void installSyncEvents()
{
    SyncEventFactory::install(std::make_shared<HSyncEventFactory>());
    SharedFolderManager::installMaker();
}

} // namespace HSync
