#pragma once

#include "watcher/event.h"

#include <memory>

namespace HSync {

struct hsynccontext;
class SharedFolders;
class SyncEvent;
class SyncEventQueue;

// The local chain's rules for shared folders: deletes of and around a share
// are held back, and a folder carrying a share's marker is told apart as
// the share moved, copied or met again. The registry's record decides, never
// the marker. Holds nothing of its own; the session outlives it.
class LocalShareRules
{
public:
    LocalShareRules(const hsynccontext &context, SyncEventQueue &queue, SharedFolders &shares);

    // True when the event was taken care of here.
    bool apply(const std::shared_ptr<Event> &e);

private:
    bool applyMarkerRules(const std::shared_ptr<Event> &e);
    bool applyAncestorMarkerRules(const std::shared_ptr<Event> &e);
    void add(SyncEvent *ev);

    const hsynccontext &m_context;
    SyncEventQueue &m_queue;
    SharedFolders &m_shares;
};

} // namespace HSync
