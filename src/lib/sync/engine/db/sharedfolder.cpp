/*
 * Keeps the record of a shared folder and converts it to and from its database row and its marker
 * file. The marker path is the strict one: size, stream status, member count and share id are
 * checked before the record becomes valid, and a failure resets it to an empty record. Writing and
 * reading the marker must agree on the order of the fields. In sets, shares are identified by
 * their paths, not by their share id.
 */
#include "db/sharedfolder.h"

#include "db/rowreader.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSqlRecord>
#include <QVariant>

namespace HSync {

SharedFolder::SharedFolder(const QString &shareId, const QString &localPath, const QString &remotePath,
    const QString &owner, const QStringList &members)
    : m_valid(true)
    , m_shareId(shareId)
    , m_remotePath(remotePath)
    , m_localPath(localPath)
    , m_owner(owner)
    , m_members(members)
{
}

// The row is marked valid at once, but isValid() still answers false when the share id is missing
// or empty.
SharedFolder::SharedFolder(const QSqlRecord &row)
    : m_valid(true)
{
    auto text = [&row](const char *column, QString &target) {
        readColumn(row, column, [&target](const QVariant &v) { target = v.toString(); });
    };
    text("hcc_remotepath", m_remotePath);
    text("hcc_localpath", m_localPath);
    text("hcc_owner", m_owner);
    QString members;
    text("hcc_members", members);
    // membersText() writes ";a;b", whose split starts with an empty part; skipping empty parts
    // gives back just "a" and "b".
    const QStringList parts = members.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    m_members = parts;
    text("hcc_shareid", m_shareId);
}

SharedFolder::SharedFolder(const QByteArray &markerBytes)
{
    // 1048576 bytes are still accepted, 1048577 are not. fromMarkerFile() reads one byte past the
    // limit so that a larger file fails here instead of being cut to a size that passes.
    if (markerBytes.isEmpty() || markerBytes.size() > MaxMarkerSize)
        return;
    QDataStream in(markerBytes);
    in >> m_shareId >> m_remotePath >> m_localPath >> m_owner;
    // The count is read by hand: the list reader would reserve whatever it says.
    quint32 count = 0;
    in >> count;
    // The fields above may already be partly filled, so the whole record is reset rather than only
    // left invalid.
    if (in.status() != QDataStream::Ok || count > MaxMembers) {
        *this = SharedFolder();
        return;
    }
    QStringList members;
    // Stops at the first failed read, so a count of 100000 in a short marker does not run 100000
    // rounds.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString member;
        in >> member;
        members << member;
    }
    // Also catches a failure on the last member, which the loop has already appended to the list.
    if (in.status() != QDataStream::Ok || m_shareId.isEmpty()) {
        *this = SharedFolder();
        return;
    }
    m_members = members;
    m_valid = true;
}

QString SharedFolder::markerPath(const QString &folder)
{
    return folder + QStringLiteral("/.harvobox");
}

SharedFolder SharedFolder::fromMarkerFile(const QString &folder)
{
    const QString path = markerPath(folder);
    if (!QFileInfo(path).isFile())
        return SharedFolder();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return SharedFolder();
    // An oversized read is refused by the byte reader.
    return SharedFolder(file.read(MaxMarkerSize + 1));
}

QByteArray SharedFolder::toByteArray() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The order must match the byte constructor. The list is written as a 32-bit count followed by
    // its strings, which is what that constructor reads by hand.
    out << m_shareId << m_remotePath << m_localPath << m_owner << m_members;
    return bytes;
}

QString SharedFolder::membersText() const
{
    QString text;
    for (const QString &member : m_members)
        text += QLatin1Char(';') + member;
    return text;
}

bool SharedFolder::isMember(const QString &user) const
{
    return m_members.contains(user);
}

bool SharedFolder::addMember(const QString &user)
{
    // Keeps a name from being listed twice; false tells the caller that nothing changed.
    if (isMember(user))
        return false;
    m_members.append(user);
    return true;
}

bool SharedFolder::removeMember(const QString &user)
{
    // Removes every occurrence, since a list from a row or marker is not checked for duplicates.
    return m_members.removeAll(user) > 0;
}

bool SharedFolder::isOwner(const QString &user) const
{
    return m_owner == user;
}

QString SharedFolder::name() const
{
    return m_localPath.section(QLatin1Char('/'), -1);
}

QPair<QString, QString> SharedFolder::localPathAndName() const
{
    return qMakePair(m_localPath, name());
}

bool SharedFolder::setPaths(const QString &localPath, const QString &remotePath)
{
    m_localPath = localPath;
    m_remotePath = remotePath;
    return true;
}

bool SharedFolder::differs(const SharedFolder &other) const
{
    // The lists are compared in order, so the same members in another order count as a difference.
    return m_members != other.m_members || m_shareId != other.m_shareId || m_localPath != other.m_localPath
        || m_remotePath != other.m_remotePath;
}

void SharedFolder::update(const SharedFolder &other)
{
    m_shareId = other.m_shareId;
    m_remotePath = other.m_remotePath;
    m_localPath = other.m_localPath;
    m_members = other.m_members;
    // Validity is copied too: updating from an invalid record makes this one invalid.
    m_valid = other.m_valid;
}

QString SharedFolder::toString() const
{
    // All values go into one arg() call, so a "%2" inside a path is not taken for a placeholder.
    return QStringLiteral("%1 - %2 - %3 - %4 - %5")
        .arg(m_localPath, m_remotePath, m_owner, membersText(), m_shareId);
}

bool SharedFolder::operator==(const SharedFolder &other) const
{
    return m_localPath == other.m_localPath && m_remotePath == other.m_remotePath;
}

uint qHash(const SharedFolder &share, uint seed)
{
    // Uses the remote path alone. Equal shares have equal remote paths and so equal hashes; shares
    // differing only in local path collide and are told apart by operator==.
    return ((qHash(share.remotePath(), 0) + 0x0AE4A72Bu) ^ 0x400C9u) ^ seed;
}

} // namespace HSync
