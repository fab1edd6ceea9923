#pragma once

#include "folderlisting.h"
#include "scandatabase.h"

#include "mounts.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Folders whose listing is not taken as their contents because their file
// system is not the one their rows were read from (a mount that went away,
// a drive not attached, another file system mounted over it). Their rows are
// kept and not compared until the file system is back. Worker thread only.
//
//   recorded --check says Detached, detach--> detached
//   detached --takeReturned finds its file system again--> recorded
class DetachedFolders
{
public:
    struct Check
    {
        enum Verdict { Same, Record, Detached };
        Verdict verdict = Same;
        qint64 device = 0;
        QString mount;
        qint64 birth = 0;
        QString reason;
    };

    // A detached folder that is back: the tree to scan again.
    struct Returned
    {
        int mountpoint = -1;
        QString path; // the backup folder's root for a root
        bool root = false;
    };

    // True and its served root when the backup folder is loaded.
    using Loaded = std::function<bool(int mountpoint, QString *root)>;

    explicit DetachedFolders(Scan::Database &db);

    // The mount table is read once per scan; a new one reads it again.
    void newScan() { m_mountTable.reset(); }

    // Whether the listing of the folder, read from the device below a parent
    // on parentDevice, is what its row recorded.
    Check check(const Scan::Database::FoldersTableRecord &row, const QString &folder, qint64 device,
        qint64 parentDevice, bool root, const FolderListing &listing);

    void detach(int mountpoint, const Scan::Database::FoldersTableRecord &row, const QString &folder,
        bool root, const QString &reason);
    void reattach(int row) { m_folders.remove(row); }
    bool isEmpty() const { return m_folders.isEmpty(); }
    // The path is a detached folder's or lies below one (as its row names it).
    bool holds(const QString &path) const;

    // Looks at every detached folder again: those back on their file system
    // are returned and forgotten, as are those whose backup folder is not
    // loaded or whose row is gone.
    QList<Returned> takeReturned(bool includeHidden, const Loaded &loaded);

private:
    struct Folder
    {
        int mountpoint = -1;
        QString path; // as on disk
        QString recorded; // as in its row (form C)
        bool root = false;
    };

    const QList<platform::MountEntry> &mountTable();
    // The listing names one of the folder's recorded files or folders.
    bool holdsRecordedEntry(const Scan::Database::FoldersTableRecord &row, const FolderListing &listing);
    bool hasRows(int folder);

    Scan::Database &m_db;
    QHash<int, Folder> m_folders; // folder row -> where it is
    std::optional<QList<platform::MountEntry>> m_mountTable;
};
