/*
 * Turns database rows, sync messages and disk entries into one value record of a synced file, and
 * that record into JSON for logs. Both row constructors go through the same reader, which takes
 * column positions looked up beforehand, so a query over many rows pays for the name lookup once.
 * States travel as text and are converted through one table of names. A move takes two steps: the
 * destination is first recorded as pending, then completing the move makes it the local path.
 */
#include "db/hsyncfile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// Indexed by the numeric FileState value, so the order must match the enum. The texts are also
// what the database stores: a changed spelling would make existing rows read back as
// InvalidFileState.
const char *const kStateNames[] = { "InvalidFileState", "UpdatedFileState", "DownloadingFileState",
    "DiscoveredFileState", "UploadingFileState", "CopyingFileState", "BlockedFileState", "MovingFileState" };

} // namespace

QString fileStateName(int state)
{
    // Keeps the index inside the table: 9 or -1 gives "InvalidFileState".
    if (state < UpdatedFileState || state > MovingFileState)
        state = InvalidFileState;
    return QLatin1String(kStateNames[state]);
}

FileState fileStateFromName(const QString &name)
{
    // Starts at 1 because the name of state 0 gives the same answer as an unknown name.
    for (int state = UpdatedFileState; state <= MovingFileState; ++state) {
        if (name == QLatin1String(kStateNames[state]))
            return FileState(state);
    }
    return InvalidFileState;
}

// Takes only the path from info. Sizes, times and ids stay 0 and the state stays InvalidFileState
// until the caller sets them.
HSyncFile::HSyncFile(const QFileInfo &info)
    : m_localPath(info.absoluteFilePath())
    , m_valid(true)
{
}

HSyncFile::Columns::Columns(const QSqlRecord &result)
    : id(result.indexOf(QLatin1String("hcc_id")))
    , remotePath(result.indexOf(QLatin1String("hcc_remotepath")))
    , remoteSize(result.indexOf(QLatin1String("hcc_remotesize")))
    , localPath(result.indexOf(QLatin1String("hcc_localpath")))
    , localSize(result.indexOf(QLatin1String("hcc_localsize")))
    , created(result.indexOf(QLatin1String("hcc_created")))
    , modified(result.indexOf(QLatin1String("hcc_modified")))
    , checksum(result.indexOf(QLatin1String("hcc_checksum")))
    , state(result.indexOf(QLatin1String("hcc_state")))
    , revision(result.indexOf(QLatin1String("hcc_revision")))
    , uuid(result.indexOf(QLatin1String("hcc_uuid")))
    , folderId(result.indexOf(QLatin1String("hcc_folderid")))
    , newPath(result.indexOf(QLatin1String("hcc_newpath")))
{
}

// value(index) gives the column at that index; columns the result lacks keep their defaults.
template <typename Value> void HSyncFile::read(const Columns &columns, Value value)
{
    // Any row that is read counts as found, even when some columns are missing.
    m_valid = true;
    // A missing column has index -1 and is skipped, so the member keeps its default instead of
    // being overwritten by an empty value.
    const auto take = [&value](int index, auto apply) {
        if (index >= 0)
            apply(value(index));
    };
    take(columns.id, [this](const QVariant &v) { m_id = v.toLongLong(); });
    take(columns.remotePath, [this](const QVariant &v) { m_remotePath = v.toString(); });
    take(columns.remoteSize, [this](const QVariant &v) { m_remoteSize = v.toLongLong(); });
    take(columns.localPath, [this](const QVariant &v) { m_localPath = v.toString(); });
    take(columns.localSize, [this](const QVariant &v) { m_localSize = v.toLongLong(); });
    take(columns.created, [this](const QVariant &v) { m_created = v.toLongLong(); });
    take(columns.modified, [this](const QVariant &v) { m_modified = v.toLongLong(); });
    take(columns.checksum, [this](const QVariant &v) { m_checksum = v.toString(); });
    take(columns.state, [this](const QVariant &v) { m_state = fileStateFromName(v.toString()); });
    // Read as 64 bits, then narrowed to the low 32: a stored 4294967295 becomes -1.
    take(columns.revision, [this](const QVariant &v) { m_revision = qint32(v.toLongLong()); });
    take(columns.uuid, [this](const QVariant &v) { m_uuid = QUuid(v.toString()); });
    take(columns.folderId, [this](const QVariant &v) { m_folderId = v.toLongLong(); });
    take(columns.newPath, [this](const QVariant &v) { m_newPath = v.toString(); });
}

HSyncFile::HSyncFile(const QSqlRecord &row)
{
    read(Columns(row), [&row](int index) { return row.value(index); });
}

// Values are fetched by position, so columns must have been built from a record of this same
// query; another column order would fill the wrong members.
HSyncFile::HSyncFile(const QSqlQuery &row, const Columns &columns)
{
    read(columns, [&row](int index) { return row.value(index); });
}

// The message carries a single size, which becomes both the local and the remote one. The record
// starts as DiscoveredFileState.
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
    // The part after the last slash: "/a/b/c.txt" gives "c.txt".
    return m_localPath.section(QLatin1Char('/'), -1);
}

QString HSyncFile::localParentPath() const
{
    // Everything before the last slash: "/a/b/c.txt" gives "/a/b", and "/c.txt" gives an empty
    // string.
    return m_localPath.section(QLatin1Char('/'), 0, -2);
}

void HSyncFile::reparent(const QString &localParent, const QString &remoteParent)
{
    // Taken before m_localPath is overwritten. The remote path gets the local name too, and both
    // parents are expected without a trailing slash.
    const QString name = fileName();
    m_localPath = localParent + QLatin1Char('/') + name;
    m_remotePath = remoteParent + QLatin1Char('/') + name;
}

bool HSyncFile::differsFrom(const QFileInfo &info) const
{
    // The recorded time is in whole seconds, so the disk time is reduced to seconds before
    // comparing.
    return m_modified != info.lastModified().toSecsSinceEpoch() || m_localSize != info.size();
}

void HSyncFile::setMoving(const QFileInfo &destination)
{
    // The local path stays at the old place until completeMove(), so the record still tells where
    // the file came from.
    m_newPath = destination.absoluteFilePath();
    m_state = MovingFileState;
}

// Needs an earlier setMoving() or setNewPath(): the pending path is taken unchecked, and an empty
// one would empty the local path.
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
