#pragma once

#include "watcher/event.h"

#include <QString>

namespace HSync {

struct hsynccontext;
class SyncEvent;
class SyncEventQueue;

// The decisions the local chain takes on one file-system event of a running
// session: whether it is dropped, which sync event carries it out, and how
// it joins the work already queued. Holds nothing of its own; the session's
// context and queue outlive it.
class LocalEventRules
{
public:
    enum Verdict {
        Keep,
        Drop,
        // Dropped because a full confirmation runs: a local one must follow it.
        DropWhileConfirming,
    };

    LocalEventRules(const hsynccontext &context, SyncEventQueue &queue);

    // On a drop, reason names the rule (a blocked upload leaves it as it was).
    Verdict ignoreVerdict(const Event &e, QString &reason) const;
    // A new event without parent, or null when the event needs none.
    SyncEvent *makeEvent(const Event &e) const;
    // The block matcher's kind of the event.
    static int blockKindOf(const Event &e);
    bool movedAfterListing(const Event &e) const;
    // True when a new or changed file joined an upload already there.
    bool batchIntoUpload(const Event &e) const;

private:
    Verdict changeVerdict(const Event &e, QString &reason) const;
    Verdict deleteVerdict(const Event &e, QString &reason) const;
    Verdict folderVerdict(const Event &e, QString &reason) const;

    const hsynccontext &m_context;
    SyncEventQueue &m_queue;
};

} // namespace HSync
