#pragma once

#include "db/syncactivity.h"

#include <QList>
#include <QVector>

namespace HSync {

// What the user is told of finished work: one record per kind shown
// (uploads 0, downloads 2, remote deletes 6), in the order each kind first
// finished, its counts summed over all its records. A download of a hundred
// files is one notice, not a hundred.
QVector<SyncActivity> activityDigest(const QList<SyncActivity> &finished);

} // namespace HSync
