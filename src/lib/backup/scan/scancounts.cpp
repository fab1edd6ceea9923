/*
 * Keeps running totals per mountpoint in a hash, where adding creates a missing entry and
 * subtracting does not.
 */
#include "scancounts.h"

namespace {

qint64 saturatingSub(qint64 value, qint64 amount)
{
    return amount >= value ? 0 : value - amount;
}

} // namespace

void ScanCounts::addFile(int mountpoint, qint64 size)
{
    addTotals(mountpoint, Counts { 1, size });
}

void ScanCounts::addTotals(int mountpoint, const Counts &counts)
{
    Counts &entry = m_counts[mountpoint];
    entry.files += counts.files;
    entry.bytes += counts.bytes;
}

void ScanCounts::removeFile(int mountpoint, qint64 size)
{
    removeTotals(mountpoint, Counts { 1, size });
}

// Files and bytes stop at zero separately: taking 1 file of 500 bytes from 3 files of 200 leaves 2
// files and 0 bytes.
void ScanCounts::removeTotals(int mountpoint, const Counts &counts)
{
    auto it = m_counts.find(mountpoint);
    if (it == m_counts.end())
        return;
    it->files = saturatingSub(it->files, counts.files);
    it->bytes = saturatingSub(it->bytes, counts.bytes);
}

// Leaves a zero entry, so contains() is true afterwards; after remove() it is false, though
// counts() gives zeros either way.
void ScanCounts::reset(int mountpoint)
{
    m_counts[mountpoint] = Counts();
}

void ScanCounts::remove(int mountpoint)
{
    m_counts.remove(mountpoint);
}

ScanCounts::Counts ScanCounts::counts(int mountpoint) const
{
    return m_counts.value(mountpoint);
}

void ScanCounts::registerMetaType()
{
    qRegisterMetaType<ScanCounts::Counts>("ScanCounts::Counts");
}
