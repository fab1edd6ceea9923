#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// The sync folder's and shared folders' custom icons and the sync folder's
// shortcut in the user's Links folder, through the shell helpers; and the
// small path tests the folder mover needs.
namespace HSync {

bool setFolderIcon(const QString &folder, const QString &iconFile);
bool resetSharedFolderIcon(const QString &folder);
bool unsetFolderIcon(const QString &folder);
void decorateSyncFolder(const QString &syncRoot);
// Appends every folder and file below the folder, depth first; links are left out.
bool allSubfolders(const QDir &folder, QStringList *folders, QStringList *files);
bool isMarkerFile(const QString &path);
bool isDesktopIni(const QString &path);

} // namespace HSync
