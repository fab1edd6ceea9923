#pragma once

#include "setup/setupsteps.h"

// The backup engine's side of setting a computer up: the first backup
// folders through BackupSetup. Sync keeps the basic steps until the sync
// engine brings its own.
class BackupSetupSteps : public hauth::basicsetupsteps
{
public:
    void add_backup_folders(const QString &deviceName, const QString &dbFolder,
        const QList<hauth::defaultfolder> &folders, const QMultiHash<int, QString> &excludes,
        std::function<void(Error)> done) override;

    // Makes the set-ups of this program use it.
    static void install();
};
