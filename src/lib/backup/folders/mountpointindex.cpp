/*
 * Owns the folder records in a vector and keeps two lookups of raw pointers into it, so insert,
 * remove and clear change all three together. The records sit behind unique_ptr, so a pointer
 * stays valid while the vector grows, until its record is removed. The name and path checks walk
 * the vector and treat the sync folder apart.
 */
#include "mountpointindex.h"

#include "textutils.h"

#include <QCoreApplication>

namespace {

// The texts are shown by the manager's dialogs and translated under its name.
QString translated(const char *text)
{
    return QCoreApplication::translate("MountpointManager", text);
}

} // namespace

QList<Mountpoint> MountpointIndex::copies() const
{
    QList<Mountpoint> result;
    for (const auto &folder : m_folders)
        result.append(*folder);
    return result;
}

Mountpoint *MountpointIndex::insert(std::unique_ptr<Mountpoint> folder)
{
    Mountpoint *mp = folder.get();
    m_folders.push_back(std::move(folder));
    m_byId.insert(mp->id, mp);
    m_byPath.insert(mp->path, mp);
    return mp;
}

bool MountpointIndex::remove(int id)
{
    Mountpoint *mp = m_byId.take(id);
    if (!mp)
        return false;
    // The key is read from the record, so this comes before the erase that frees it.
    m_byPath.remove(mp->path);
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
        if (it->get() == mp) {
            m_folders.erase(it);
            break;
        }
    }
    return true;
}

void MountpointIndex::clear()
{
    m_byId.clear();
    m_byPath.clear();
    m_folders.clear();
}

QString MountpointIndex::freeName(const QString &name) const
{
    for (const auto &folder : m_folders) {
        if (folder->type != Mountpoint::SyncFolder && folder->name.compare(name, Qt::CaseInsensitive) == 0)
            return QString();
    }
    QString free = name;
    // A name of blanks only ends up empty, which callers cannot tell from a taken one.
    while (free.endsWith(QLatin1Char(' ')))
        free.chop(1);
    return free;
}

Error MountpointIndex::conflictWith(const QString &path) const
{
    for (const auto &folder : m_folders) {
        // With /a/docs kept, /a/docs/x is inside it and /a is around it.
        const bool inside = isSubPath(folder->path, path);
        const bool around = isSubPath(path, folder->path);
        if (!inside && !around)
            continue;
        if (folder->type != Mountpoint::SyncFolder)
            return Error(Error::ConflictError,
                translated("The path is in conflict with an existing backup : %1 %2")
                    .arg(path, folder->path));
        // A path around the sync folder is no conflict; the loop goes on to the next folder.
        if (inside)
            return Error(Error::ConflictError,
                translated("The folder is located in your sync folder and can’t be added to your backup. All "
                           "files and folder inside the sync folder are automatically uploaded and "
                           "synchronized between all your registered devices."));
    }
    return Error();
}
