/*
 * Folds the finished activities into one record per shown kind in a single pass; fields that
 * aren't summed keep the values of the kind's first record.
 */
#include "manager/activitydigest.h"

#include <algorithm>

namespace HSync {

QVector<SyncActivity> activityDigest(const QList<SyncActivity> &finished)
{
    QVector<SyncActivity> told;
    for (const SyncActivity &activity : finished) {
        if (activity.kind != 0 && activity.kind != 2 && activity.kind != 6)
            continue;
        auto same = std::find_if(
            told.begin(), told.end(), [&activity](const SyncActivity &t) { return t.kind == activity.kind; });
        if (same == told.end()) {
            told.append(activity);
            continue;
        }
        // Kinds 2, 0, 2 with counts 3, 1, 4 give two records: kind 2 with 7, then kind 0 with 1.
        same->count += activity.count;
        same->firstCounter += activity.firstCounter;
        same->secondCounter += activity.secondCounter;
    }
    return told;
}

} // namespace HSync
