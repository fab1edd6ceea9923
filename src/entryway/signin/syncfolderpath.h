#pragma once

#include <QString>

namespace entryway {

// The sync folder for a folder the user picked: "/" separators, ending with
// the brand's sync folder name (appended unless the pick already ends so).
QString sync_folder_for_choice(const QString &chosen, const QString &syncFolderName);

} // namespace entryway
