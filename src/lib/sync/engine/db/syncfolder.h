#pragma once

#include <QString>

#include <memory>

class QFileInfo;
class QSqlRecord;

namespace HSync {
class syncdata;
}

// One row of hct_folders, by value. An invalid record means "not found".
class SyncFolder
{
public:
    enum State : int { Updated = 0, NotUpdated = 1 };

    // "Updated" for 0, "NotUpdated" for anything else.
    static QString stateName(int state);

    SyncFolder() = default;
    explicit SyncFolder(const QSqlRecord &row);
    SyncFolder(
        const QFileInfo &folder, const std::shared_ptr<HSync::syncdata> &config, const QString &remotePath);
    SyncFolder(const QFileInfo &folder, const QString &basePath, const QString &remotePath);

    int state() const { return m_state; }
    const QString &basePath() const { return m_basePath; }
    const QString &remotePath() const { return m_remotePath; }
    const QString &newPath() const { return m_newPath; }
    const QString &localPath() const { return m_localPath; }
    qint64 id() const { return m_id; }
    qint64 parent() const { return m_parent; }
    bool isValid() const { return m_valid; }

    void setLocalPath(const QString &path) { m_localPath = path; }
    void setRemotePath(const QString &path) { m_remotePath = path; }
    void setBasePath(const QString &path) { m_basePath = path; }
    void setId(qint64 id) { m_id = id; }
    void setParent(qint64 parent) { m_parent = parent; }
    void setState(int state) { m_state = state; }

    QString localParentPath() const;
    bool hasBasePath(const QString &path) const;
    // No entry on disk (hidden ones count, links do not); true when missing.
    bool isEmptyOnDisk() const;
    void setNewPath(const QFileInfo &info);
    // Takes the pending new path when it is the destination; the remote path
    // comes from the checked mapping, so a destination outside the sync root
    // is refused and nothing changes.
    bool completeMove(const QFileInfo &destination, const std::shared_ptr<HSync::syncdata> &config);
    void copyIds(const SyncFolder &other);
    // For log lines.
    QString toJson() const;

private:
    int m_state = NotUpdated;
    QString m_basePath;
    QString m_remotePath;
    QString m_newPath;
    QString m_localPath;
    qint64 m_id = -1;
    qint64 m_parent = -1;
    bool m_valid = false;
};
