#pragma once

#include "db/sharedfolder.h"

#include <QPair>
#include <QString>

namespace HSync {

// The markers of a shared folder: the hidden ".harvobox" inside it, holding
// its share record, and its custom folder icon. A marker is any file a user
// can write, copy or extract from an archive: readers refuse short, garbage
// and oversized ones (an invalid record), and writers replace the whole file
// in one rename, never leaving a half-written or mixed marker behind.

bool hasSharedFolderDotfile(const QString &folder);
SharedFolder readSharedFolderDotfile(const QString &folder);
// (found, the local path the marker names); found only for a readable marker.
QPair<bool, QString> readDotfileLocalPath(const QString &folder);
// The nearest folder at or above path that holds a marker.
bool findDotfileAbove(const QString &path, QString *folder);
// Writes the share's marker into folder in one piece.
bool writeSharedFolderDotfile(const QString &folder, const SharedFolder &share);
// Removes marker and icon now; false when either stays.
bool clearDotfileAndIcon(const QString &folder);
// The folder as the shell's icon calls take it.
QString shellFolderPath(const QString &folder);
// The shared-folder icon beside the program.
QString sharedFolderIconFile();

} // namespace HSync
