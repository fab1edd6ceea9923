#pragma once

#include "error.h"
#include "requestsettings.h"

#include <QByteArray>

namespace Hftp {

// Prepares what every API task reads, once per process before the first
// task: the server roots, the User-Agent and the device name (UTF-8); makes
// the checksummer and, unless one exists, the upload rate controller (6
// parallel uploads, no limit). Called in the start-up thread.
Error init(const QByteArray &userAgent, const QByteArray &deviceName, const ServerRoots &roots);

} // namespace Hftp
