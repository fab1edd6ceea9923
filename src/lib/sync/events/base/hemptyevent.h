#pragma once

#include "base/habstractevent.h"

namespace HSync {

// Carries the uuid of a notification that needs no work through the queue,
// so that the sync manager learns it in order with the other events.
class HEmptyEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    explicit HEmptyEvent(const HUuid &uuid);

    bool start() override;
    bool abortEvent() override { return false; }
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return false; }
    HUuid uuid() const override { return mUuid; }
    bool succeeded() const override { return true; }

    // Keeps the later of the two; a null one is ignored.
    void updateUuid(const HUuid &other);
    void raiseUuid(const HUuid &other) override { updateUuid(other); }

private:
    HUuid mUuid;
};

} // namespace HSync
