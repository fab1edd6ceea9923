#pragma once

#include <QSet>
#include <QStringList>
#include <memory>

namespace HSync {

struct hsynccontext;

// Deletes a local folder tree the service deleted, but only what the service
// has seen: files with a row that are unchanged on disk since (neither
// discovered nor being uploaded), and the engine's own markers.
// New and changed files stay (a changed file loses its row, so it counts as
// new and goes up again), links are neither followed nor removed, and every
// folder that still holds something stays. Rows and cache entries go only
// for what went from the disk.
class KnownTreeDelete
{
public:
    struct Outcome
    {
        int removed = 0;
        QStringList kept;
        // Known files, and emptied folders, the disk refused to delete.
        QStringList failedFiles;
        QStringList failedFolders;
        // Folders that could not be read or emptied: their content is unknown.
        QStringList unreadFolders;
        bool clean() const
        {
            return failedFiles.isEmpty() && failedFolders.isEmpty() && unreadFolders.isEmpty();
        }
    };

    explicit KnownTreeDelete(std::shared_ptr<hsynccontext> context);

    // The service holds this file as the disk does.
    bool isKnownAndUnchanged(const QString &path) const;
    // Unlinks one entry (a file or an empty folder), announced to the ignore list.
    bool removeEntry(const QString &path, bool folder) const;
    Outcome deleteFolder(const QString &folder);
    // Hands a delete the disk refused to the block index, which may clear it
    // at once; the row or cache entry of what is gone then goes too.
    void blockDelete(const QString &path, bool folder) const;

private:
    bool clear(const QString &folder, int depth, Outcome &outcome);
    void forgetRows(const QString &folder, const Outcome &outcome);

    std::shared_ptr<hsynccontext> mContext;
};

} // namespace HSync
