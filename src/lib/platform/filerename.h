#pragma once

#include <QString>

// Renames as Windows does them: an existing target is never replaced.
namespace platform {

// 0 on success, else the errno value (EEXIST when the target exists, EXDEV
// across file systems). Files and folders alike.
int renameNoReplace(const QString &from, const QString &to);

// Tests force the fallback used where the file system has no exclusive rename.
void setExclusiveRenameAvailable(bool available);

} // namespace platform
