#pragma once

#include <QHash>
#include <QMetaType>

// Files seen and bytes they hold, per backup folder, as the scans count them.
// Subtraction saturates at zero. Used on the scan worker's thread only.
class ScanCounts
{
public:
    struct Counts
    {
        qint64 files = 0;
        qint64 bytes = 0;

        bool operator==(const Counts &o) const { return files == o.files && bytes == o.bytes; }
        bool operator!=(const Counts &o) const { return !(*this == o); }
    };

    void addFile(int mountpoint, qint64 size);
    void addTotals(int mountpoint, const Counts &counts);
    void removeFile(int mountpoint, qint64 size);
    void removeTotals(int mountpoint, const Counts &counts);
    void reset(int mountpoint);
    void remove(int mountpoint);
    // Zero counts for a folder without an entry.
    Counts counts(int mountpoint) const;
    bool contains(int mountpoint) const { return m_counts.contains(mountpoint); }

    // Registers "ScanCounts::Counts" for queued connections; harmless to repeat.
    static void registerMetaType();

private:
    QHash<int, Counts> m_counts;
};

Q_DECLARE_METATYPE(ScanCounts::Counts)
