#pragma once

#include "syncmanagermessage.h"

#include <QString>
#include <QUuid>

class QFileInfo;
class QSqlQuery;
class QSqlRecord;

// The sync state of a file row, stored in hcc_state by name.
enum FileState : int {
    InvalidFileState = 0,
    UpdatedFileState = 1,
    DownloadingFileState = 2,
    DiscoveredFileState = 3,
    UploadingFileState = 4,
    CopyingFileState = 5,
    BlockedFileState = 6,
    MovingFileState = 7,
};

QString fileStateName(int state);
// Exact names only; anything else is InvalidFileState.
FileState fileStateFromName(const QString &name);

// One row of hct_files, by value. An invalid record means "not found".
class HSyncFile
{
public:
    // Where each column of hct_files sits in a result, found once per query
    // rather than by name on every row; -1 for a column that rows of older
    // files lack.
    struct Columns
    {
        explicit Columns(const QSqlRecord &result);
        int id;
        int remotePath;
        int remoteSize;
        int localPath;
        int localSize;
        int created;
        int modified;
        int checksum;
        int state;
        int revision;
        int uuid;
        int folderId;
        int newPath;
    };

    HSyncFile() = default;
    explicit HSyncFile(const QFileInfo &info);
    explicit HSyncFile(const QSqlRecord &row);
    // The row the query stands on.
    HSyncFile(const QSqlQuery &row, const Columns &columns);
    explicit HSyncFile(const SyncManagerMessage::SyncFile &file);

    const QString &remotePath() const { return m_remotePath; }
    const QString &localPath() const { return m_localPath; }
    qint64 remoteSize() const { return m_remoteSize; }
    qint64 localSize() const { return m_localSize; }
    const QString &checksum() const { return m_checksum; }
    qint64 created() const { return m_created; }
    qint64 modified() const { return m_modified; }
    qint64 id() const { return m_id; }
    qint64 folderId() const { return m_folderId; }
    qint64 updated() const { return m_updated; }
    const QString &newPath() const { return m_newPath; }
    const QUuid &uuid() const { return m_uuid; }
    qint32 revision() const { return m_revision; }
    bool isValid() const { return m_valid; }
    FileState state() const { return m_state; }

    void setRemotePath(const QString &path) { m_remotePath = path; }
    void setLocalPath(const QString &path) { m_localPath = path; }
    void setRemoteSize(qint64 size) { m_remoteSize = size; }
    void setLocalSize(qint64 size) { m_localSize = size; }
    void setChecksum(const QString &checksum) { m_checksum = checksum; }
    void setCreated(qint64 seconds) { m_created = seconds; }
    void setModified(qint64 seconds) { m_modified = seconds; }
    void setId(qint64 id) { m_id = id; }
    void setFolderId(qint64 id) { m_folderId = id; }
    void setUpdated(qint64 value) { m_updated = value; }
    void setNewPath(const QString &path) { m_newPath = path; }
    void clearNewPath() { m_newPath = QStringLiteral(""); }
    void setUuid(const QUuid &uuid) { m_uuid = uuid; }
    void setRevision(qint32 revision) { m_revision = revision; }
    void setState(FileState state) { m_state = state; }

    QString fileName() const;
    QString localParentPath() const;
    void reparent(const QString &localParent, const QString &remoteParent);
    // The file on disk has another modification time or size than recorded.
    bool differsFrom(const QFileInfo &info) const;
    void setMoving(const QFileInfo &destination);
    bool completeMove(const QString &remotePath);
    // For log lines.
    QString toJson() const;

private:
    template <typename Value> void read(const Columns &columns, Value value);

    QString m_remotePath;
    QString m_localPath;
    qint64 m_remoteSize = 0;
    qint64 m_localSize = 0;
    QString m_checksum;
    qint64 m_created = 0;
    qint64 m_modified = 0;
    qint64 m_id = 0;
    qint64 m_folderId = 0;
    qint64 m_updated = 0;
    QString m_newPath;
    QUuid m_uuid;
    qint32 m_revision = 0;
    bool m_valid = false;
    FileState m_state = InvalidFileState;
};
