#pragma once

#include <QString>

namespace Hftp {

// The backup folder whose confirmation list is asked for. The backup engine
// may derive from it to keep its own bookkeeping with the request.
struct BackupConfirmData
{
    virtual ~BackupConfirmData() = default;

    QString deviceName;
    QString mountpointName;
};

} // namespace Hftp
