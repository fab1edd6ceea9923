/*
 * Configures a MountpointRequest for restoring through fixed constructor arguments and adds only
 * the description text; the request itself runs in the base class.
 */
#include "restoremountpointtask.h"

namespace Hftp {

RestoreMountpointTask::RestoreMountpointTask(
    const ServerPath &target, HNetworkAccessManager *access, QObject *parent)
    : MountpointRequest(target, access, parent, QStringLiteral("rs"), true,
        QStringLiteral("The mountpoint is still deleted. Needs restore"))
{
}

QString RestoreMountpointTask::description() const
{
    return QStringLiteral("Restoring mountpoint ") + describedPath();
}

} // namespace Hftp
