#pragma once

#include <QList>
#include <QString>

// Mounted file systems, read from the kernel's mount table of this process.
namespace platform {

enum class DriveKind { Fixed, Removable, Optical, Remote, Unknown };

struct MountEntry
{
    QString mountPoint;
    QString source;
    QString fsType;
};

// Every mount in table order (later entries cover earlier ones at the same
// point); empty when the table cannot be read.
QList<MountEntry> mountEntries();

// The mount holding the path (the path need not exist: its nearest existing
// folder decides); an empty entry when none is found.
MountEntry mountForPath(const QString &path);
// The same against a table read before (mountEntries), for callers that ask
// about many paths.
MountEntry mountForPath(const QString &path, const QList<MountEntry> &entries);
// Whether the table has a mount at exactly this point.
bool hasMountPoint(const QList<MountEntry> &entries, const QString &mountPoint);

// Folders that every file system may hold at its root and that are never
// backed up: this user's trash (".Trash-UID"), "lost+found" and the Windows
// system folders of a drive formatted there. Built when asked, so that it
// follows the user the process runs as.
QStringList volumeSystemFolderNames();

// What kind of drive the path lies on; Unknown when it cannot be told.
DriveKind driveKind(const QString &path);

// True for a folder on which another file system is mounted (a folder whose
// device differs from its parent's, or the root); false for links and files.
bool isMountPoint(const QString &path);

// The device number of the file system holding the path; 0 when it cannot
// be read (a missing path).
quint64 deviceOf(const QString &path);

// Network file systems (nfs, cifs, sshfs, 9p, ...).
bool isRemoteFileSystem(const MountEntry &entry);

// Tests point these at fixtures; an empty text goes back to the system's
// "/proc/self/mountinfo" and "/sys".
void setMountInfoPath(const QString &path);
void setSysfsRoot(const QString &path);

} // namespace platform
