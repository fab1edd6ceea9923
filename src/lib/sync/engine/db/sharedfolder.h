#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class QSqlRecord;

namespace HSync {

// A folder of the sync tree shared with other users: a row of hct_shares
// and the hidden marker ".harvobox" inside the folder.
//
// The marker is a file anyone can write or copy along with its folder, so
// its bytes are read with the stream's status checked: an empty, short,
// garbage or oversized marker gives an invalid record, never a share.
class SharedFolder
{
public:
    static constexpr int MaxMarkerSize = 1024 * 1024;
    static constexpr quint32 MaxMembers = 100000;

    SharedFolder() = default;
    SharedFolder(const QString &shareId, const QString &localPath, const QString &remotePath,
        const QString &owner, const QStringList &members);
    explicit SharedFolder(const QSqlRecord &row);
    explicit SharedFolder(const QByteArray &markerBytes);
    // The marker ".harvobox" directly inside folder, read at most
    // MaxMarkerSize + 1 bytes deep; invalid when it is missing, not a plain
    // file or not a marker.
    static SharedFolder fromMarkerFile(const QString &folder);
    static QString markerPath(const QString &folder);

    // Marked valid and with a share id.
    bool isValid() const { return m_valid && !m_shareId.isEmpty(); }
    const QString &shareId() const { return m_shareId; }
    const QString &remotePath() const { return m_remotePath; }
    const QString &localPath() const { return m_localPath; }
    const QString &owner() const { return m_owner; }

    QByteArray toByteArray() const;
    // ";" before each member; null without members.
    QString membersText() const;
    QStringList members() const { return m_members; }
    bool isMember(const QString &user) const;
    bool addMember(const QString &user);
    bool removeMember(const QString &user);
    bool isOwner(const QString &user) const;
    QString name() const;
    QPair<QString, QString> localPathAndName() const;
    bool setPaths(const QString &localPath, const QString &remotePath);
    // Members, id or paths differ; the owner does not count.
    bool differs(const SharedFolder &other) const;
    // Takes everything but the owner.
    void update(const SharedFolder &other);
    QString toString() const;

    // Same local and remote path, case-sensitively.
    bool operator==(const SharedFolder &other) const;
    bool operator!=(const SharedFolder &other) const { return !(*this == other); }

private:
    bool m_valid = false;
    QString m_shareId;
    QString m_remotePath;
    QString m_localPath;
    QString m_owner;
    QStringList m_members;
};

uint qHash(const SharedFolder &share, uint seed = 0);

} // namespace HSync

using SharedFolderSet = QSet<HSync::SharedFolder>;

Q_DECLARE_METATYPE(HSync::SharedFolder)
Q_DECLARE_METATYPE(SharedFolderSet)
