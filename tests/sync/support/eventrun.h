#pragma once

#include "base/habstractevent.h"

#include <QSignalSpy>

namespace synctest {

// Runs the event as the queue does: asks stillNeeded and isValid, starts it
// and waits for its one completion. False when it is skipped or never ends.
inline bool runEvent(HSync::HAbstractEvent &event, bool asQueue = true)
{
    if (asQueue && (!event.stillNeeded() || !event.isValid()))
        return false;
    QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
    if (!event.start())
        return false;
    return (completed.count() == 1 || completed.wait(20000)) && completed.count() == 1;
}

} // namespace synctest
