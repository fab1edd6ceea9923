#pragma once

#include <QString>

namespace platform {

// Folders that may never become a sync root, wherever a root is chosen: the
// top of the file system, the home folder, the program's data folder (and
// every folder that holds it or lies in it) and the folders of the system.
// Syncing one of them would rename and upload files the user never meant to
// share, or the engine's own databases.
//
// Returns why `path` is refused, or an empty text when it may be a root.
// `dataFolder` empty means the program's usual data folder.
QString syncRootRefusal(const QString &path, const QString &dataFolder = QString());

} // namespace platform
