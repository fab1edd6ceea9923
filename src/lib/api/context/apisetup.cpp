#include "apisetup.h"

#include "abstractnetworkmanagerworker.h"
#include "applicationstate.h"
#include "checksummer.h"
#include "clientcontext.h"
#include "curltransfers.h"
#include "hftptypes.h"
#include "hftpworker.h"
#include "ratecontroller.h"
#include "whitelabel.h"

#include <QCoreApplication>

namespace Hftp {

namespace {

// Long enough for a read in progress to end; the worker gets its own 100 ms first.
constexpr int ThreadStopMs = 5000;

void renameDevice(const QString &deviceName)
{
    const clientcontext context = clientcontext::current();
    clientcontext::setDevice(context.clientId(), context.sid(), deviceName);
}

} // namespace

Error init(const QByteArray &userAgent, const QByteArray &deviceName, const ServerRoots &roots)
{
    // Both live for the process; a rate controller made earlier from the settings keeps its values.
    Checksummer::instance();
    RateController::create(6, 0);
    set_server_roots(roots);
    set_user_agent(userAgent);
    set_device_name(deviceName);
    register_worker_metatypes();
    Harvo::ApplicationState::setDeviceNameHandler(renameDevice);
    if (AbstractNetworkManagerWorker::probeBaseUrl().isEmpty()) {
        AbstractNetworkManagerWorker::setProbeBaseUrl(
            QUrl(clientcontext::hostUrl(WhiteLabel::instance()->brandWebHost())));
    }
    static const bool atExit = [] {
        qAddPostRoutine(shutdown);
        return true;
    }();
    Q_UNUSED(atExit)
    return Error();
}

void shutdown()
{
    stop_worker();
    wait_worker(ThreadStopMs);
    Checksummer::shutdown();
    // After the API worker: its downloads are ended by then.
    CurlTransfers::shutdown();
}

} // namespace Hftp
