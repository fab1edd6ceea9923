#pragma once

#include "huuid.h"

#include <QObject>
#include <QString>

namespace HSync {

class SyncEvent;

// The session's event queue as the sync manager uses it: one event runs at a
// time in the order queued, and each finished event is reported once by
// eventFinished. The queue owns queued events until it reports them; the
// receiver of eventFinished owns the event from then on.
class SyncEventQueue : public QObject
{
    Q_OBJECT

public:
    explicit SyncEventQueue(QObject *parent = nullptr);
    ~SyncEventQueue() override;

    // Takes ownership, also of an event it refuses; false when refused.
    virtual bool addEvent(SyncEvent *event) = 0;
    // Starts the next queued event when none runs; false when none started.
    virtual bool pushNextEvent() = 0;
    virtual bool isBusy() const = 0;
    virtual SyncEvent *currentEvent() const = 0;
    virtual bool hasQueuedEvents() const = 0;
    virtual bool hasQueuedLocalConfirm() const = 0;
    virtual SyncEvent *queuedUploadEvent() const = 0;
    // A full state confirmation runs or comes first.
    virtual bool isConfirming() const = 0;
    // The running upload or full confirmation holds the path.
    virtual bool currentEventCovers(const QString &path) const = 0;
    // The running remote delete or confirmation, or a recent delete, covers it.
    virtual bool deleteCovers(const QString &path) const = 0;
    // The running or a queued move covers the path.
    virtual bool hasMoveCovering(const QString &path) const = 0;
    // The running or a queued move takes the path, or a folder above it, away.
    virtual bool hasMoveFrom(const QString &) const { return false; }
    // The first queued empty event, the last queued event; null when none.
    virtual SyncEvent *queuedEmptyEvent() const { return nullptr; }
    virtual SyncEvent *lastQueuedEvent() const { return nullptr; }
    // The running or a queued download or restore covers the path.
    virtual bool hasDownloadCovering(const QString &) const { return false; }
    // Drops the queued events for one full state confirmation, unless one
    // already runs or comes first.
    virtual void resetToConfirm(const HUuid &uuid) = 0;
    // Drops the queued events and asks the running one to abort; false when
    // it must still finish and will be reported later.
    virtual bool abort() = 0;

signals:
    void eventFinished(HSync::SyncEvent *event);
    void working(bool busy);
};

} // namespace HSync
