#pragma once

#include "huuid.h"
#include "syncmanagermessage.h"

#include <functional>

namespace HSync {

class HAbstractEvent;

// What the restore event needs of the download event it fills and runs:
// the download event implements it beside its event base.
class RestoreDownload
{
public:
    virtual ~RestoreDownload() = default;
    virtual void setUuid(const HUuid &uuid) = 0;
    // False for a second file of the same local path.
    virtual bool insertFile(const SyncManagerMessage::SyncFile &file) = 0;
    virtual int fileCount() const = 0;
};

// Makes the inner download event: an HAbstractEvent that is also a
// RestoreDownload (and a DownloadCancelling). Installed once, on the sync
// thread, by whoever installs the sync events.
using RestoreDownloadMaker = std::function<HAbstractEvent *()>;
void setRestoreDownloadMaker(RestoreDownloadMaker maker);
RestoreDownloadMaker restoreDownloadMaker();

} // namespace HSync
