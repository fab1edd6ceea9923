#pragma once

#include <QString>

// The per-user data folder of the application.
namespace platform {

// QStandardPaths::AppDataLocation (XDG_DATA_HOME/<organisation>/<application>,
// honouring HOME and XDG_*). Linux keeps no separate roaming profile, so the
// local and the roaming folder are this one folder; keeping both on one rule
// means a data folder never moves between versions.
QString appDataFolder();

// The lock file that the one process running on a data folder holds, in
// that folder. Whoever empties the folder leaves this file alone.
QString dataFolderLockName();
QString dataFolderLockPath(const QString &dataFolder);

} // namespace platform
