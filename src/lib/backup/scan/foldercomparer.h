#pragma once

#include "folderentries.h"
#include "scandatabase.h"
#include "scanmanagermessage.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <functional>

class ScanCounts;
class SState;

struct FolderComparison
{
    // Updated when the folder's digest is to be stored (not for a root).
    int state = 0;
    QByteArray digest;
    bool valid = false;
    ScanMessageFindingList findings;
    int folder = -1;
    qint64 changed = 0;
    qint64 bytes = 0;
};

// Compares one listed folder with its rows in sm.db: records what changed,
// hands the work it gives out to the scan state, keeps the counts, and
// returns what the service has to be told as findings. Worker thread only.
class FolderComparer
{
public:
    // Pending uploads of files below a removed folder that must stop.
    using CancelActions = std::function<void(int mountpoint, const QList<int> &files)>;

    FolderComparer(Scan::Database &db, SState &state, ScanCounts &counts, CancelActions cancel);

    FolderComparison compare(const Scan::Database::FoldersTableRecord &folder, bool isRoot,
        const QByteArray &digest, FolderEntries &found, bool force, bool fullCount);
    ScanMessageFindingList handleExcluded(
        const Scan::Database::FoldersTableRecord &folder, FolderEntries &entries);

    // The folder to scan again once the row's removal went through (a file
    // replaced by a folder of its name, or the reverse), -1 for none; the
    // row is forgotten either way.
    int takeRescanAfterRemoval(int row);

    // Rows the comparisons wrote since the last reset.
    qint64 rowsWritten() const { return m_rowsWritten; }
    void resetRowsWritten() { m_rowsWritten = 0; }

private:
    void countUnchanged(int mountpoint, const FolderEntries &found);
    void dropMissingFolders(const Scan::Database::FoldersTableRecord &folder, FolderEntries &found,
        bool fullCount, FolderComparison &result);
    void compareFiles(const Scan::Database::FoldersTableRecord &folder, FolderEntries &found, bool fullCount,
        FolderComparison &result);
    void addNewEntries(
        const Scan::Database::FoldersTableRecord &folder, FolderEntries &found, FolderComparison &result);
    // A file row whose file is gone or excluded: cancelled, queued or removed;
    // true when its removal went into the findings.
    bool dropFile(
        const Scan::Database::FilesTableRecord &row, int folder, const ScanMessageFindingList &findings);

    Scan::Database &m_db;
    SState &m_state;
    ScanCounts &m_counts;
    CancelActions m_cancel;
    // Row -> folder to scan again once the row is gone.
    QHash<int, int> m_rescanAfterRemoval;
    qint64 m_rowsWritten = 0;
};
