#pragma once

#include "push/originrecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

// One push notification of the service: read from an event frame, announced
// as a shared record and read (in a few fields completed) by its receivers.
namespace HNote {

struct EventMembers;

struct path_data
{
    QString from;
    QString to;
    qint64 created = 0; // seconds since 1970 UTC; 4294967295 when unreadable
    qint64 modified = 0;
    QString md5;
    QString mimeType;
    QString dfs;
    QString xId;
    QString actorDevice;
    qint64 revision = 0;
    qint64 size = 0;
    QUuid uuid;
    QUuid fileUuid;
};

struct meta_data
{
    QHash<QString, QString> values; // "owner", "members", "SHAREID", "USERREMOVED", "deleteOnUnshare"
    QStringList checksums;
    QString path;
    QString actorName;
};

struct photos_data
{
    QString shareUri = QStringLiteral("invalid share uri");
    QHash<QString, QString> messages; // language code to text
};

class HNotification
{
public:
    enum Type : qint32 { NoType = 0, Path = 1, Meta = 2, Job = 3, Photos = 4 };

    enum Subtype : qint32 {
        UnsupportedSubEventType = 0,
        Delete = 1,
        HardDelete = 2,
        Upload = 3,
        Restore = 4,
        Copy = 5,
        CopyDir = 6,
        MoveDir = 7,
        MoveFileEvent = 8,
        Folder = 9,
        RestoreDir = 10,
        FolderShared = 11,
        DeleteDevice = 12,
        HardDeleteMp = 13,
        ShareEvent = 14,
        UnshareEvent = 15,
        CreateDeviceEvent = 16,
        DeleteDeviceEvent = 17,
        CreateMountpointEvent = 18,
        DeleteMountpointEvent = 19,
        AccountUnlocked = 20,
        AccountLocked = 21,
        AccountWriteLocked = 22,
        AccountWriteBreachLocked = 23,
        AccountTerminated = 24,
        SubscriptionChange = 25,
        AccountQuotaLocked = 26,
        AccountSoonTerminated = 27,
        InvitedToShare = 28,
        ShareInitiated = 29,
        ShareInviteAccepted = 30,
        ShareUserLeft = 31,
        ShareUserRemoved = 32,
        ShareUnshared = 33,
        ArchiveCompleted = 34,
        DeleteDeviceCompleted = 35,
        DesktopNotification = 36,
        VerifyMissingChecksums = 37,
        MissingChecksums = 38,
    };

    // What an unreadable "created" or "modified" text gives.
    static constexpr qint64 InvalidTime = 4294967295LL;

    HNotification() = default;
    // From the UTF-8 bytes of an event frame; a frame without a non-empty
    // "EVENT" object leaves the record empty (and not valid).
    explicit HNotification(const QByteArray &frame);
    // The same from the text of a frame, as the socket gives it: read in
    // one pass where the frame allows.
    static HNotification fromText(const QString &frame);
    // Made locally: a PATH record.
    HNotification(
        int subtype, const QString &user, const QString &actor, const QString &from, const QString &to);
    HNotification(int subtype, const QString &from);

    QUuid uuid() const { return m_uuid; }
    int dataKind() const { return m_type; }
    int subtype() const { return m_subtype; }
    QString subtypeText() const { return m_subtypeText; }
    QDateTime time() const { return m_time; }
    QString path() const;
    QString destinationPath() const;
    QString user() const { return m_user; }
    QString actor() const { return m_origin.actor; }
    QString actorName() const;
    OriginRecord origin() const { return m_origin; }
    QHash<QString, QString> meta() const;
    QStringList checksums() const;
    QString md5() const;
    qint64 created() const;
    qint64 modified() const;
    qint64 size() const;
    qint32 revision() const;
    QString message(const QString &language) const;
    QString messageLink() const;
    bool isValid() const;
    QString toString() const;

    bool isDelete() const;
    bool isUpload() const;
    bool isUploadOrMoveFile() const;
    bool isFolderCreate() const;
    bool isMove() const;
    bool isCopy() const;
    bool isRestore() const;
    bool isShareInitiated() const;
    bool isShareAccepted() const;
    bool isShareUserLeft() const;
    bool isShareUserRemoved() const;
    bool isShareUnshared() const;

    void setUser(const QString &user) { m_user = user; }
    void setActor(const QString &actor) { m_origin.actor = actor; }
    void setShareOrigin(const QString &sharePath, const QString &shareName);
    void setMd5(const QString &md5);
    void setCreated(qint64 created);
    void setModified(qint64 modified);
    void setRevision(qint32 revision);
    void setSize(qint64 size);

    static QString subtypeName(int subtype);
    static int subtypeFromText(const QString &text);
    static int typeFromText(const QString &text);

private:
    void read(const EventMembers &event, const EventMembers &d);

    std::shared_ptr<path_data> m_pathData;
    std::shared_ptr<meta_data> m_metaData;
    std::shared_ptr<photos_data> m_photosData;
    QUuid m_uuid;
    qint32 m_type = NoType;
    qint32 m_subtype = UnsupportedSubEventType;
    QDateTime m_time;
    QString m_user;
    QString m_subtypeText;
    OriginRecord m_origin;
};

} // namespace HNote

Q_DECLARE_METATYPE(std::shared_ptr<HNote::HNotification>)
