#pragma once

#include "folders/backupsetupsteps.h"

namespace HSync {

// The set-up steps of this program: backup folders through the backup
// engine, and a sync folder made ready for its first start (a fresh sync
// database holding the root folder, and its sync-state file).
class SyncSetupSteps : public BackupSetupSteps
{
public:
    Error setup_sync(const hauth::syncsetupdata &data) override;

    // Makes the set-ups of this program use it.
    static void install();
};

} // namespace HSync
