#pragma once

#include <QList>
#include <QString>
#include <QUuid>

// The sync folder in the file managers' sidebar: an entry of the GTK
// bookmarks file ($XDG_CONFIG_HOME/gtk-3.0/bookmarks), which the GTK file
// managers and file choosers read. The entry we add is remembered under the
// class id the caller names it by, so that only that entry is ever removed.
namespace shellutil {

// Adds the folder under the display name, after the user's own entries; an
// entry of the same folder is never added twice. The icon text is Explorer's
// and has no place in the bookmarks file. False when the file cannot be read
// or written.
bool setup_windows_shell_folder(
    const QUuid &classId, const QString &icon, const QString &folder, const QString &displayName);
// Removes the entry added under the class id and nothing else; answers
// whether one was removed.
bool clear_windows_shell_folder(const QUuid &classId);

// The bookmarks file of the user.
QString bookmarks_file_path();

} // namespace shellutil

namespace platform {

// The client reset's removal: clear_windows_shell_folder, recorded for tests.
bool clear_shell_folder(const QUuid &classId);
// The class ids asked for so far, oldest first.
QList<QUuid> cleared_shell_folders();

} // namespace platform
