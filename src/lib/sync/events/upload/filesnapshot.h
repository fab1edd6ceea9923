#pragma once

#include <QFileInfo>

namespace HSync {

// A file as it was when an upload event accepted it.
struct FileSnapshot
{
    FileSnapshot() = default;
    explicit FileSnapshot(const QFileInfo &info);

    // Another size or modification time now.
    bool changed() const;

    QFileInfo info;
    qint64 size = 0;
    // Seconds since 1970.
    qint64 modified = 0;
};

} // namespace HSync
