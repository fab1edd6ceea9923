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

// What kind of drive the path lies on; Unknown when it cannot be told.
DriveKind driveKind(const QString &path);

// True for a folder on which another file system is mounted (a folder whose
// device differs from its parent's, or the root); false for links and files.
bool isMountPoint(const QString &path);

// Network file systems (nfs, cifs, sshfs, 9p, ...).
bool isRemoteFileSystem(const MountEntry &entry);

// Tests point these at fixtures; an empty text goes back to the system's
// "/proc/self/mountinfo" and "/sys".
void setMountInfoPath(const QString &path);
void setSysfsRoot(const QString &path);

} // namespace platform
