#pragma once

#include "count.h"
#include "databasetemplate.h"
#include "error.h"
#include "scancounts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QTemporaryFile;
struct sqlite3;

namespace Scan {

class SqliteStatement;

// sm.db: what the scan engine knows about every backed-up file and folder,
// one row each, with its state in the upload cycle (the
// ScanManagerMessage::Action codes) and a digest of each folder's listing.
// It is the record of what the service holds, so it is kept durable: WAL,
// writes of one scan step batched in a Transaction, statements retried with
// a pause while another connection holds the lock, and operations on whole
// trees done in one transaction so a failure leaves nothing half written.
//
// A file whose tables are not exactly ours, or that is not a database, is
// kept as "<path>.old" and recreated empty. A file that cannot be opened
// for now (locked, no permission) or that a newer version wrote is left
// alone and the engine runs without a database: every operation does nothing.
//
//   constructed --initialize ok--> open --invalidate--> closed (no-ops)
//        |                          ^                      |
//        +--initialize failed       +------initialize------+
//
// Used on the scan worker's thread only (the connection belongs to the
// thread that called initialize).
class Database : public HDao::DatabaseTemplate
{
public:
    enum JournalKind { FileJournal = 0, FolderJournal = 1, MountpointJournal = 2 };

    struct FoldersTableRecord
    {
        int state = 0;
        int id = -1;
        QString path;
        int parent = -1;
        int mountpoint = -1;
        QByteArray checksum;
        // The file system the folder's rows were read from (st_dev), 0 when
        // not known yet; and, for the root of a backup folder or a folder that
        // was itself a mount point, the point the file system was mounted at.
        // A listing from another file system is not taken as the folder's
        // contents (Scan worker, device check).
        qint64 device = 0;
        QString mount;
        // Of a folder that is a file system's root: that root's birth time
        // in nanoseconds, 0 when not known (a new file system can get the
        // device number of the one unmounted before it).
        qint64 birth = 0;
    };

    struct FilesTableRecord
    {
        int state = 0;
        int id = -1;
        QString path;
        int parent = -1;
        qint64 size = 0;
        uint created = 0;
        uint modified = 0;
        QString checksum;
        int mountpoint = -1;
    };

    struct FileEntry
    {
        QString path;
        int id = -1;
        qint64 size = 0;
        uint modified = 0;
        uint created = 0;
        QString checksum;
        int state = 0;
        int mountpoint = -1;
    };

    // A file row while it is being read: its numbers at once, its texts only
    // when asked for, so a row that matches what was listed is not copied.
    class FileRow
    {
    public:
        int id() const;
        int parent() const;
        qint64 size() const;
        uint modified() const;
        uint created() const;
        int state() const;
        int mountpoint() const;
        QString path() const;
        QString checksum() const;
        // The path as the database holds it (UTF-8), valid while the row is read.
        const char *pathData() const;
        int pathSize() const;
        FilesTableRecord record() const;

    private:
        friend class Database;
        explicit FileRow(const SqliteStatement &row)
            : m_row(row)
        {
        }
        const SqliteStatement &m_row;
    };

    struct FolderRemoval
    {
        // Files whose upload was still due.
        QList<int> pending;
        Count pendingCount;
        Count totalCount;
        // False when the tree was left unchanged because a statement failed.
        bool ok = true;
    };

    using FolderRecordPtr = std::shared_ptr<FoldersTableRecord>;
    using FileRecordPtr = std::shared_ptr<FilesTableRecord>;

    // Groups writes into one transaction (a savepoint when nested). Rolled
    // back unless committed.
    class Transaction
    {
    public:
        explicit Transaction(Database &database);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        bool isActive() const { return m_active; }
        bool commit();
        void rollback();

    private:
        Database &m_database;
        bool m_active = false;
    };

    // 2: folders.device and folders.mount.
    static constexpr int SchemaVersion = 2;
    static constexpr int MaxAttempts = 5;

    Database(const QString &path, std::function<bool()> abortTest);
    ~Database() override;

    bool initialize();
    void invalidate();
    bool isOpen() const { return is_open(); }
    // Runs a prepared query, retrying while the database is busy.
    bool execute(QSqlQuery &query);
    // The driver's text of the last statement that failed.
    QString lastErrorText() const { return m_lastErrorText; }
    // Pause between attempts of a busy statement; tests shorten it.
    void setRetryPause(int milliseconds) { m_retryPauseMs = milliseconds; }

    // Reads.
    FileEntry fileByPath(const QString &path, int parent = -1);
    int folderIdByPath(const QString &path);
    QString folderPathById(int id);
    // The files of a backup folder that the service holds (state Persisted)
    // and their bytes; zero when they cannot be read. The table is counted
    // once per folder, later calls read what the writes since have changed.
    ScanCounts::Counts persistedCounts(int mountpoint);
    FileRecordPtr fileById(int id);
    QList<FileRecordPtr> files(int parent, bool includeRemoved);
    // The rows of a folder's files that are not removed, as plain values, or
    // one by one as they are read; false when they could not be read.
    std::vector<FilesTableRecord> folderFiles(int parent);
    bool readFolderFiles(int parent, const std::function<void(const FileRow &)> &read);
    FolderRecordPtr folderByPath(const QString &path);
    FolderRecordPtr folderById(int id);
    QList<FolderRecordPtr> folders(int parent, bool includeRemoved);

    // Single-row writes.
    int insertFile(const FilesTableRecord &record);
    // New rows for the files, as insertFile adds each one, many rows to a
    // statement: their ids in the order given, -1 where one was not added.
    std::vector<int> insertFiles(const std::vector<FilesTableRecord> &records);
    int insertFolder(const FoldersTableRecord &record);
    int updateFolderOnAdd(const FoldersTableRecord &record);
    void updateFileState(const FilesTableRecord &record);
    void markFileRemoved(int id);
    void removeFile(int id);
    void setFilePersisted(int id, const QString &checksum, bool failed);
    void setFolderPersisted(int id, bool failed);
    void updateFile(const FilesTableRecord &record);
    void updateFileMetadata(int id, qint64 size, uint created, uint modified);
    // The raw digest, stored as lower-case hex; the folder goes to Updated,
    // or straight to the state given when its comparison has left it complete.
    void updateChecksum(const QByteArray &digest, int id);
    void updateChecksum(const QByteArray &digest, int id, int state);
    // The file system the folder was listed from; an empty mount stores NULL.
    bool setFolderDevice(int id, qint64 device, const QString &mount, qint64 birth = 0);

    // Writes over one backup folder.
    void removeMountpointFiles(int mountpoint);
    void removeMountpointFolders(int mountpoint);
    void removeFilesInState(int state, int mountpoint);
    void replaceFileState(int from, int to, int mountpoint);
    void replaceFileStateAndSize(int from, int to, qint64 size, int mountpoint);
    void replaceFolderState(int from, int to, int mountpoint);
    void replaceFolderStateAndChecksum(int from, int to, const QByteArray &checksum, int mountpoint);

    // Trees, repairs and journals.
    FolderRemoval markFolderRemoved(int id);
    void restoreFolder(int id);
    void removeFolder(int id);
    void preserveJournal(JournalKind kind);
    Error resetFile(const QString &path);
    void resetFailedFolders(int mountpoint);
    void resetUnpersistedFiles(int mountpoint);

    // The root row of a backup folder: its live row, else a new one, else its
    // removed row of that path taken back. -1 when another backup folder
    // records the path, or on failure.
    int ensureRootFolder(const QString &path, int mountpoint);

    // For tests: lets the once-per-process checksum reset and VACUUM run again.
    static void resetProcessStartForTests();

protected:
    Error configure_connection() override;
    Error create_tables() override;

private:
    enum class FileState { Missing, Valid, Replace, Unavailable };

    FileState inspectFile() const;
    bool repairFile();
    void startOfProcess();
    Error createIndexes();
    QSqlQuery &prepared(const char *sql);
    bool run(const char *sql, const QVariantHash &values = {});
    // The statement on the connection's own handle, reset and ready to bind;
    // null when the database is not open or the statement does not prepare.
    SqliteStatement *statement(const char *sql);
    // Steps it as execute runs a query: a statement that meets another
    // connection's lock before its first row is tried again after a pause.
    // SQLITE_ROW, SQLITE_DONE or the error's primary code.
    int step(SqliteStatement &statement, bool first = true);
    // One of the four list statements: all rows or a parent's, with or without removed ones.
    bool readList(const char *const statements[4], int parent, bool includeRemoved,
        const std::function<void(const SqliteStatement &)> &read);
    bool beginTransaction();
    bool endTransaction(bool commit);
    // A batch's begin or commit: the statement kept for its depth, else the text.
    bool runBatchStatement(const std::string *prepared, const QString &text);
    // The persisted counts' upkeep (scandatabasecounts.cpp). A write whose
    // change to them is known keeps them; any other write of the connection,
    // a rollback or another connection's commit has them counted again.
    bool countPersisted(int mountpoint, ScanCounts::Counts *counts);
    bool writtenByAnotherConnection();
    qint64 totalChanges() const;
    // After a write that began when the connection had made changesBefore
    // changes and whose whole effect on the counts is delta.
    void accountWrite(qint64 changesBefore, int mountpoint = -1, const ScanCounts::Counts &delta = {});
    // After a statement that went well: one that names no file row leaves the counts as they were.
    void accountStatement(qint64 changesBefore, bool namesFiles);
    void forgetPersistedCounts() { m_accountedChanges = -1; }
    // The state, backup folder and size of a file row; false when there is none or no folder.
    bool persistedInputs(int id, int *state, int *mountpoint, qint64 *size);

    std::function<bool()> m_abortTest;
    std::array<std::shared_ptr<QTemporaryFile>, 3> m_journals;
    // Node-based, so references handed out stay valid while others are added.
    std::unordered_map<const char *, QSqlQuery> m_queries;
    // The SQLite handle under the open connection and what was prepared on it;
    // finalized before the connection closes.
    sqlite3 *m_handle = nullptr;
    std::unordered_map<const char *, std::unique_ptr<SqliteStatement>> m_statements;
    int m_transactionDepth = 0;
    // Persisted files per backup folder, right while the connection's count of
    // changes is m_accountedChanges.
    std::unordered_map<int, ScanCounts::Counts> m_persisted;
    qint64 m_accountedChanges = -1;
    qint64 m_dataVersion = -1;
    int m_retryPauseMs = 100;
    QString m_lastErrorText;
};

} // namespace Scan
