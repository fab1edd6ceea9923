/*
 * Turns the set-up data into a syncdata, runs a SyncSetup on it in the calling thread, and
 * registers this class as the set-up steps to use.
 */
#include "setup/syncsetupsteps.h"

#include "config/syncdata.h"
#include "setup/setupsteps.h"
#include "setup/syncsetup.h"

#include <QDir>

namespace HSync {

Error SyncSetupSteps::setup_sync(const hauth::syncsetupdata &data)
{
    // A relative path would depend on the process's working directory.
    if (data.local.isEmpty() || !QDir::isAbsolutePath(data.local))
        return Error(Error::InvalidRequest, QStringLiteral("No sync folder"));
    const auto config
        = std::make_shared<syncdata>(data.remote, data.local, data.username, data.appdata, data.databasepath);
    SyncSetup setup;
    return setup.start(config);
}

void SyncSetupSteps::install()
{
    hauth::setupsteps::install(std::make_shared<SyncSetupSteps>());
}

} // namespace HSync
