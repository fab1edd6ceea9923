#pragma once

#include "db/syncactivity.h"
#include "error.h"
#include "huuid.h"

#include <QList>
#include <QObject>
#include <QString>

namespace HNote {
class HNotification;
}

namespace HSync {

// What the sync manager needs of a sync event. The event classes derive from
// it; the manager never looks further. Events live on the sync thread and are
// freed with deleteLater, after the signal that reported them has returned.
class SyncEvent : public QObject
{
    Q_OBJECT

public:
    enum Type {
        Download = 3,
        Upload = 4,
        LocalDelete = 5,
        DeletePath = 6,
        Restore = 8,
        RemoteFolderAdded = 9,
        LocalFolderAdded = 10,
        Move = 11,
        ConfirmState = 12,
        ConfirmLocalState = 13,
        Checksum = 14,
        Copy = 15,
        Empty = 16,
        ConflictedFile = 17,
        ClearShare = 18,
    };

    explicit SyncEvent(QObject *parent = nullptr);
    ~SyncEvent() override;

    virtual QString describe() const = 0;
    virtual int type() const = 0;
    virtual bool isLocalOrigin() const = 0;
    virtual bool coversPathHook(const QString &path) const;
    virtual bool coversPathPair(const QString &path, const QString &newPath) const;
    virtual bool isValid() const { return true; }
    // The causing notification; null for local events.
    virtual HUuid uuid() const = 0;
    virtual bool succeeded() const = 0;
    virtual bool authFailed() const { return false; }
    virtual Error error() const { return Error(); }
    virtual QList<SyncActivity> activities() const { return {}; }

    // Upload events: paths batched into one event.
    virtual bool holdsPath(const QString &) const { return false; }
    virtual bool addPath(const QString &) { return false; }
    virtual void cancelPath(const QString &) { }

    // Download events: a failed download may ask to be retried as a restore
    // of this remote path; empty when not.
    virtual QString restoreRetryPath() const { return QString(); }
    // Download events: takes the file of another notification into this
    // queued event (a batch); false when it cannot.
    virtual bool addNotification(const HNote::HNotification &) { return false; }

    // Empty events: keeps the newer of its own uuid and this one.
    virtual void raiseUuid(const HUuid &) { }
};

} // namespace HSync
