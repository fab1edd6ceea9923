#include "push/hnotification.h"

#include "push/jsonkeys.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace HNote {

namespace {

struct SubtypeRow
{
    int code;
    const char *name;
    // Wire texts; compared without regard to case unless exact.
    QList<const char *> texts;
    bool exact;
};

const QList<SubtypeRow> &subtypeTable()
{
    static const QList<SubtypeRow> table = {
        { 0, "UnsupportedSubEventType", {}, false },
        { 1, "Delete", { "DELETE", "DELETE_DIR" }, false },
        { 2, "HardDelete", { "HARD_DELETE_DIR", "HARD_DELETE_FILE" }, false },
        { 3, "Upload", { "NEW_UPLOAD", "RESTORE", "PARTIAL_UPLOAD" }, false },
        { 4, "Restore", {}, false },
        { 5, "Copy", { "INTERN_COPY", "COPY" }, false },
        { 6, "CopyDir", { "COPY_DIR" }, false },
        { 7, "MoveDir", { "MOVE_DIR" }, false },
        { 8, "MoveFileEvent", { "MOVE_FILE" }, false },
        { 9, "Folder", { "CREATE_DIR" }, false },
        { 10, "RestoreDir", { "RESTORE_DIR" }, false },
        { 11, "FolderShared", { "FOLDERSHARE_MOUNTED" }, false },
        { 12, "DeleteDevice", { "DELETE_DEVICE" }, false },
        { 13, "HARD_DELETE_MP", { "HARD_DELETE_MP" }, false },
        { 14, "ShareEvent", {}, false },
        { 15, "UnshareEvent", {}, false },
        { 16, "CreateDeviceEvent", {}, false },
        { 17, "DeleteDeviceEvent", {}, false },
        { 18, "CreateMountpointEvent", { "CREATE_MP" }, false },
        { 19, "DeleteMountpointEvent", {}, false },
        { 20, "AccountUnlocked", { "ACCOUNT_UNLOCKED" }, false },
        { 21, "AccountLocked", { "ACCOUNT_READ_LOCKED" }, false },
        { 22, "AccountWriteLocked", { "ACCOUNT_WRITE_LOCKED" }, false },
        { 23, "AccountWriteBreachLocked", { "ACCOUNT_BREACH_LOCKED" }, true },
        { 24, "AccountTerminated", {}, false },
        { 25, "SubscriptionChange", { "SUBSCRIPTION_CHANGE" }, true },
        { 26, "AccountQuotaLocked", { "ACCOUNT_QUOTA_LOCKED" }, true },
        { 27, "AccountSoonTerminated", { "ACCOUNT_SOON_TERMINATE", "TERMINATED_ACCOUNT" }, true },
        { 28, "Invited to share", { "FOLDER_SHARE_INVITE_SENT" }, true },
        { 29, "Share initiated", { "INIT_SHARE_FOLDER" }, false },
        { 30, "Share invite accepted", { "ACCEPT_SHARE_FOLDER_INVITE" }, false },
        { 31, "Share user left", { "LEAVE_SHARE_FOLDER" }, false },
        { 32, "Share user removed", { "OWNER_REMOVED_MEMBER" }, false },
        { 33, "Share unshared", { "UNSHARE_SHARED_FOLDER" }, false },
        { 34, "ArchiveCompleted", {}, false },
        { 35, "DeleteDeviceCompleted", {}, false },
        { 36, "DesktopNotification", { "DesktopNotification" }, true },
        { 37, "VERIFY_MISSING_CHECKSUMS", { "VERIFY_MISSING_CHECKSUMS" }, true },
        { 38, "MISSING_CHECKSUMS", { "MISSING_CHECKSUMS" }, true },
    };
    return table;
}

// A member that is missing or of another JSON type reads as an empty text.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

qint64 readDate(const QString &value)
{
    // "yyyy-MM-dd-'T'HH:mm:ss'Z'", read in parts so the local time zone plays no part.
    const bool shaped = value.size() == 21 && value.midRef(10, 2) == QLatin1String("-T")
        && value.endsWith(QLatin1Char('Z'));
    const QDateTime date = shaped ? QDateTime(QDate::fromString(value.left(10), QStringLiteral("yyyy-MM-dd")),
                               QTime::fromString(value.mid(12, 8), QStringLiteral("HH:mm:ss")), Qt::UTC)
                                  : QDateTime();
    if (!date.isValid() || !date.date().isValid() || !date.time().isValid())
        return HNotification::InvalidTime;
    const qint64 secs = date.toSecsSinceEpoch();
    // As an unsigned 32-bit count of seconds.
    return secs < 0 || secs > HNotification::InvalidTime ? HNotification::InvalidTime : secs;
}

qint64 readNumber(const QString &value)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? number : 0;
}

std::shared_ptr<path_data> readPath(const QJsonObject &d)
{
    auto data = std::make_shared<path_data>();
    data->from = text(d, "FROM");
    data->to = text(d, "TO");
    data->dfs = text(d, "dfs");
    data->mimeType = text(d, "mimeType");
    data->md5 = text(d, "md5");
    data->xId = text(d, "x-id");
    data->actorDevice = text(d, "actorDevice");
    data->created = readDate(text(d, "created"));
    data->modified = readDate(text(d, "modified"));
    data->size = readNumber(text(d, "size"));
    data->revision = readNumber(text(d, "revision"));
    data->uuid = QUuid(text(d, "uuid"));
    data->fileUuid = QUuid(text(d, "fileuuid"));
    return data;
}

std::shared_ptr<meta_data> readMeta(const QJsonObject &d)
{
    auto data = std::make_shared<meta_data>();
    const auto take = [&](const char *key, const QString &as) {
        const QJsonValue value = d.value(QLatin1String(key));
        if (value.isString())
            data->values.insert(as, value.toString());
    };
    take("owner", QStringLiteral("owner"));
    take("members", QStringLiteral("members"));
    take("shareId", QStringLiteral("SHAREID"));
    take("userRemoved", QStringLiteral("USERREMOVED"));
    take("deleteOnUnshare", QStringLiteral("deleteOnUnshare"));
    if (d.value(QLatin1String("FROM")).isString())
        data->path = text(d, "FROM");
    const QJsonValue checksums = d.value(QLatin1String("checksums"));
    if (checksums.isArray()) {
        const QJsonArray array = checksums.toArray();
        for (const QJsonValue &element : array)
            data->checksums.append(element.toString());
    }
    if (d.value(QLatin1String("actorName")).isString())
        data->actorName = text(d, "actorName");
    return data;
}

std::shared_ptr<photos_data> readPhotos(const QJsonObject &d)
{
    auto data = std::make_shared<photos_data>();
    if (d.value(QLatin1String("share_uri")).isString())
        data->shareUri = text(d, "share_uri");
    const QJsonValue messages = d.value(QLatin1String("messages"));
    if (messages.isObject()) {
        const QJsonObject object = messages.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.value().isString())
                data->messages.insert(it.key(), it.value().toString());
        }
    }
    return data;
}

bool isOneOf(int value, std::initializer_list<int> codes)
{
    for (int code : codes) {
        if (value == code)
            return true;
    }
    return false;
}

} // namespace

HNotification::HNotification(const QByteArray &frame)
{
    // Refused before parsing: Qt leaks for every repeated key.
    if (repeatsKeys(frame))
        return;
    const QJsonObject root = QJsonDocument::fromJson(frame).object();
    const QJsonObject event = root.value(QLatin1String("EVENT")).toObject();
    if (event.isEmpty())
        return;
    m_type = typeFromText(text(event, "T"));
    m_subtypeText = text(event, "ST");
    m_subtype = subtypeFromText(m_subtypeText);
    m_time = QDateTime::fromMSecsSinceEpoch(readNumber(text(event, "TS")), Qt::UTC);
    m_user = text(event, "U");
    m_origin.actor = text(event, "A");
    m_uuid = QUuid(text(event, "uuid"));
    const QJsonObject d = event.value(QLatin1String("D")).toObject();
    switch (m_type) {
    case Path:
        m_pathData = readPath(d);
        m_origin.device = m_pathData->actorDevice;
        break;
    case Meta:
        m_metaData = readMeta(d);
        break;
    case Photos:
        m_photosData = readPhotos(d);
        break;
    default:
        break;
    }
}

HNotification::HNotification(
    int subtype, const QString &user, const QString &actor, const QString &from, const QString &to)
    : HNotification(subtype, from)
{
    m_pathData->to = to;
    m_user = user;
    m_origin.actor = actor;
}

HNotification::HNotification(int subtype, const QString &from)
    : m_pathData(std::make_shared<path_data>())
    , m_type(Path)
    , m_subtype(subtype)
{
    m_pathData->from = from;
}

QString HNotification::path() const
{
    if (m_pathData)
        return m_pathData->from;
    if (m_metaData)
        return m_metaData->path;
    return QString();
}

QString HNotification::destinationPath() const
{
    return m_pathData ? m_pathData->to : QString();
}

QString HNotification::actorName() const
{
    if (m_metaData && !m_metaData->actorName.isEmpty())
        return m_metaData->actorName;
    return m_origin.actor;
}

QHash<QString, QString> HNotification::meta() const
{
    return m_metaData ? m_metaData->values : QHash<QString, QString>();
}

QStringList HNotification::checksums() const
{
    return m_metaData ? m_metaData->checksums : QStringList();
}

QString HNotification::md5() const
{
    return m_pathData ? m_pathData->md5 : QString();
}

qint64 HNotification::created() const
{
    return m_pathData ? m_pathData->created : 0;
}

qint64 HNotification::modified() const
{
    return m_pathData ? m_pathData->modified : 0;
}

qint64 HNotification::size() const
{
    return m_pathData ? m_pathData->size : 0;
}

qint32 HNotification::revision() const
{
    return m_pathData ? qint32(m_pathData->revision) : 0;
}

QString HNotification::message(const QString &language) const
{
    if (!m_photosData)
        return QString();
    const auto found = m_photosData->messages.constFind(language);
    if (found != m_photosData->messages.constEnd())
        return found.value();
    return m_photosData->messages.value(QStringLiteral("en"));
}

QString HNotification::messageLink() const
{
    return m_photosData ? m_photosData->shareUri : QString();
}

bool HNotification::isValid() const
{
    if (m_type == NoType || m_subtype == 0 || m_user.isEmpty() || m_origin.actor.isEmpty() || m_uuid.isNull()
        || !m_time.isValid())
        return false;
    switch (m_type) {
    case Path:
        if (path().isEmpty()) {
            qDebug() << "NO PATH";
            return false;
        }
        if (m_subtype == CreateMountpointEvent)
            return true;
        if (isOneOf(m_subtype, { Upload, Restore, Copy }))
            return !md5().isEmpty() && size() != -1;
        return true;
    case Meta:
        if ((m_subtype >= 20 && m_subtype <= 23) || (m_subtype >= 25 && m_subtype <= 27)
            || (m_subtype >= 31 && m_subtype <= 33) || m_subtype == 37 || m_subtype == 38)
            return true;
        if (m_subtype >= 28 && m_subtype <= 30) {
            if (m_metaData && m_metaData->values.contains(QStringLiteral("owner")))
                return true;
            qDebug() << "INVALID TO THE END";
            return false;
        }
        qDebug() << "Invalid meta event subtype";
        return false;
    case Photos:
        if (m_subtype == DesktopNotification && m_photosData && !m_photosData->messages.isEmpty())
            return true;
        qDebug() << "INVALID TO THE END";
        return false;
    default:
        qDebug() << "INVALID TO THE END";
        return false;
    }
}

QString HNotification::toString() const
{
    const QString originText = m_origin.toString();
    const QString uuidText = m_uuid.toString();
    if (m_type == Meta) {
        QString detail;
        const QString metaPath = m_metaData ? m_metaData->path : QString();
        if (m_metaData && !m_metaData->values.isEmpty())
            detail = QStringLiteral("[%1] [%2] [%3]")
                         .arg(metaPath, m_metaData->values.value(QStringLiteral("owner")),
                             m_metaData->values.value(QStringLiteral("SHAREID")));
        else if (m_metaData && !m_metaData->checksums.isEmpty())
            detail = QStringLiteral("META checksums[%1]").arg(m_metaData->checksums.size());
        else
            detail = metaPath;
        return QStringLiteral(" Meta event %1 %2 - %3").arg(subtypeName(m_subtype), metaPath, detail);
    }
    switch (m_subtype) {
    case Delete:
        return QStringLiteral(" ### %3 %4 %1 - %2")
            .arg(path(), uuidText, originText, QStringLiteral("Deleted"));
    case HardDelete:
    case HardDeleteMp:
        return QStringLiteral(" ### %3 %4 %1 - %2")
            .arg(path(), uuidText, originText, QStringLiteral("Removed"));
    case Upload:
    case Restore:
    case Copy:
        return QStringLiteral(" ### %5 Uploaded  %3 - %1 - %2 - %4")
            .arg(md5(), QString::number(size()), path(), QString::number(modified()), originText);
    case MoveDir:
    case MoveFileEvent:
        return QStringLiteral(" ### %4 Moved %1 >> %2 - %3")
            .arg(path(), destinationPath(), uuidText, originText);
    case RestoreDir:
    case FolderShared:
        return QStringLiteral(" ### %3 Restored %1 - %2").arg(path(), uuidText, originText);
    case Folder:
        return QStringLiteral(" ### %3 Added folder %2 - %1").arg(path(), uuidText, originText);
    case CopyDir:
        return QStringLiteral(" ### %3 Copied %1 to %2").arg(path(), destinationPath(), originText);
    case DeleteDevice:
        return QStringLiteral(" ### Device deleted %1").arg(path().section(QLatin1Char('/'), 2, 2));
    case AccountUnlocked:
        return QStringLiteral(" ### Account unlocked...");
    case AccountLocked:
        return QStringLiteral(" ### Account locked...");
    case AccountWriteLocked:
        return QStringLiteral(" ### Account write locked");
    case AccountWriteBreachLocked:
        return QStringLiteral(" ### AccountWriteBreachLocked");
    case AccountTerminated:
        return QStringLiteral(" ### AccountTerminated");
    case SubscriptionChange:
        return QStringLiteral(" ### SubscriptionChange");
    case AccountQuotaLocked:
        return QStringLiteral(" ### AccountQuotaLocked");
    default:
        return QStringLiteral(" ### - Invalid event");
    }
}

bool HNotification::isDelete() const
{
    return isOneOf(m_subtype, { Delete, HardDelete, HardDeleteMp });
}

bool HNotification::isUpload() const
{
    return isOneOf(m_subtype, { Upload, Restore, Copy });
}

bool HNotification::isUploadOrMoveFile() const
{
    return isUpload() || m_subtype == MoveFileEvent;
}

bool HNotification::isFolderCreate() const
{
    return m_subtype == Folder;
}

bool HNotification::isMove() const
{
    return isOneOf(m_subtype, { MoveDir, MoveFileEvent });
}

bool HNotification::isCopy() const
{
    return isOneOf(m_subtype, { Copy, CopyDir });
}

bool HNotification::isRestore() const
{
    return isOneOf(m_subtype, { RestoreDir, FolderShared });
}

bool HNotification::isShareInitiated() const
{
    return m_type == Meta && m_subtype == ShareInitiated;
}

bool HNotification::isShareAccepted() const
{
    return m_type == Meta && m_subtype == ShareInviteAccepted;
}

bool HNotification::isShareUserLeft() const
{
    return m_type == Meta && m_subtype == ShareUserLeft;
}

bool HNotification::isShareUserRemoved() const
{
    return m_type == Meta && m_subtype == ShareUserRemoved;
}

bool HNotification::isShareUnshared() const
{
    return m_type == Meta && m_subtype == ShareUnshared;
}

void HNotification::setShareOrigin(const QString &sharePath, const QString &shareName)
{
    m_origin.setShare(sharePath, shareName);
}

void HNotification::setMd5(const QString &md5)
{
    if (m_pathData)
        m_pathData->md5 = md5;
}

void HNotification::setCreated(qint64 created)
{
    if (m_pathData)
        m_pathData->created = created;
}

void HNotification::setModified(qint64 modified)
{
    if (m_pathData)
        m_pathData->modified = modified;
}

void HNotification::setRevision(qint32 revision)
{
    if (m_pathData)
        m_pathData->revision = revision;
}

void HNotification::setSize(qint64 size)
{
    if (m_pathData)
        m_pathData->size = size;
}

QString HNotification::subtypeName(int subtype)
{
    for (const SubtypeRow &row : subtypeTable()) {
        if (row.code == subtype)
            return QString::fromLatin1(row.name);
    }
    return QStringLiteral("Invalid event");
}

int HNotification::subtypeFromText(const QString &value)
{
    for (const SubtypeRow &row : subtypeTable()) {
        for (const char *wire : row.texts) {
            if (value.compare(QLatin1String(wire), row.exact ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
                return row.code;
        }
    }
    return UnsupportedSubEventType;
}

int HNotification::typeFromText(const QString &value)
{
    if (value == QLatin1String("PATH"))
        return Path;
    if (value == QLatin1String("META"))
        return Meta;
    if (value == QLatin1String("JOB"))
        return Job;
    if (value == QLatin1String("PHOTOS"))
        return Photos;
    return NoType;
}

} // namespace HNote
