#pragma once

#include "db/syncfolder.h"

#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QStringList>

#include <memory>
#include <unordered_map>

namespace HSync {

struct hsynccontext;

// The folder rows of the sync database held in memory, found by id, parent
// id, local path or remote path without a query. On top of that it counts
// the files sync events work on per folder (a folder with work is
// NotUpdated for Explorer), creates missing folders on disk and as rows,
// deletes and renames whole subtrees. Sync thread only.
//
// Every entry stands in all four indexes; before a key of it changes it is
// taken out of all of them and put back afterwards.
class HSyncFolderCache : public QObject
{
    Q_OBJECT

public:
    explicit HSyncFolderCache(std::shared_ptr<hsynccontext> context);
    ~HSyncFolderCache() override;

    bool initialize();
    bool initializeRoot(SyncFolder root);
    bool hasFolders() const { return !m_byLocalPath.isEmpty(); }
    bool contains(const QString &localPath) const { return m_byLocalPath.contains(localPath); }
    SyncFolder folder(const QString &localPath) const;
    // NotUpdated for a folder that is not cached.
    int folderState(const QString &localPath) const;
    qint64 parentOf(const QString &path) const;
    qint64 parentFolderId(const QString &path);
    // The folder's id, made on disk and as rows with its missing parents; 0
    // for the sync root, -1 on failure. A file in the way is kept under a
    // conflict name, never deleted.
    qint64 createFolder(const QString &localPath);
    void addWorkingFile(const QString &filePath);
    void clearWorkingFile(const QString &filePath);
    bool saveFolderStates();
    bool updateEmptyFolder(const QString &localPath, bool updated);
    bool renameFolder(
        const QString &oldLocal, const QString &newLocal, const QString &oldRemote, const QString &newRemote);
    // False when nothing was deleted: the folder is not cached, or a step
    // failed and the transaction was rolled back (the cache then still
    // holds the whole subtree, as the database does).
    bool deleteFolder(const QString &localPath);
    QStringList localPaths() const { return m_byLocalPath.keys(); }
    QStringList remotePaths() const { return m_byRemotePath.keys(); }
    int size() const { return m_byId.size(); }

public slots:
    void databaseInvalidatedFolder(qlonglong folderid);

private:
    struct Entry
    {
        int workingCount = 0;
        SyncFolder folder;
    };

    QString rootPath() const;
    Entry *newEntry(const SyncFolder &folder);
    void insertEntry(Entry *entry);
    void removeEntry(Entry *entry, bool free);
    QStringList ancestorPaths(const QString &folder) const;
    void changeWork(const QString &filePath, int delta);
    void tellExplorer(const Entry *entry) const;
    bool updateRow(const Entry *entry) const;
    bool moveFileAside(const QString &path);
    bool makeFolder(const QString &localPath);
    bool renameEntry(const QString &oldPath, const QString &newPath);
    bool collectChildren(qint64 id, QList<Entry *> &doomed);

    std::shared_ptr<hsynccontext> m_context;
    bool m_initialized = false;
    // Owns every entry; the indexes below point into it.
    std::unordered_map<const Entry *, std::unique_ptr<Entry>> m_entries;
    QHash<qint64, Entry *> m_byId;
    QMultiHash<qint64, Entry *> m_byParent;
    QHash<QString, Entry *> m_byLocalPath;
    QHash<QString, Entry *> m_byRemotePath;
};

} // namespace HSync
