#include "db/hsyncfile.h"

#include "db/rowreader.h"
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <QSqlRecord>
#include <QVariant>

namespace {

const char *const kStateNames[] = { "InvalidFileState", "UpdatedFileState", "DownloadingFileState",
    "DiscoveredFileState", "UploadingFileState", "CopyingFileState", "BlockedFileState", "MovingFileState" };

} // namespace

QString fileStateName(int state)
{
    if (state < UpdatedFileState || state > MovingFileState)
        state = InvalidFileState;
    return QLatin1String(kStateNames[state]);
}

FileState fileStateFromName(const QString &name)
{
    for (int state = UpdatedFileState; state <= MovingFileState; ++state) {
        if (name == QLatin1String(kStateNames[state]))
            return FileState(state);
    }
    return InvalidFileState;
}

HSyncFile::HSyncFile(const QFileInfo &info)
    : m_localPath(info.absoluteFilePath())
    , m_valid(true)
{
}

HSyncFile::HSyncFile(const QSqlRecord &row)
    : m_valid(true)
{
    readColumn(row, "hcc_id", [this](const QVariant &v) { m_id = v.toLongLong(); });
    readColumn(row, "hcc_remotepath", [this](const QVariant &v) { m_remotePath = v.toString(); });
    readColumn(row, "hcc_remotesize", [this](const QVariant &v) { m_remoteSize = v.toLongLong(); });
    readColumn(row, "hcc_localpath", [this](const QVariant &v) { m_localPath = v.toString(); });
    readColumn(row, "hcc_localsize", [this](const QVariant &v) { m_localSize = v.toLongLong(); });
    readColumn(row, "hcc_created", [this](const QVariant &v) { m_created = v.toLongLong(); });
    readColumn(row, "hcc_modified", [this](const QVariant &v) { m_modified = v.toLongLong(); });
    readColumn(row, "hcc_checksum", [this](const QVariant &v) { m_checksum = v.toString(); });
    readColumn(row, "hcc_state", [this](const QVariant &v) { m_state = fileStateFromName(v.toString()); });
    readColumn(row, "hcc_revision", [this](const QVariant &v) { m_revision = qint32(v.toLongLong()); });
    readColumn(row, "hcc_uuid", [this](const QVariant &v) { m_uuid = QUuid(v.toString()); });
    readColumn(row, "hcc_folderid", [this](const QVariant &v) { m_folderId = v.toLongLong(); });
    readColumn(row, "hcc_newpath", [this](const QVariant &v) { m_newPath = v.toString(); });
}

HSyncFile::HSyncFile(const SyncManagerMessage::SyncFile &file)
    : m_remotePath(file.remotePath)
    , m_localPath(file.localPath)
    , m_remoteSize(file.size)
    , m_localSize(file.size)
    , m_checksum(file.checksum)
    , m_created(qint64(file.created))
    , m_modified(qint64(file.modified))
    , m_id(file.callerId)
    , m_folderId(file.folderId)
    , m_uuid(QUuid(file.uuid))
    , m_revision(file.revision)
    , m_valid(true)
    , m_state(DiscoveredFileState)
{
}

QString HSyncFile::fileName() const
{
    return m_localPath.section(QLatin1Char('/'), -1);
}

QString HSyncFile::localParentPath() const
{
    return m_localPath.section(QLatin1Char('/'), 0, -2);
}

void HSyncFile::reparent(const QString &localParent, const QString &remoteParent)
{
    const QString name = fileName();
    m_localPath = localParent + QLatin1Char('/') + name;
    m_remotePath = remoteParent + QLatin1Char('/') + name;
}

bool HSyncFile::differsFrom(const QFileInfo &info) const
{
    return m_modified != info.lastModified().toSecsSinceEpoch() || m_localSize != info.size();
}

void HSyncFile::setMoving(const QFileInfo &destination)
{
    m_newPath = destination.absoluteFilePath();
    m_state = MovingFileState;
}

bool HSyncFile::completeMove(const QString &remotePath)
{
    m_localPath = m_newPath;
    m_remotePath = remotePath;
    m_newPath = QString();
    m_state = UpdatedFileState;
    return true;
}

QString HSyncFile::toJson() const
{
    const QJsonObject object { { QStringLiteral("local"), m_localPath },
        { QStringLiteral("remote"), m_remotePath }, { QStringLiteral("localsize"), m_localSize },
        { QStringLiteral("remotesize"), m_remoteSize }, { QStringLiteral("checksum"), m_checksum },
        { QStringLiteral("modified"), m_modified }, { QStringLiteral("created"), m_created },
        { QStringLiteral("updated"), m_updated }, { QStringLiteral("revision"), m_revision },
        { QStringLiteral("id"), m_id }, { QStringLiteral("parent"), m_folderId },
        { QStringLiteral("uuid"), m_uuid.toString() }, { QStringLiteral("state"), fileStateName(m_state) } };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}
