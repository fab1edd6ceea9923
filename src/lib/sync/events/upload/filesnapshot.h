#pragma once

#include <QFileInfo>

namespace HSync {

// A file as it was when an upload event accepted it.
struct FileSnapshot
{
    FileSnapshot() = default;
    explicit FileSnapshot(const QFileInfo &info);
    // A plain file's kind, size and times from one look at the path (a link
    // is not followed); else as the QFileInfo constructor has it, and plain
    // false when a caller asks.
    static FileSnapshot of(const QString &path, bool *plain = nullptr);

    // Another size or modification time now.
    bool changed() const;

    QFileInfo info;
    qint64 size = 0;
    // Seconds since 1970.
    qint64 modified = 0;
    // Seconds since 1970, the birth time where the file system has one;
    // -1 when not read yet.
    qint64 created = -1;
};

} // namespace HSync
