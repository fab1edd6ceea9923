#pragma once

#include <QString>

// A folder's custom icon as Linux file managers keep it: GIO's file metadata
// "metadata::custom-icon" (GTK file managers; stored by the GVfs metadata
// service, where one runs) and the Icon key of the folder's ".directory" file
// (KDE).
namespace platform {

// The name of KDE's per-folder settings file.
QString folderSettingsFileName();

// Gives the folder the icon in every store that takes it; false when none
// did, or when there is no such icon file.
bool storeFolderIcon(const QString &folder, const QString &iconFile);
// Takes the custom icon off the folder in both stores; other settings of the
// folder's ".directory" stay. False when an icon is left behind.
bool removeFolderIcon(const QString &folder);
// The icon file either store names for the folder, empty when none.
QString storedFolderIcon(const QString &folder);
// Whether every store that can hold an icon for the folder holds one: GIO's
// metadata stays behind when a folder is moved, its .directory goes along.
bool hasFolderIcon(const QString &folder);

// The GIO side alone. The setter answers false where no metadata store is
// reachable.
bool setGioCustomIcon(const QString &folder, const QString &iconFile);
bool clearGioCustomIcon(const QString &folder);
QString gioCustomIcon(const QString &folder);
// Whether a metadata store takes GIO metadata of the folder.
bool gioMetadataWritable(const QString &folder);

} // namespace platform
