#pragma once

#include "databasetemplate.h"
#include "db/block.h"
#include "db/hsyncfile.h"
#include "db/sharedfolder.h"
#include "db/syncfolder.h"
#include "syncmanagermessage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <unordered_map>

namespace HSync {
class syncdata;
}

namespace HDao {

// The sync database (by default <data>/db/dlsq.db): what the sync engine
// knows of every synced folder and file, the blocked operations and the
// shared folders. One object owns one connection, used on one thread.
//
// It owns its schema: it creates the tables of a new file, brings older
// files up to date (deprecated tables dropped, missing columns added) in one
// transaction, and refuses a file that a newer version wrote. It runs with
// write-ahead logging and synchronous=NORMAL, so a crash or power loss
// loses at most the last commits, never the file.
//
//   not loaded --load ok--> loaded --unload--> not loaded
//        ^  |                                     |
//        |  +--load failed (stays, may retry)     |
//        +----------------------------------------+
//
// Writes that must not be seen half done (an insert's clash repair, a
// subtree rename) run in a transaction of their own, nested as a savepoint
// inside the caller's. Every statement binds its values.
class HSyncDatabase : public QObject, private DatabaseTemplate
{
    Q_OBJECT

public:
    // Kept in PRAGMA user_version; 0 is a file of the older client.
    static constexpr int SchemaVersion = 2;
    // The page cache of a connection, at most; SQLite takes it as it needs it.
    static constexpr int PageCacheKiB = 32768;

    explicit HSyncDatabase(const QString &path, QObject *parent = nullptr);
    HSyncDatabase(const QString &path, std::shared_ptr<HSync::syncdata> config);
    ~HSyncDatabase() override;

    bool load();
    bool unload();
    bool isLoaded() const { return m_loaded; }
    QString connectionName() const { return connection_name(); }
    QString path() const { return DatabaseTemplate::path(); }

    // Files (reads).
    // Hands rows over one at a time as they are read; the visitor must not
    // use the database.
    using FileVisitor = std::function<void(const HSyncFile &)>;
    QList<HSyncFile> getAllFiles();
    QList<HSyncFile> getFilesByState();
    // The rows of getFilesByState without a list of them all; false when the read failed.
    bool forEachFileByState(const FileVisitor &take);
    // The same rows holding only what a comparison with the disk and the
    // listing reads: both paths, the local size, the modification time, the
    // checksum and the state; the other members keep their defaults.
    bool forEachFileToCompare(const FileVisitor &take);
    QList<HSyncFile> getMovingFiles();
    HSyncFile getFileById(qint64 id);
    HSyncFile getFileByLocalPath(const QString &path);
    HSyncFile getFileByRemotePath(const QString &path);
    // Every row's local or remote path in one read, for a caller about to
    // look up that many paths: only the paths in the set have a row to read.
    // False when the look-ups cost less than the read (a few against a large
    // table), or when it failed.
    enum class FilePathColumn { Local, Remote };
    bool readFilePaths(FilePathColumn column, int lookups, QSet<QString> *paths);
    QHash<QString, HSyncFile> getFilesHash(qint64 folderId);
    HSyncFile hasChecksum(const QString &checksum, const QString &localPath);

    // Files (writes).
    bool insertFile(HSyncFile &file, bool nested = false);
    bool updateFile(const HSyncFile &file);
    bool deleteFile(const HSyncFile &file);
    bool deleteFileByLocalPath(const QString &path);
    bool markFileUpdated(const SyncManagerMessage::SyncFile &file);
    // The service's number for the version the row records (checksum), when
    // it is newer than the one the row knows; false when nothing changed.
    bool recordRevision(const QString &localPath, const QString &checksum, qint32 revision);
    bool deleteFolderFiles(const SyncFolder &folder);

    // Folders.
    QList<SyncFolder> getAllFolders();
    SyncFolder getFolderByLocalPath(const QString &path);
    SyncFolder getFolderByRemotePath(const QString &path);
    QHash<QString, SyncFolder> getChildFolders(const SyncFolder &parent);
    qint64 getParentID(const QString &localPath);
    bool insertFolder(SyncFolder &folder);
    bool updateFolder(const SyncFolder &folder);
    bool updateUncertain(SyncFolder &folder);
    bool deleteFolder(const SyncFolder &folder);
    // Moves a folder row and every row below it, all or nothing.
    bool startRename(
        const QString &oldLocal, const QString &newLocal, const QString &oldRemote, const QString &newRemote);
    bool renameFolderTree(const SyncFolder &old, SyncFolder &target);
    // Off: every rename walks the tree folder by folder, to compare against.
    void setRenameAtOnce(bool on);
    // Whether the last rename that succeeded moved its tree in one statement per table.
    bool lastRenameWasAtOnce() const { return m_lastRenameAtOnce; }

    // Blocks.
    bool insertBlock(HSync::Block &block);
    bool getBlocks(QList<HSync::Block> &blocks);
    bool updateBlock(const HSync::Block &block);
    bool deleteBlock(const HSync::Block &block);
    bool clearUploadingEntries(int *removed = nullptr);

    // Shares.
    bool insertShare(const HSync::SharedFolder &share);
    bool updateShare(const HSync::SharedFolder &share);
    bool deleteShare(const HSync::SharedFolder &share);
    SharedFolderSet getShares();

    // Moving the sync root: a consistent copy of the whole file (ids, shares
    // and blocks kept), the sum of the recorded local sizes, and every local
    // path at or below one root moved below another in one transaction.
    bool copyTo(const QString &path);
    qint64 totalLocalSize(bool *ok = nullptr);
    bool rebaseLocalRoot(const QString &from, const QString &to);

    // Nest: an inner pair is a savepoint of the outer transaction.
    bool beginTransaction();
    bool endTransaction(bool commit);

signals:
    // A stale folder row was deleted to let a rename through.
    void invalidatedCache(qlonglong folderid);

protected:
    Error configure_connection() override;
    Error create_tables() override;

private:
    class Transaction;

    Error migrate();
    QSqlQuery &statement(const char *sql);
    bool run(QSqlQuery &query);
    // Runs a write with its values: the number of changed rows, -1 when it failed.
    int change(const char *sql, const QVariantHash &values);
    QSqlError lastError() const { return m_lastError; }
    HSyncFile readFile(const char *sql, const char *placeholder, const QVariant &value);
    QList<HSyncFile> readFiles(const char *sql, const QVariantHash &values, bool *ok);
    bool forEachFile(const char *sql, const QVariantHash &values, const FileVisitor &take);
    bool forEachUpdatedFile(const char *sql, const FileVisitor &take);
    SyncFolder readFolder(const char *sql, const char *placeholder, const QVariant &value);
    int writeFolder(const SyncFolder &folder);
    SyncFolder folderByPath(const char *sql, const QString &path, const char *failure);
    enum class SubtreeMove { Moved, Walk, Failed };
    SubtreeMove moveSubtreeAtOnce(const SyncFolder &old, const SyncFolder &target, const QString &mapped);
    bool renameTree(const SyncFolder &old, SyncFolder &target, const QString &mapped, QSet<qint64> &visited);
    bool resolveFolderClash(const SyncFolder &old, const SyncFolder &target);
    bool moveFolderFiles(const SyncFolder &old, const SyncFolder &target);
    bool moveFileRow(qint64 id, const QString &local, const QString &remote);
    bool resolveFileClash(qint64 id, const QString &local, const QString &remote);
    bool deleteFolderTree(const SyncFolder &folder);
    void emitInvalidated();

    std::shared_ptr<HSync::syncdata> m_config;
    bool m_loaded = false;
    int m_transactionDepth = 0;
    bool m_renameAtOnce = true;
    bool m_lastRenameAtOnce = false;
    QSqlError m_lastError;
    // Folder rows deleted by clash repairs, told once their transaction commits.
    QVector<qint64> m_invalidated;
    QVector<int> m_invalidatedMarks;
    // Node-based, so references handed out stay valid while others are added.
    std::unordered_map<const char *, QSqlQuery> m_statements;
    // The column layout of each file query's result, read from its first
    // result: building it by name cost as much as reading a row.
    std::unordered_map<const char *, HSyncFile::Columns> m_fileColumns;
    QSqlQuery m_unloaded;
};

} // namespace HDao
