/*
 * Finishes without doing any work: start only queues eventCompleted for the event loop, and a
 * second start is refused so that completion is not queued twice.
 */
#include "base/hemptyevent.h"

#include "base/eventtype.h"

namespace HSync {

HEmptyEvent::HEmptyEvent(const HUuid &uuid)
    : HAbstractEvent(QStringLiteral("HEmptyEvent"))
    , mUuid(uuid)
{
}

bool HEmptyEvent::start()
{
    if (isStarted())
        return false;
    markStarted();
    completeLater();
    return true;
}

QString HEmptyEvent::describe() const
{
    return QStringLiteral("OutOfScope %1").arg(mUuid.toString());
}

int HEmptyEvent::type() const
{
    return EmptyEventType;
}

void HEmptyEvent::updateUuid(const HUuid &other)
{
    if (other.isNull())
        return;
    // On equal times the uuid already held stays.
    if (uuidTimeMs(other) > uuidTimeMs(mUuid))
        mUuid = other;
}

} // namespace HSync
