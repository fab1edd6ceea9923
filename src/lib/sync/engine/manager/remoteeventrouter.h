#pragma once

#include "huuid.h"

namespace HNote {
class HNotification;
}

namespace HSync {

struct hsynccontext;
class IllegalPathCheck;
class SyncEvent;
class SyncEventQueue;

// The steps of the remote chain that look only at the notification and the
// session: names this client cannot hold, the engine's own echoes, the
// blocked operations, and the sync event that carries a notification out.
// Holds nothing of its own; the session's context and queue outlive it.
class RemoteEventRouter
{
public:
    RemoteEventRouter(
        const hsynccontext &context, SyncEventQueue &queue, const IllegalPathCheck &names, bool verbose);

    // Neither end lies in some account's Harvo area.
    static bool isNonSyncEvent(const HNote::HNotification &n);
    // True when the notification asked the service for a name fix instead
    // (or was refused one); nothing else is done with it then.
    bool requestNameFix(const HNote::HNotification &n, bool authFailed);
    bool refusedLanding(const HNote::HNotification &n) const;
    void attachShare(HNote::HNotification &n) const;
    bool blockedByRemoteBlocks(const HNote::HNotification &n) const;
    // True when the notification is dropped; uuid is then the one an empty
    // event should carry (null for none).
    bool filterRemoteEvent(const HNote::HNotification &n, HUuid &uuid);
    bool matchUnrepresentableName(const HNote::HNotification &n);
    // An empty event that carries the uuid; when merging, a queued one takes it.
    void queueEmpty(const HUuid &uuid, bool merge);
    // Queues the sync event that applies the notification.
    void queueRemoteEvent(const HNote::HNotification &n);

private:
    // What one of our uploads stored; the report is dropped.
    bool isOwnUploadEcho(const HNote::HNotification &n, const HUuid &uuid);
    // A version reported for a path our upload holds, queued to be settled
    // after that upload; false when the report is (or may be) its echo.
    bool queueUploadRace(const HNote::HNotification &n);
    void queueArrivingFile(const HNote::HNotification &n);
    void add(SyncEvent *ev);

    const hsynccontext &m_context;
    SyncEventQueue &m_queue;
    const IllegalPathCheck &m_names;
    bool m_verbose;
};

} // namespace HSync
