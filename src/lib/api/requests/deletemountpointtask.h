#pragma once

#include "mountpointrequest.h"

namespace Hftp {

// Deletes a backup folder on the service; one the service does not know counts as done.
class DeleteMountpointTask : public MountpointRequest
{
    Q_OBJECT

public:
    DeleteMountpointTask(const ServerPath &target, HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;

protected:
    // The service not having the folder counts as deleted.
    void afterReply() override;
};

} // namespace Hftp
