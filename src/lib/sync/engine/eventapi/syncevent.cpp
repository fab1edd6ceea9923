/*
 * Gives events that do not override the path checks the answer that they cover nothing.
 */
#include "eventapi/syncevent.h"

namespace HSync {

SyncEvent::SyncEvent(QObject *parent)
    : QObject(parent)
{
}

SyncEvent::~SyncEvent() = default;

bool SyncEvent::coversPathHook(const QString &) const
{
    return false;
}

bool SyncEvent::coversPathPair(const QString &, const QString &) const
{
    return false;
}

} // namespace HSync
