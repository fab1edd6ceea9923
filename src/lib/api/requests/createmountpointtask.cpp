/*
 * Sets up the shared mountpoint request for creation: an empty flag where deletion passes "dl",
 * its own error text and its own timeout.
 */
#include "createmountpointtask.h"

namespace Hftp {

CreateMountpointTask::CreateMountpointTask(
    const ServerPath &target, HNetworkAccessManager *access, QObject *parent)
    : MountpointRequest(
        target, access, parent, QString(), true, QStringLiteral("The mountpoint is deleted. Needs restore"))
{
    setTimeout(20);
}

QString CreateMountpointTask::description() const
{
    return QStringLiteral("Creating mountpoint ") + describedPath();
}

} // namespace Hftp
