#pragma once

#include "error.h"
#include "requestsettings.h"

#include <QByteArray>

namespace Hftp {

// Prepares what every API task reads, once per process before the first
// task: the server roots, the User-Agent and the device name (UTF-8); makes
// the checksummer and, unless one exists, the upload rate controller (6
// parallel uploads, no limit). Also routes a device rename from the state hub
// to the client context and points the credential probe at the brand's web
// host, unless a host was set before. Called in the start-up thread.
Error init(const QByteArray &userAgent, const QByteArray &deviceName, const ServerRoots &roots);

// Stops the threads init() and start_worker() made (network worker, then
// checksummer) and waits for them. The program calls it before main returns;
// it also runs when the application object is destroyed, so that no thread of
// ours is still running while static objects are torn down. Safe to repeat.
void shutdown();

} // namespace Hftp
