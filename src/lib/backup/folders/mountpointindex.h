#pragma once

#include "error.h"
#include "mountpoint.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <vector>

// The folders the backup-folder manager keeps: owned, in the order they were
// read and added, with an index by id and one by local root (exact,
// case-sensitive). A folder is known while its id is in the index.
class MountpointIndex
{
public:
    using Folders = std::vector<std::unique_ptr<Mountpoint>>;

    Mountpoint *byId(int id) const { return m_byId.value(id); }
    Mountpoint *byPath(const QString &path) const { return m_byPath.value(path); }
    bool hasPath(const QString &path) const { return m_byPath.contains(path); }
    // In id order.
    const QMap<int, Mountpoint *> &ids() const { return m_byId; }
    const Folders &all() const { return m_folders; }
    bool isEmpty() const { return m_folders.empty(); }
    QList<Mountpoint> copies() const;

    Mountpoint *insert(std::unique_ptr<Mountpoint> folder);
    // Frees the folder; false when no folder has the id.
    bool remove(int id);
    void clear();

    // Empty when a folder other than the sync folder has the name (case
    // ignored); otherwise the name without trailing blanks.
    QString freeName(const QString &name) const;
    // Why path cannot become a backup folder beside the ones kept: it lies
    // inside or around one, or inside the sync folder. Empty when it can.
    Error conflictWith(const QString &path) const;

private:
    Folders m_folders;
    QMap<int, Mountpoint *> m_byId;
    QHash<QString, Mountpoint *> m_byPath;
};
