/*
 * Keeps a count per folder and reports a backup folder's total only when it changes.
 */
#include "undecodablenames.h"

namespace {

qint64 sum(const QHash<QString, int> &folders)
{
    qint64 total = 0;
    for (const int n : folders)
        total += n;
    return total;
}

} // namespace

std::optional<qint64> UndecodableNames::note(int mountpoint, const QString &folder, int count)
{
    QHash<QString, int> &folders = m_folders[mountpoint];
    const qint64 before = sum(folders);
    if (count > 0)
        folders.insert(folder, count);
    else
        folders.remove(folder);
    const qint64 after = sum(folders);
    // Drops an entry that operator[] just made or the last removal emptied. With one folder at 2,
    // noting 0 returns 0.
    if (folders.isEmpty())
        m_folders.remove(mountpoint);
    if (after == before)
        return std::nullopt;
    return after;
}
