#include "detachedfolders.h"

#include "filetimes.h"
#include "scanmanagermessage.h"
#include "scanworkerlog.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

namespace {

using scanworker::log;
using scanworker::nfc;

} // namespace

DetachedFolders::DetachedFolders(Scan::Database &db)
    : m_db(db)
{
}

const QList<platform::MountEntry> &DetachedFolders::mountTable()
{
    if (!m_mountTable)
        m_mountTable = platform::mountEntries();
    return *m_mountTable;
}

bool DetachedFolders::hasRows(int folder)
{
    return !m_db.files(folder, false).isEmpty() || !m_db.folders(folder, false).isEmpty();
}

bool DetachedFolders::holdsRecordedEntry(
    const Scan::Database::FoldersTableRecord &row, const FolderListing &listing)
{
    QSet<QString> names;
    for (const FolderListing::Entry &entry : listing.entries)
        names.insert(entry.isAscii() ? QString(listing.asciiName(entry)) : nfc(entry.decoded));
    const auto listed
        = [&names](const QString &path) { return names.contains(path.section(QLatin1Char('/'), -1)); };
    for (const auto &file : m_db.files(row.id, false)) {
        if (listed(file->path))
            return true;
    }
    for (const auto &sub : m_db.folders(row.id, false)) {
        if (listed(sub->path))
            return true;
    }
    return false;
}

DetachedFolders::Check DetachedFolders::check(const Scan::Database::FoldersTableRecord &row,
    const QString &folder, qint64 device, qint64 parentDevice, bool root, const FolderListing &listing)
{
    Check check;
    check.device = device;
    // Where a root or a mount point lies; a folder on its parent's file system
    // records none.
    const bool boundary = root || device != parentDevice;
    // A file system's root: its birth time tells a new file system that got
    // the device number of the one unmounted before it.
    check.birth = device != parentDevice ? platform::birthTimeNs(folder) : 0;
    const auto mountNow
        = [&] { return boundary ? platform::mountForPath(folder, mountTable()).mountPoint : QString(); };
    // A folder without rows loses nothing, whatever it lies on: it is recorded
    // as it is now (a drive that was not attached at the first scan).
    const auto detachedUnlessEmpty = [&](const QString &reason) {
        if (!hasRows(row.id)) {
            check.verdict = Check::Record;
            check.mount = mountNow();
        } else {
            check.verdict = Check::Detached;
            check.reason = reason;
        }
        return check;
    };
    if (row.device == 0) {
        check.verdict = Check::Record;
        check.mount = mountNow();
        return check;
    }
    if (!row.mount.isEmpty() && !platform::hasMountPoint(mountTable(), row.mount))
        return detachedUnlessEmpty(QStringLiteral("nothing is mounted at %1 any more").arg(row.mount));
    if (device == row.device) {
        const bool reborn = row.birth != 0 && check.birth != 0 && row.birth != check.birth;
        if (reborn && !holdsRecordedEntry(row, listing))
            return detachedUnlessEmpty(QStringLiteral(
                "a new file system that holds none of its files and folders is mounted on it"));
        if (row.birth != check.birth) {
            check.verdict = Check::Record;
            check.mount = mountNow();
            return check;
        }
        check.verdict = Check::Same;
        return check;
    }
    // Under a new device number: mounted anew, or another file system in its
    // place. One that holds none of what was read from the folder is not the
    // folder, whatever its mount point; the user's deletes come from a folder
    // on the same device.
    if (!holdsRecordedEntry(row, listing))
        return detachedUnlessEmpty(
            QStringLiteral("a file system that holds none of its files and folders is in its place"));
    if (!row.mount.isEmpty()) {
        // Device numbers of most file systems are handed out as they are
        // mounted: the same mount under a new number is the same folder.
        const QString now = mountNow();
        if (now == row.mount) {
            check.verdict = Check::Record;
            check.mount = now;
            return check;
        }
        return detachedUnlessEmpty(
            QStringLiteral("it lies on %1, its rows were read from %2")
                .arg(now.isEmpty() ? QStringLiteral("its parent's file system") : now, row.mount));
    }
    if (boundary)
        return detachedUnlessEmpty(QStringLiteral("another file system is mounted on it"));
    // Its parent's file system under a new number.
    check.verdict = Check::Record;
    return check;
}

void DetachedFolders::detach(int mountpoint, const Scan::Database::FoldersTableRecord &row,
    const QString &folder, bool root, const QString &reason)
{
    const bool known = m_folders.contains(row.id);
    m_folders.insert(row.id, { mountpoint, folder, row.path, root });
    if (!known)
        log().warn(
            QStringLiteral("%1 is not on the file system its backup was read from (%2): keeping what it "
                           "held, scanning it again when it is back")
                .arg(row.path, reason));
}

bool DetachedFolders::holds(const QString &path) const
{
    for (const Folder &gone : m_folders) {
        if (path == gone.recorded || path.startsWith(gone.recorded + QLatin1Char('/')))
            return true;
    }
    return false;
}

QList<DetachedFolders::Returned> DetachedFolders::takeReturned(bool includeHidden, const Loaded &loaded)
{
    m_mountTable.reset();
    QList<Returned> back;
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        const int mountpoint = it->mountpoint;
        QString served;
        const auto row = m_db.folderById(it.key());
        if (!loaded(mountpoint, &served) || row->id == -1 || row->state == ScanManagerMessage::Removed) {
            it = m_folders.erase(it);
            continue;
        }
        struct stat self = {};
        struct stat parent = {};
        const QByteArray encoded = QFile::encodeName(it->path);
        if (::stat(encoded.constData(), &self) != 0 || !S_ISDIR(self.st_mode)
            || ::stat(QByteArray(encoded + "/..").constData(), &parent) != 0) {
            ++it;
            continue;
        }
        const FolderListing listing = FolderListing::read(it->path, includeHidden);
        if (listing.error != 0) {
            ++it;
            continue;
        }
        const Check verdict
            = check(*row, it->path, qint64(self.st_dev), qint64(parent.st_dev), it->root, listing);
        if (verdict.verdict == Check::Detached) {
            ++it;
            continue;
        }
        log().info(QStringLiteral("%1 is back on its file system, scanning it again").arg(row->path));
        back.append({ mountpoint, it->root ? served : it->path, it->root });
        it = m_folders.erase(it);
    }
    return back;
}
