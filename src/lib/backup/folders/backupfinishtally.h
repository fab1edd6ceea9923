#pragma once

#include "count.h"

#include <QHash>

#include <functional>

// What a finished backup is reported with: per folder, the files and bytes
// whose upload completed since the last report, and the files the scans found
// but cannot back up.
class BackupFinishTally
{
public:
    struct Totals
    {
        Count completed;
        qint64 notBackedUp = 0;
    };

    void addCompleted(int id, const Count &count) { m_completed[id] += count; }
    // No files clears the folder's entry.
    void setNotBackedUp(int id, qint64 files);
    // The totals of the folders kept; the completed counts start again from
    // nothing, those of folders no longer kept are dropped.
    Totals take(const std::function<bool(int id)> &kept);

private:
    QHash<int, Count> m_completed;
    QHash<int, qint64> m_notBackedUp;
};
