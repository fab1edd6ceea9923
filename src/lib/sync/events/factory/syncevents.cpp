/*
 * Connects the sync manager to this library by installing the event factory, the shared folder
 * maker and the download maker for restores.
 */
#include "factory/syncevents.h"

#include "download/hdownloadevent.h"
#include "factory/hsynceventfactory.h"
#include "restore/restoredownload.h"
#include "shares/sharedfoldermanager.h"

namespace HSync {

void installSyncEvents()
{
    SyncEventFactory::install(std::make_shared<HSyncEventFactory>());
    SharedFolderManager::installMaker();
    setRestoreDownloadMaker([]() -> HAbstractEvent * { return new HDownloadEvent(); });
}

} // namespace HSync
