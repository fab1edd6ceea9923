#include "apisetup.h"

#include "hftptypes.h"

namespace Hftp {

Error init(const QByteArray &userAgent, const QByteArray &deviceName, const ServerRoots &roots)
{
    set_server_roots(roots);
    set_user_agent(userAgent);
    set_device_name(deviceName);
    register_worker_metatypes();
    return Error();
}

} // namespace Hftp
