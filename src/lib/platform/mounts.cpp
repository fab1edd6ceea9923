/*
 * Answers questions about paths from the kernel's mount table. The table is read afresh for each
 * mountEntries call and parsed line by line; mountForPath resolves a path's links and picks the
 * longest mount point above it, and driveKind classifies that entry by file system type, source
 * and the removable flag in sysfs. isMountPoint and deviceOf ask the file system itself and do not
 * use the table. The only shared state is the two path overrides, guarded by one mutex.
 */
#include "mounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Guards both overrides; the readers return a copy, so no file is opened under the lock.
QMutex seamMutex;
QString mountInfoOverride;
QString sysfsOverride;

QString mountInfoPath()
{
    QMutexLocker lock(&seamMutex);
    return mountInfoOverride.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : mountInfoOverride;
}

QString sysfsRoot()
{
    QMutexLocker lock(&seamMutex);
    return sysfsOverride.isEmpty() ? QStringLiteral("/sys") : sysfsOverride;
}

// The table writes blanks, tabs, new lines and backslashes as \ooo.
QString unescapeField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash: "\040" is 4 * 8 = 32, a blank. Anything else
        // stays as written, also a value above 255 such as "\777" (511).
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            const QByteArray octal = field.mid(i + 1, 3);
            bool ok = false;
            const int value = octal.toInt(&ok, 8);
            if (ok && octal.size() == 3 && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    // Decoded only at the end, since escaped bytes may be parts of one UTF-8 character.
    return QString::fromUtf8(out);
}

// "36 35 98:0 /root /mnt/point rw,noatime shared:1 - ext4 /dev/sda1 rw"
bool parseLine(const QByteArray &line, MountEntry *entry)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    // Fields 0 to 5 are fixed and any number of optional ones follow, so the lone "-" is searched
    // from 6. In the line above it is field 7, which puts the type at 8 and the source at 9.
    const int separator = fields.indexOf("-", 6);
    if (fields.size() < 6 || separator < 0 || separator + 2 >= fields.size())
        return false;
    entry->mountPoint = unescapeField(fields.at(4));
    entry->fsType = unescapeField(fields.at(separator + 1));
    entry->source = unescapeField(fields.at(separator + 2));
    // The entry is already filled in here, so callers must go by the result and not by its
    // content.
    return entry->mountPoint.startsWith(QLatin1Char('/'));
}

// The absolute, symlink-free form of a path that may not exist yet.
QString resolvedPath(const QString &path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    // Moves the missing tail aside, last name first: for /mnt/disk/new/a with only /mnt/disk
    // present, missing becomes "new", "a". The existing part can then have its links resolved
    // before the names are put back.
    while (!QFileInfo::exists(current) && current != QLatin1String("/")) {
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        missing.prepend(current.mid(slash + 1));
        current = slash == 0 ? QStringLiteral("/") : current.left(slash);
    }
    QString resolved = QFileInfo(current).canonicalFilePath();
    // The folder may vanish between the two checks; its unresolved form is then the best answer
    // left.
    if (resolved.isEmpty())
        resolved = current;
    for (const QString &name : qAsConst(missing))
        resolved = QDir::cleanPath(resolved + QLatin1Char('/') + name);
    return resolved;
}

// The added slash keeps /mnt/a from holding /mnt/ab. The root needs its own case, as "/" plus a
// slash would match no ordinary path.
bool contains(const QString &mountPoint, const QString &path)
{
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

// A missing or unreadable file gives the same empty text as an empty one; trimming removes the
// newline sysfs ends its values with.
QString readSysfs(const QString &relative)
{
    QFile file(sysfsRoot() + QLatin1Char('/') + relative);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).trimmed();
}

// sdb1 -> sdb, nvme0n1p2 -> nvme0n1, mmcblk0p1 -> mmcblk0.
QString parentDevice(const QString &device)
{
    // Never freed: a folder probe left on a dead mount may still be here as
    // the process exits and runs the static destructors.
    static const QRegularExpression &numberedDisk = *new QRegularExpression(QStringLiteral("^(.*\\d)p\\d+$"));
    static const QRegularExpression &lettered = *new QRegularExpression(QStringLiteral("^([a-z]+)\\d+$"));
    // The names with a "p" are tried first. A whole disk such as sda or nvme0n1 fits neither
    // pattern and gives an empty text.
    QRegularExpressionMatch match = numberedDisk.match(device);
    if (match.hasMatch())
        return match.captured(1);
    match = lettered.match(device);
    if (match.hasMatch())
        return match.captured(1);
    return {};
}

} // namespace

void setMountInfoPath(const QString &path)
{
    QMutexLocker lock(&seamMutex);
    mountInfoOverride = path;
}

void setSysfsRoot(const QString &path)
{
    QMutexLocker lock(&seamMutex);
    sysfsOverride = path;
}

QList<MountEntry> mountEntries()
{
    QList<MountEntry> entries;
    QFile file(mountInfoPath());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // The proc file reports no size: read it whole rather than by size.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        MountEntry entry;
        if (parseLine(line, &entry))
            entries.append(entry);
    }
    return entries;
}

MountEntry mountForPath(const QString &path)
{
    // Tested here as well, so that an empty path does not cost a read of the table.
    if (path.trimmed().isEmpty())
        return {};
    return mountForPath(path, mountEntries());
}

MountEntry mountForPath(const QString &path, const QList<MountEntry> &entries)
{
    if (path.trimmed().isEmpty())
        return {};
    const QString target = resolvedPath(path);
    MountEntry best;
    // The longest mount point is the nearest one: with "/" and "/home" in the table, /home/u/x
    // matches both and gets "/home". Without a match, best stays empty.
    for (const MountEntry &entry : entries) {
        // ">=" so that a later mount over the same point wins.
        if (contains(entry.mountPoint, target) && entry.mountPoint.size() >= best.mountPoint.size())
            best = entry;
    }
    return best;
}

bool hasMountPoint(const QList<MountEntry> &entries, const QString &mountPoint)
{
    for (const MountEntry &entry : entries) {
        if (entry.mountPoint == mountPoint)
            return true;
    }
    return false;
}

QStringList volumeSystemFolderNames()
{
    return { QStringLiteral(".Trash-%1").arg(::getuid()), QStringLiteral("lost+found"),
        QStringLiteral("$Recycle.Bin"), QStringLiteral("$RECYCLE.BIN"),
        QStringLiteral("System Volume Information"), QStringLiteral("pagefile.sys") };
}

// Works without the mount table. A folder and its ".." lie on different devices where a mount
// begins; at the root ".." is the folder itself, so the inode numbers are equal instead. lstat on
// the path keeps a link to a folder from counting as one.
bool isMountPoint(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat folder = {};
    struct stat parent = {};
    if (::lstat(QFile::encodeName(path).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return false;
    if (::lstat(QFile::encodeName(path + QStringLiteral("/..")).constData(), &parent) != 0)
        return false;
    return folder.st_dev != parent.st_dev || folder.st_ino == parent.st_ino;
}

// stat follows links, unlike the check in isMountPoint, so a link gives the device of its target.
quint64 deviceOf(const QString &path)
{
    struct stat info = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return quint64(info.st_dev);
}

bool isRemoteFileSystem(const MountEntry &entry)
{
    // A plain table, nothing to destroy: a folder probe left on a dead mount
    // may still read it as the process exits.
    static const char *const remoteTypes[] = {
        "nfs",
        "nfs4",
        "cifs",
        "smb3",
        "smbfs",
        "sshfs",
        "fuse.sshfs",
        "9p",
        "fuse.gvfsd-fuse",
        "afs",
        "ceph",
        "glusterfs",
        "fuse.glusterfs",
        "davfs",
        "fuse.davfs2",
        "fuse.rclone",
        "ncpfs",
        "coda",
    };
    for (const char *type : remoteTypes) {
        if (entry.fsType == QLatin1String(type))
            return true;
    }
    // A source such as //server/share marks a network share even when its type is not in the
    // table.
    return entry.source.startsWith(QLatin1String("//"));
}

// The order matters: remote and optical types are settled by the table entry alone, and only
// sources under /dev/ go on to sysfs. A source such as "tmpfs" has no device to ask about and
// counts as fixed.
DriveKind driveKind(const QString &path)
{
    const MountEntry entry = mountForPath(path);
    if (entry.mountPoint.isEmpty())
        return DriveKind::Unknown;
    if (isRemoteFileSystem(entry))
        return DriveKind::Remote;
    if (entry.fsType == QLatin1String("iso9660") || entry.fsType == QLatin1String("udf"))
        return DriveKind::Optical;
    if (!entry.source.startsWith(QLatin1String("/dev/")))
        return DriveKind::Fixed;

    QString device = QFileInfo(entry.source).fileName();
    // The source may be a link with a name of its own, while sysfs lists the kernel's name, so the
    // link's target is used when it resolves.
    const QString canonical = QFileInfo(entry.source).canonicalFilePath();
    if (!canonical.isEmpty())
        device = QFileInfo(canonical).fileName();
    if (device.startsWith(QLatin1String("sr")))
        return DriveKind::Optical;
    QString removable = readSysfs(QStringLiteral("block/%1/removable").arg(device));
    // Only whole disks have a folder directly under block: for sdb1 the first read finds nothing
    // and the flag comes from sdb.
    if (removable.isEmpty()) {
        const QString parent = parentDevice(device);
        if (!parent.isEmpty())
            removable = readSysfs(QStringLiteral("block/%1/removable").arg(parent));
    }
    // An unreadable flag ends up as Fixed, not Unknown.
    return removable == QLatin1String("1") ? DriveKind::Removable : DriveKind::Fixed;
}

} // namespace platform
