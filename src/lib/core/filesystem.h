#pragma once

#include "ipaddress.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

class QFile;
class QFileDevice;
class QFileInfo;

// File-system helpers shared by every component. They never throw: failures
// give false, -1 or the input unchanged, and a debug line where useful.
// Lookups tolerate names stored in another Unicode normal form than on disk.

// Backup-folder location types, as stored in the backup-folder records.
enum MountpointType {
    MountpointInvalid = 0,
    MountpointLocal = 1,
    MountpointExternal = 2,
    MountpointRemote = 3
};

// Path forms.
QString extendedPath(const QString &path);
QString longPathName(const QString &path);
QString shortPathName(const QString &path);
// "C:/" for a drive path, else the mount point holding the path.
QString driveRoot(const QString &path);
QString sharedFolderIconPath(const QString &folder);
QString mountpointTypeName(int type);
int mountpointTypeFromName(const QString &name);
// MountpointRemote for network paths and paths on network mounts, else MountpointLocal.
int mountpointTypeForPath(const QString &path);

// The local sync root, kept for the whole process.
void setSyncRootPath(const QString &path);
QString syncRootPath();

// Existence and attributes. A dangling symbolic link exists.
bool pathExists(const QString &path);
// Tests stand in for the file system's answer to pathExists (a stat that
// never returns, a count of who asks); nullptr restores it.
using PathExistsHook = bool (*)(const QString &path);
void setPathExistsHookForTests(PathExistsHook hook);
bool existsInAnyNormalForm(const QString &path);
bool isDirectory(const QString &path);
// A real folder, not a link to one.
bool hasDirectoryAttribute(const QString &path);
bool isHidden(const QString &path);
bool isSystemFile(const QString &path);
bool setHiddenAttribute(const QString &path);
qint64 fileSize(const QFileInfo &info);
// The hex MD5 of a file's bytes; empty when it cannot be read.
QString fileMd5(const QString &path);
qint64 freeDiskSpace(const QString &path);

// Folders.
bool makePath(const QString &path);
bool isFolderEmpty(const QString &path);
QStringList listDirectory(const QString &path);

// Copy, move, rename. Renames never replace an existing target; moveFile does.
bool copyFile(const QString &source, const QString &target);
bool moveFile(const QString &source, const QString &target);
bool renameFile(const QString &from, const QString &to);
bool renameFileOrFolder(const QString &from, const QString &to);
bool openWithNormalizedName(QFile &file, QIODevice::OpenMode mode);

// Delete. Unless direct is set the path goes to the trash.
bool deletePath(const QString &path, bool direct = false);
bool removeTree(const QString &path);
bool deleteFileOrFolder(const QString &path);

// File times, in seconds since 1970 UTC.
bool setOpenFileModifiedTime(QFileDevice &file, qint64 seconds);
bool setPathModifiedTime(const QString &path, qint64 seconds);

// Conflict names: "a.txt" -> "a(Conflicted).txt" -> "a(Conflicted 1).txt" ...
QString insertBeforeExtension(const QString &name, const QString &text);
QString nextConflictName(const QString &name);
QString conflictedPath(const QString &path);
QString nextUnicodeConflictName(const QString &name);
QString unicodeConflictedPath(const QString &path);

namespace FileSystem {
// The address of the server behind a network path, "127.0.0.1" for a local
// one, empty when the path is missing or the server cannot be resolved.
const Network::IPAddress GetIpForPath(const QString &path);
} // namespace FileSystem
