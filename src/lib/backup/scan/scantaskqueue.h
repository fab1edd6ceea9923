#pragma once

#include "scantask.h"

#include <deque>
#include <memory>

// Holds the scan worker's tasks until their turn. Urgent tasks run first;
// then other tasks and folder scans, but after five of those a waiting tree
// scan has its turn. Before handing out a task after new ones arrived, tasks
// of one backup folder and path are merged and tree scans below another tree
// scan of the same backup folder are dropped.
//
// add() and incomingCount() are called under the worker's mutex from any
// thread; next() on the worker's thread, also under that mutex.
class ScanTaskQueue
{
public:
    using TaskPtr = std::unique_ptr<ScanTask>;
    using TaskList = std::deque<TaskPtr>;

    void add(TaskPtr task);
    // Null when nothing is left. Scans of folders that no longer exist are dropped.
    TaskPtr next();
    int incomingCount() const { return int(m_incoming.size()); }
    bool isEmpty() const;

private:
    void sortIncoming();
    static void mergeDuplicates(TaskList &list);
    static void dropCoveredTreeScans(TaskList &list);

    TaskList m_treeScans;
    TaskList m_folderScans;
    TaskList m_others;
    TaskList m_urgent;
    int m_picksSinceTreeScan = 0;
    bool m_changed = false;
    TaskList m_incoming;
};
