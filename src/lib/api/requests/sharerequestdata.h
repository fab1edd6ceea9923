#pragma once

#include "error.h"
#include "sharecreatedreply.h"

#include <QString>
#include <memory>

namespace Hftp {

// The caller's record of a share creation; the task reads path and writes the
// outcome into it. Engines may derive their own records from it.
struct CreateShareRequestData
{
    virtual ~CreateShareRequestData() = default;

    QString path; // the folder to share, as the service's path
    Error result; // written after every reply
    std::shared_ptr<HShareFolderStartRequest> createdShare; // written on success
};

// The caller's record of ending a share: unshare for everyone, or leave it.
struct RemoveShareRequestData
{
    virtual ~RemoveShareRequestData() = default;

    QString uuid;
    bool unshare = false;
    Error result; // written after every reply
};

} // namespace Hftp
