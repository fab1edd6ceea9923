#pragma once

#include "jobs/restorejobresult.h"
#include "traymessage.h"

// The tray message of a restore job that ended. A job with failed files is
// always told; a finished or aborted one follows the choice of transfer
// notifications.
Harvo::TrayMessage restoreResultNotice(const RestoreJobResult &result);
