#pragma once

#include <QList>
#include <QUuid>

// Stand-in for the Explorer navigation-pane entry of the sync folder. Linux
// file managers have no such entry, so removing one changes nothing; the
// request is recorded for tests.
namespace platform {

// Answers whether an entry was removed: never here.
bool clear_shell_folder(const QUuid &classId);
// The class ids asked for so far, oldest first.
QList<QUuid> cleared_shell_folders();

} // namespace platform
