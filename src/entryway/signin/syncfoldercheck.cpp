#include "syncfoldercheck.h"

#include "filesystem.h"
#include "textutils.h"
#include "windowshelpers.h"

namespace entryway {

SyncFolderVerdict check_sync_folder(const QString &path, bool skip, const QString &programFolder)
{
    if (skip)
        return SyncFolderVerdict::Accepted;
    if (isSubPath(programFolder, path))
        return SyncFolderVerdict::InsideProgramFolder;
    // The whole path decides: its mount, not a drive letter, names the drive.
    switch (drive_type(path)) {
    case DriveFixed:
        return SyncFolderVerdict::Accepted;
    case DriveRemovable:
    case DriveOptical:
        return SyncFolderVerdict::NotInternal;
    case DriveUnknown:
        return mountpointTypeForPath(path) == MountpointRemote ? SyncFolderVerdict::NotInternal
                                                               : SyncFolderVerdict::Accepted;
    default:
        return SyncFolderVerdict::Accepted;
    }
}

} // namespace entryway
