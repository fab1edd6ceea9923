#pragma once

#include "push/originrecord.h"

#include <QString>

// One piece of completed work of a sync event, which the sync manager
// collects from finished events: what kind of work, how many files, and who
// made the change it answers. The two counters are the events' to fill; they
// start at zero.
struct SyncActivity
{
    SyncActivity() = default;
    SyncActivity(int kind, qint64 count, const OriginRecord &origin);

    // JSON text for logs.
    QString toJson() const;

    qint64 count = 0;
    qint64 firstCounter = 0;
    qint64 secondCounter = 0;
    int kind = 0;
    OriginRecord origin;
};
