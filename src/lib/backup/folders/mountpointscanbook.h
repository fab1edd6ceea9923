#pragma once

#include <QHash>
#include <QList>
#include <QSet>

#include <functional>

// Which folders the scan engine is scanning, and which scans have ended with
// no scan of the same folder begun since: those folders are due their status
// after the scan.
class MountpointScanBook
{
public:
    // Counts a scan begun; only a folder marked scanning is one for isScanning.
    void begun(int id) { m_starts[id] += 1; }
    void markScanning(int id) { m_scanning.insert(id); }
    void ended(int id);
    bool isScanning(int id) const { return m_scanning.contains(id); }
    void clearScanning() { m_scanning.clear(); }
    // The kept folders whose last scan ended and none began since; each is
    // given once per ending.
    QList<int> takeSettled(const std::function<bool(int id)> &kept);

private:
    QSet<int> m_scanning;
    QHash<int, int> m_starts;
    QHash<int, int> m_ends;
};
