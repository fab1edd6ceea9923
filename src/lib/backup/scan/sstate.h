#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// The scan worker's account of work handed out and not yet finished. A file is
// active while its upload or removal is in flight; a folder while it holds
// active files or active subfolders, or was activated by itself (its own
// removal). Queued actions wait until their file or folder is done, then move
// to the ready tables that the worker takes and carries out. Ids are row ids
// of the scan database; actions are ScanManagerMessage::Action codes.
//
//   file:   inactive --addActiveFile--> active --fileDone--> inactive (action ready)
//   folder: registered --file/child/addActiveFolder--> active
//           --last file and child done, not active by itself--> complete (action ready)
//
// Used on the worker's thread only.
class SState
{
public:
    bool registerFolder(int folder, int parent);
    bool addActiveFile(int file, int folder);
    bool addActiveFolder(int folder);
    bool queueFileAction(int file, int action);
    bool queueFolderAction(int folder, int action);
    bool fileDone(int file, bool failed);
    bool clearFolder(int folder);

    bool isFileActive(int file) const;
    bool isFolderActive(int folder) const;
    bool hasNoFailedFiles(int folder) const;
    bool hasReadyFileActions() const { return !m_readyFileActions.isEmpty(); }
    bool hasReadyFolderActions() const { return !m_readyFolderActions.isEmpty(); }
    QHash<int, int> takeReadyFileActions();
    // A folder with a failed file gets PersistedError in place of its action.
    QHash<int, int> takeReadyFolderActions();

    // Forgets the folder side; files still in flight finish into the ready table.
    void clear();
    QString describe() const;

private:
    int parentOf(int folder);
    void activateParents(int folder);
    void completeFolder(int folder);

    QHash<int, QSet<int>> m_failedFiles;
    QHash<int, int> m_parents;
    QHash<int, int> m_activeFiles;
    QHash<int, QSet<int>> m_folderFiles;
    QSet<int> m_activeFolders;
    QHash<int, QSet<int>> m_activeChildren;
    QHash<int, int> m_folderActions;
    QHash<int, int> m_fileActions;
    QHash<int, int> m_readyFolderActions;
    QHash<int, int> m_readyFileActions;
};
