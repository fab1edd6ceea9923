/*
 * Keeps the scan worker's waiting tasks in four lists and picks the next one to run. add() only
 * appends to an incoming list and marks the queue as changed. The next call of next() then sorts
 * the new tasks by urgency and kind, merges duplicates and drops covered tree scans before it
 * picks, so this work is done once for a burst of requests. The pick count carries over between
 * calls and keeps tree scans from waiting behind the smaller tasks.
 */
#include "scantaskqueue.h"

#include "filesystem.h"
#include "scanworkerlog.h"

#include <QHash>

#include <map>

namespace {

using scanworker::log;

// Orders a folder directly before everything below it: with plain string
// order "/a/Photos 2" would sort between "/a/Photos" and "/a/Photos/2019".
QString treeOrderKey(const QString &path)
{
    // Character 1 sorts below the space (32), so "/a/Photos/2019" comes before "/a/Photos 2".
    QString key = path;
    key.replace(QLatin1Char('/'), QChar(1));
    return key;
}

bool isInside(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return true;
    if (!path.startsWith(folder))
        return false;
    // A folder such as "/" ends in the separator, so the prefix alone decides. For "/a/Photos" the
    // next character must be a slash, which refuses "/a/Photos 2" and the folder itself.
    return folder.endsWith(QLatin1Char('/'))
        || (path.size() > folder.size() && path.at(folder.size()) == QLatin1Char('/'));
}

} // namespace

void ScanTaskQueue::add(TaskPtr task)
{
    if (!task)
        return;
    m_incoming.push_back(std::move(task));
    m_changed = true;
}

bool ScanTaskQueue::isEmpty() const
{
    return m_treeScans.empty() && m_folderScans.empty() && m_others.empty() && m_urgent.empty()
        && m_incoming.empty();
}

ScanTaskQueue::TaskPtr ScanTaskQueue::next()
{
    if (m_changed) {
        sortIncoming();
        mergeDuplicates(m_treeScans);
        mergeDuplicates(m_folderScans);
        mergeDuplicates(m_others);
        dropCoveredTreeScans(m_treeScans);
        m_changed = false;
    }
    for (;;) {
        TaskList *list = nullptr;
        if (!m_urgent.empty()) {
            list = &m_urgent;
            // Urgent picks count too: after five of them a waiting tree scan goes ahead of the
            // other tasks and folder scans.
            ++m_picksSinceTreeScan;
        } else if (m_picksSinceTreeScan >= 5 && !m_treeScans.empty()) {
            list = &m_treeScans;
            m_picksSinceTreeScan = 0;
        } else if (!m_others.empty()) {
            list = &m_others;
            ++m_picksSinceTreeScan;
        } else if (!m_folderScans.empty()) {
            list = &m_folderScans;
            ++m_picksSinceTreeScan;
        } else if (!m_treeScans.empty()) {
            list = &m_treeScans;
            m_picksSinceTreeScan = 0;
        } else {
            return nullptr;
        }
        TaskPtr task = std::move(list->front());
        list->pop_front();
        const bool scan = task->kind == ScanTask::TreeScan || task->kind == ScanTask::FolderScan;
        // The folder may have vanished since sortIncoming looked, and urgent scans were not
        // checked there at all.
        if (scan && !pathExists(task->path))
            continue;
        return task;
    }
}

void ScanTaskQueue::sortIncoming()
{
    while (!m_incoming.empty()) {
        TaskPtr task = std::move(m_incoming.front());
        m_incoming.pop_front();
        if (task->urgent) {
            m_urgent.push_back(std::move(task));
        } else if (task->kind == ScanTask::TreeScan) {
            if (pathExists(task->path))
                m_treeScans.push_back(std::move(task));
            else
                log().debug(QStringLiteral("Discarding scan since non exists : %1").arg(task->path));
        } else if (task->kind == ScanTask::FolderScan) {
            if (pathExists(task->path))
                m_folderScans.push_back(std::move(task));
        } else {
            m_others.push_back(std::move(task));
        }
    }
}

void ScanTaskQueue::mergeDuplicates(TaskList &list)
{
    if (list.size() < 2)
        return;
    // Per backup folder, the latest task of each path survives; a forced
    // comparison asked by an earlier one is kept, or its rescan would be lost.
    struct Group
    {
        std::vector<TaskPtr> kept;
        QHash<QString, size_t> byPath;
    };
    std::map<int, Group> byMountpoint;
    // Walks from the newest task back, so the first one met for a path is the one that survives.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        Group &group = byMountpoint[(*it)->mountpoint];
        const auto found = group.byPath.constFind((*it)->path);
        if (found != group.byPath.cend()) {
            ScanTask &survivor = *group.kept[found.value()];
            survivor.forceCompare = survivor.forceCompare || (*it)->forceCompare;
            continue;
        }
        // The index is the size before push_back, and the path must be read before the move leaves
        // the list's pointer null.
        group.byPath.insert((*it)->path, group.kept.size());
        group.kept.push_back(std::move(*it));
    }
    list.clear();
    for (auto &group : byMountpoint) {
        // The group was filled newest first; reading it backwards restores the order of arrival.
        // Tasks A, B, A leave B and then the later A.
        for (auto it = group.second.kept.rbegin(); it != group.second.kept.rend(); ++it)
            list.push_back(std::move(*it));
    }
}

void ScanTaskQueue::dropCoveredTreeScans(TaskList &list)
{
    if (list.size() < 2)
        return;
    std::map<int, std::map<QString, TaskPtr>> groups;
    for (TaskPtr &task : list) {
        const int mountpoint = task->mountpoint;
        groups[mountpoint].emplace(treeOrderKey(task->path), std::move(task));
    }
    list.clear();
    for (auto &group : groups) {
        const ScanTask *current = nullptr;
        for (auto it = group.second.begin(); it != group.second.end(); ++it) {
            // Everything below a folder follows it directly in key order, so comparing with the
            // last kept scan is enough: of "/a", "/a/b", "/a/b/c" and "/ab", the first and last
            // stay.
            if (current && isInside(it->second->path, current->path))
                continue;
            // The raw pointer stays valid after the move below, as only the ownership passes to
            // the list.
            current = it->second.get();
            list.push_back(std::move(it->second));
        }
    }
}
