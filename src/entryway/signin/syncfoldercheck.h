#pragma once

#include <QString>

// Where the sync folder may go. The drive facts come from the mount table
// (platform layer); nothing is run to learn them.
namespace entryway {

enum class SyncFolderVerdict {
    Accepted,
    InsideProgramFolder, // the program's own folder or below it
    NotInternal, // removable, optical or network storage
};

// With skip set every folder is accepted without a look at it.
SyncFolderVerdict check_sync_folder(const QString &path, bool skip, const QString &programFolder);

} // namespace entryway
