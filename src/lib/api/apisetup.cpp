#include "apisetup.h"

#include "checksummer.h"
#include "hftptypes.h"
#include "ratecontroller.h"

namespace Hftp {

Error init(const QByteArray &userAgent, const QByteArray &deviceName, const ServerRoots &roots)
{
    // Both live for the process; a rate controller made earlier from the settings keeps its values.
    Checksummer::instance();
    RateController::create(6, 0);
    set_server_roots(roots);
    set_user_agent(userAgent);
    set_device_name(deviceName);
    register_worker_metatypes();
    return Error();
}

} // namespace Hftp
