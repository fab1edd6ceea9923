#include "syncfoldercheck.h"

#include "filesystem.h"
#include "syncrootrule.h"
#include "textutils.h"
#include "windowshelpers.h"

namespace entryway {

SyncFolderVerdict check_sync_folder(const QString &path, bool skip, const QString &programFolder)
{
    if (!platform::syncRootRefusal(path).isEmpty())
        return SyncFolderVerdict::Refused;
    if (skip)
        return SyncFolderVerdict::Accepted;
    if (isSubPath(programFolder, path))
        return SyncFolderVerdict::InsideProgramFolder;
    // A network path ("//server/share") is one whatever mount holds its
    // Linux reading; then the whole path's mount, not a drive letter, decides.
    if (mountpointTypeForPath(path) == MountpointRemote)
        return SyncFolderVerdict::NotInternal;
    switch (drive_type(path)) {
    case DriveFixed:
        return SyncFolderVerdict::Accepted;
    case DriveRemovable:
    case DriveOptical:
        return SyncFolderVerdict::NotInternal;
    default:
        return SyncFolderVerdict::Accepted;
    }
}

} // namespace entryway
