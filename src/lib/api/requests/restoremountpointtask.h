#pragma once

#include "mountpointrequest.h"

namespace Hftp {

// Brings back a backup folder the service holds as deleted.
class RestoreMountpointTask : public MountpointRequest
{
    Q_OBJECT

public:
    RestoreMountpointTask(const ServerPath &target, HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
};

} // namespace Hftp
