/*
 * Adds up, for the folders a predicate keeps, the upload counts and the files not backed up.
 */
#include "backupfinishtally.h"

void BackupFinishTally::setNotBackedUp(int id, qint64 files)
{
    if (files > 0)
        m_notBackedUp.insert(id, files);
    else
        m_notBackedUp.remove(id);
}

BackupFinishTally::Totals BackupFinishTally::take(const std::function<bool(int id)> &kept)
{
    Totals totals;
    for (auto it = m_completed.cbegin(); it != m_completed.cend(); ++it) {
        if (kept(it.key()))
            totals.completed += it.value();
    }
    // Only the completed counts are cleared; m_notBackedUp keeps its entries, so the next take
    // reports them again.
    m_completed.clear();
    for (auto it = m_notBackedUp.cbegin(); it != m_notBackedUp.cend(); ++it) {
        if (kept(it.key()))
            totals.notBackedUp += it.value();
    }
    return totals;
}
