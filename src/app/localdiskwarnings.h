#pragma once

#include "error.h"

#include <QString>

// What the user is told when the disk of the data folder refuses the
// client's writes: a full disk stops the log file and the databases, a
// read-only one the databases. The components report it to the error hub
// (diskwriteerror.h); each kind of refusal is shown once per run as a tray
// notice, after the start has set the tray up.
namespace localdisk {

// Makes the log file's failed writes reports to the error hub.
void watchLogFile();

// Called with every error the hub reports; shows the disk's refusals.
void warnOnce(const Error &error, const QString &context);

} // namespace localdisk
