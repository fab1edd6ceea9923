/*
 * Copies a service reply into the account record and judges from that record whether the storage
 * is used up.
 */
#include "accountinfo.h"

namespace Harvo {

void AccountInfo::merge(const AccountUser &reply)
{
    user = reply;
    userName = reply.username;
    devices = reply.devices;
    capacity = reply.capacity;
    usage = reply.usage;
    readLocked = reply.readLocked;
    writeLocked = reply.writeLocked;
    lockError = reply.lockError;
    maxDevices = reply.maxDevices;
    maxDevicesCopy = reply.maxDevices;
    businessRole = reply.businessRole;
    businessName = reply.businessName;
    quotaWriteLocked = reply.quotaWriteLocked;
    stale = false;
}

bool AccountInfo::isFull() const
{
    if (quotaWriteLocked)
        return true;
    // -1 means unlimited and 0 is the starting value; neither counts as full. With capacity 100,
    // usage 100 is full.
    return capacity != -1 && capacity != 0 && usage >= capacity;
}

} // namespace Harvo
