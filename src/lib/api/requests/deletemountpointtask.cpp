/*
 * Sets up the shared mountpoint request for deletion with the "dl" flag, and clears a DoesNotExist
 * error after the reply; other errors stand.
 */
#include "deletemountpointtask.h"

namespace Hftp {

DeleteMountpointTask::DeleteMountpointTask(
    const ServerPath &target, HNetworkAccessManager *access, QObject *parent)
    : MountpointRequest(
        target, access, parent, QStringLiteral("dl"), false, QStringLiteral("Mountpoint was not deleted"))
{
}

QString DeleteMountpointTask::description() const
{
    return QStringLiteral("Deleting mountpoint ") + describedPath();
}

void DeleteMountpointTask::afterReply()
{
    if (lastError().code() == Error::DoesNotExist)
        setError(Error());
}

} // namespace Hftp
