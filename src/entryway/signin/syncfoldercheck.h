#pragma once

#include <QString>

// Where the sync folder may go. The drive facts come from the mount table
// (platform layer); nothing is run to learn them.
namespace entryway {

enum class SyncFolderVerdict {
    Accepted,
    InsideProgramFolder, // the program's own folder or below it
    NotInternal, // removable, optical or network storage
    Refused, // never a sync folder: the file system's top, home, data or system folders
};

// With skip set every folder but a refused one is accepted without a look at
// its drive.
SyncFolderVerdict check_sync_folder(const QString &path, bool skip, const QString &programFolder);

} // namespace entryway
