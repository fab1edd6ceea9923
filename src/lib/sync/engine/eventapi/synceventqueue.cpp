/*
 * Only anchors the queue interface's constructor and destructor.
 */
#include "eventapi/synceventqueue.h"

namespace HSync {

SyncEventQueue::SyncEventQueue(QObject *parent)
    : QObject(parent)
{
}

SyncEventQueue::~SyncEventQueue() = default;

} // namespace HSync
