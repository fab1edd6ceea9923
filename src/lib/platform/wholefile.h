#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace platform {

// Replaces the file at path by bytes in one step: a temporary file beside it
// is written, synced and renamed over it only when every byte reached the
// disk. On failure the old file is left whole, nothing is left beside it,
// *error says why and *errorNumber holds errno (0 where none applies).
// Non-empty permissions are given to the new file before a byte is in it.
//
// QSaveFile alone is not enough: its commit ignores a failing last flush,
// so on a full disk it renames an empty file over the old one.
bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error = nullptr,
    int *errorNumber = nullptr, QFileDevice::Permissions permissions = {});

} // namespace platform
