#pragma once

#include <QByteArrayList>
#include <QString>

namespace platform {

// Small line-based files the desktop reads (the bookmarks file, a folder's
// .directory), read whole with a bound and rewritten atomically.

enum class LineFileRead { Read, Unreadable, TooLarge };

// The file's lines, without the empty piece the final newline leaves; on
// Unreadable, *error says why.
LineFileRead readLines(const QString &path, qint64 maxBytes, QByteArrayList *lines, QString *error = nullptr);

// Replaces the file by the lines, each ended by a newline, in one step; on
// failure, *error says why and the old file is left as it was.
bool writeLines(const QString &path, const QByteArrayList &lines, QString *error = nullptr);

} // namespace platform
