/*
 * Stores with each ended scan how many scans of that folder had begun by then, so that a later
 * begin shows up as a differing count.
 */
#include "mountpointscanbook.h"

void MountpointScanBook::ended(int id)
{
    m_scanning.remove(id);
    m_ends[id] = m_starts.value(id);
}

QList<int> MountpointScanBook::takeSettled(const std::function<bool(int id)> &kept)
{
    QList<int> settled;
    for (auto it = m_ends.begin(); it != m_ends.end();) {
        const int id = it.key();
        // With an end recorded at count 1 and two scans begun, the folder waits here until an end
        // is recorded at count 2.
        if (it.value() != m_starts.value(id) || m_scanning.contains(id) || !kept(id)) {
            ++it;
            continue;
        }
        it = m_ends.erase(it);
        settled.append(id);
    }
    return settled;
}
