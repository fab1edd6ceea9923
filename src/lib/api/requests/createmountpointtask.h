#pragma once

#include "mountpointrequest.h"

namespace Hftp {

// Creates a backup folder on a device; a folder the service holds as deleted
// fails with Incomplete, and the caller restores it.
class CreateMountpointTask : public MountpointRequest
{
    Q_OBJECT

public:
    CreateMountpointTask(const ServerPath &target, HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
};

} // namespace Hftp
