#pragma once

#include "error.h"
#include "oldmountpoint.h"
#include "oldnode.h"

#include <QHash>
#include <QSqlDatabase>

#include <functional>

class MountpointDatabase;
namespace Scan {
class Database;
}

namespace Old {

// Copies one backup folder of the older client: adds it to mm.db and its
// tree of folders and files from main.db to sm.db, with the folder checksums
// the scan engine computes from a listing and every file the older client
// had stored marked as persisted. The tree goes in one transaction: a copy
// that fails leaves neither the tree nor the mm.db row behind, so the next
// start copies the folder again instead of skipping a half-copied one.
// Folders already taken (a cycle in the old rows) and paths already in
// sm.db are skipped, never copied twice.
class MountpointCopy
{
public:
    enum Mode { FullMigration, Repatch };
    enum Outcome { Copied, Skipped, Failed };
    using Counter = std::function<void(const QString &name, int amount)>;

    // idMap maps old folder ids to the new sm.db ids; the full migration
    // shares one for its whole run.
    MountpointCopy(Mode mode, const QSqlDatabase &old, MountpointDatabase &folders, Scan::Database &scan,
        QHash<int, int> &idMap, Counter count);

    Outcome copy(const Mountpoint &mountpoint, Error *err);

    // MD5 hex of the folder's name and its entries' fields, sorted by name
    // (UTF-16 code units), in Qt's data-stream form.
    static QByteArray folderChecksum(const QString &name, QList<const Node *> entries);
    // "normal" 1 (local), "network" 3 (remote), without regard to case; else 1.
    static int locationFromOldType(const QString &type);

private:
    Outcome copyTree(const Folder &top, int mountpointId, Error *err);
    Error fail(const QString &text, const QString &detail) const;

    Mode m_mode;
    QSqlDatabase m_old;
    MountpointDatabase &m_folders;
    Scan::Database &m_scan;
    QHash<int, int> &m_idMap;
    Counter m_count;
};

} // namespace Old
