/*
 * Holds the record of one synced folder, built from a database row or from a folder on disk. Paths
 * taken from disk are stored without a trailing slash, so the parent can be cut off at the last
 * one. A move is done in two steps: the new path is kept as pending, and completing the move
 * checks it against the actual destination before both paths change together.
 */
#include "db/syncfolder.h"

#include "config/syncdata.h"

#include "db/rowreader.h"
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <QSqlRecord>
#include <QVariant>

namespace {

QString withoutTrailingSlash(QString path)
{
    // Removes one slash at most: "/a/b/" becomes "/a/b", and "/" becomes empty.
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

QString SyncFolder::stateName(int state)
{
    return state == Updated ? QStringLiteral("Updated") : QStringLiteral("NotUpdated");
}

SyncFolder::SyncFolder(const QSqlRecord &row)
    : m_valid(true)
{
    readColumn(row, "hcc_id", [this](const QVariant &v) { m_id = v.toLongLong(); });
    readColumn(row, "hcc_remotepath", [this](const QVariant &v) { m_remotePath = v.toString(); });
    readColumn(row, "hcc_localpath", [this](const QVariant &v) { m_localPath = v.toString(); });
    readColumn(row, "hcc_basepath", [this](const QVariant &v) { m_basePath = v.toString(); });
    readColumn(row, "hcc_parent", [this](const QVariant &v) { m_parent = v.toLongLong(); });
    readColumn(row, "hcc_newpath", [this](const QVariant &v) { m_newPath = v.toString(); });
    // Case does not matter here. Any other text gives NotUpdated, which is also the default when
    // the column is missing.
    readColumn(row, "hcc_state", [this](const QVariant &v) {
        m_state
            = v.toString().compare(QLatin1String("Updated"), Qt::CaseInsensitive) == 0 ? Updated : NotUpdated;
    });
}

// Without a config the base path is left empty.
SyncFolder::SyncFolder(
    const QFileInfo &folder, const std::shared_ptr<HSync::syncdata> &config, const QString &remotePath)
    : SyncFolder(folder, config ? config->local : QString(), remotePath)
{
}

SyncFolder::SyncFolder(const QFileInfo &folder, const QString &basePath, const QString &remotePath)
    : m_basePath(basePath)
    , m_remotePath(remotePath)
    , m_localPath(withoutTrailingSlash(folder.absoluteFilePath()))
    , m_valid(true)
{
}

QString SyncFolder::localParentPath() const
{
    // "/a/b/c" gives "/a/b". With a trailing slash it would give the folder itself, which is why
    // the constructor from disk strips it; setLocalPath() and rows do not.
    return m_localPath.section(QLatin1Char('/'), 0, -2);
}

bool SyncFolder::hasBasePath(const QString &path) const
{
    return m_basePath.compare(path, Qt::CaseInsensitive) == 0;
}

bool SyncFolder::isEmptyOnDisk() const
{
    const QDir dir(m_localPath);
    return dir
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks)
        .isEmpty();
}

void SyncFolder::setNewPath(const QFileInfo &info)
{
    // Kept as given, including a trailing slash; completeMove() trims it only after comparing.
    m_newPath = info.absoluteFilePath();
}

bool SyncFolder::completeMove(const QFileInfo &destination, const std::shared_ptr<HSync::syncdata> &config)
{
    // Refuses a destination other than the pending one, apart from case. The spelling of the
    // pending path is the one that gets stored.
    if (!config || m_newPath.compare(destination.absoluteFilePath(), Qt::CaseInsensitive) != 0)
        return false;
    const QString local = withoutTrailingSlash(QFileInfo(m_newPath).absoluteFilePath());
    // Worked out before any member is assigned, so a refusal leaves the old paths and the pending
    // one as they were.
    const QString remote = config->remotePathFor(local);
    if (remote.isNull())
        return false;
    m_remotePath = withoutTrailingSlash(remote);
    m_localPath = local;
    // With the pending path cleared, a repeated call for the same destination returns false. The
    // state is not touched by a move.
    m_newPath = QString();
    return true;
}

// Gives this record the other's place in the table while its own paths and state stay; the default
// -1 is copied as well.
void SyncFolder::copyIds(const SyncFolder &other)
{
    m_id = other.m_id;
    m_parent = other.m_parent;
}

QString SyncFolder::toJson() const
{
    // The pending new path is not part of the output, and the state appears as a boolean.
    const QJsonObject object { { QStringLiteral("local"), m_localPath },
        { QStringLiteral("remote"), m_remotePath }, { QStringLiteral("id"), m_id },
        { QStringLiteral("parent"), m_parent }, { QStringLiteral("base"), m_basePath },
        { QStringLiteral("updated"), m_state == Updated } };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}
