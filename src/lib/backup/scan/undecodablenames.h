#pragma once

#include <QHash>
#include <QString>

#include <optional>

// How many names in each folder of a backup folder cannot be backed up
// because they have no text form. Worker thread only.
class UndecodableNames
{
public:
    // Records the folder's count (0: none); the backup folder's new total
    // when it changed.
    std::optional<qint64> note(int mountpoint, const QString &folder, int count);
    void remove(int mountpoint) { m_folders.remove(mountpoint); }

private:
    // Backup folder -> folder path -> names in it that cannot be backed up.
    QHash<int, QHash<QString, int>> m_folders;
};
